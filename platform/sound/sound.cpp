/*
 * Checks that a file is a WAVE file and hands it to the current player, which is the installed
 * replacement or else a shared CommandPlayer. That one looks for a sound program on PATH at each
 * request and starts it without waiting for the sound to end.
 */
#include "platform/sound/sound.h"

#include "platform/shell/shell.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace platform::sound {

namespace {

// Guards only the pointer. A player is called after the lock is released, so a replaced one must
// stay alive until calls already under way have returned.
std::mutex g_mutex;
Player* g_player = nullptr;

Player& player() {
    static CommandPlayer commands;
    std::lock_guard lock(g_mutex);
    return g_player ? *g_player : commands;
}

// The program's full path when PATH has it, else "".
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // Without a further colon find gives npos, and min turns that into the end of the string.
        // For "/a:/b" the folders are 0 to 2 and 3 to 5; start then becomes 6 and the loop ends.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

// The bell of the freedesktop sound theme.
constexpr const char* THEME_BELL = "/usr/share/sounds/freedesktop/stereo/bell.oga";

} // namespace

bool isWaveFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char header[WAVE_HEADER_BYTES] = {};
    if (!in.read(header, sizeof header)) {
        return false;
    }
    // Bytes 4 to 7 hold the size, which is not compared with the file's real length.
    return std::string(header, 4) == "RIFF" && std::string(header + 8, 4) == "WAVE";
}

bool CommandPlayer::playFile(const std::string& path) {
    std::error_code error;
    // Absolute, so that no file name can read as an option.
    const std::string file = std::filesystem::absolute(path, error).string();
    if (error) {
        return false;
    }
    if (const std::string paplay = findOnPath("paplay"); !paplay.empty()) {
        // True means that the program was started, not that sound was heard. When paplay exists
        // but fails to start, aplay is not tried.
        return platform::shell::startProgram(paplay, {file}).ok();
    }
    if (const std::string aplay = findOnPath("aplay"); !aplay.empty()) {
        return platform::shell::startProgram(aplay, {"-q", file}).ok();
    }
    return false;
}

void CommandPlayer::beep(int) {
    const std::string paplay = findOnPath("paplay");
    if (!paplay.empty() && std::filesystem::exists(THEME_BELL) && platform::shell::startProgram(paplay, {THEME_BELL}).ok()) {
        return;
    }
    // Only a terminal gets the bell, so redirected error output is not given a stray control
    // character.
    if (::isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

void setPlayer(Player* replacement) {
    std::lock_guard lock(g_mutex);
    g_player = replacement;
}

bool PlaySound(const std::string& path) {
    if (path.empty() || !isWaveFile(path)) {
        return false;
    }
    return player().playFile(path);
}

void MessageBeep(int systemSound) { player().beep(systemSound); }

} // namespace platform::sound

#pragma once
// Playing sounds: a WAVE file played asynchronously (the call returns at once) and the system
// sounds as a beep. Files go to the desktop's sound server through `paplay`, or to ALSA through
// `aplay`, started by argument vector; a file that is missing or is not a WAVE file is refused
// with false, so callers can report it. Tests install a RecordingPlayer.

#include <string>
#include <vector>

namespace platform::sound {

// How much of a file is read to recognise it: "RIFF", a 32-bit size, "WAVE".
constexpr std::size_t WAVE_HEADER_BYTES = 12;

// The system sounds of MessageBeep.
enum SystemSound : int {
    MB_OK = 0,
    MB_ICONHAND = 16,
    MB_ICONQUESTION = 32,
    MB_ICONEXCLAMATION = 48,
    MB_ICONASTERISK = 64,
    SIMPLE_BEEP = -1,
};

// True when path is a readable file that starts with a RIFF WAVE header.
bool isWaveFile(const std::string& path);

class Player {
public:
    virtual ~Player() = default;
    // Starts playing a file already checked to be a WAVE file; false when nothing could play it.
    virtual bool playFile(const std::string& path) = 0;
    virtual void beep(int systemSound) = 0;
};

// Starts `paplay FILE`, or `aplay -q FILE` where there is no paplay, found on PATH. The beep plays
// the desktop theme's bell through paplay when both exist, else rings the terminal bell.
class CommandPlayer final : public Player {
public:
    bool playFile(const std::string& path) override;
    void beep(int systemSound) override;
};

// Plays nothing and remembers every request.
class RecordingPlayer final : public Player {
public:
    bool playFile(const std::string& path) override {
        played.push_back(path);
        return playable;
    }
    void beep(int systemSound) override { beeps.push_back(systemSound); }
    std::vector<std::string> played;
    std::vector<int> beeps;
    bool playable = true; // false acts as a machine without any player
};

// Installs the player (not owned); nullptr goes back to a CommandPlayer.
void setPlayer(Player* player);

// Plays a WAVE file asynchronously; false for a missing or non-WAVE file or when it cannot be played.
bool PlaySound(const std::string& path);
void MessageBeep(int systemSound = MB_OK);

} // namespace platform::sound

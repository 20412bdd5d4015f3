#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace platform::sound {
namespace {

namespace fs = std::filesystem;

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("sound_test_" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        setPlayer(nullptr);
        fs::remove_all(m_folder);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // A minimal PCM file: header, format chunk, an empty data chunk.
    static std::string wave() {
        std::string fmt("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 24);
        std::string data("data\0\0\0\0", 8);
        return std::string("RIFF\x24\0\0\0WAVE", 12) + fmt + data;
    }
    fs::path m_folder;
};

TEST_F(SoundTest, OnlyWaveFilesArePlayed) {
    RecordingPlayer recorder;
    setPlayer(&recorder);
    struct Case {
        const char* name;
        std::string bytes;
        bool plays;
    } const cases[] = {
        {"alarm.wav", wave(), true},
        {"short.wav", "RIFF", false},
        {"avi.wav", std::string("RIFF\x24\0\0\0AVI ", 12), false},
        {"mp3.wav", "ID3\x03\0\0\0\0\0\0\0\0\0", false},
        {"empty.wav", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaySound(write(c.name, c.bytes)), c.plays);
    }
    EXPECT_FALSE(PlaySound((m_folder / "missing.wav").string()));
    EXPECT_FALSE(PlaySound(m_folder.string())); // a folder
    EXPECT_FALSE(PlaySound(""));
    ASSERT_EQ(recorder.played.size(), 1u);
    EXPECT_EQ(fs::path(recorder.played[0]).filename(), "alarm.wav");

    recorder.playable = false; // no player on this machine
    EXPECT_FALSE(PlaySound(write("again.wav", wave())));

    MessageBeep(MB_ICONEXCLAMATION);
    MessageBeep();
    EXPECT_EQ(recorder.beeps, (std::vector<int>{MB_ICONEXCLAMATION, MB_OK}));
}

// The command player starts paplay (else aplay) with the file as one argument: a stand-in program
// on PATH records what it got.
TEST_F(SoundTest, CommandPlayerStartsThePlayerByArgumentVector) {
    const fs::path bin = m_folder / "bin";
    fs::create_directories(bin);
    const fs::path log = m_folder / "args.txt";
    // Written whole, then renamed: the test never reads half of it.
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".part' && /bin/mv '" + log.string() +
                               ".part' '" + log.string() + "'\n";
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);

    std::ofstream(bin / "aplay") << script;
    ::chmod((bin / "aplay").c_str(), 0755);
    const std::string file = write("it's $HOME; `x`.wav", wave());
    CommandPlayer player;
    EXPECT_TRUE(player.playFile(file));
    // The player runs on its own; the deadline only guards against a hang.
    for (int i = 0; i < 3000 && !fs::exists(log); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(log);
    std::string first;
    std::string second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "-q");
    EXPECT_EQ(second, file);

    fs::remove(bin / "aplay");
    EXPECT_FALSE(player.playFile(file)); // neither paplay nor aplay
    ::setenv("PATH", saved.c_str(), 1);
}

} // namespace
} // namespace platform::sound

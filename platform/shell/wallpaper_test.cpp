/*
 * Runs the wallpaper functions against the real gsettings, against none at all, and against a
 * script that always fails. The functions take no settings of their own for this, so each test
 * steers them through environment variables, which the started programs inherit and ScopedEnv puts
 * back. Files go into a folder that the fixture makes before each test and removes afterwards. The
 * first test needs gsettings and the GNOME background schema on the machine.
 */
#include "platform/shell/wallpaper.h"

#include "platform/shell/shell.h"
#include "platform/shell/shell_test_support.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

class WallpaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs that go on at the same time apart; what an earlier
        // process with the same id left is removed next.
        m_folder = fs::temp_directory_path() / ("wallpaper_test_" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // What gsettings now holds for a key of the background schema.
    std::string backgroundKey(const std::string& key) {
        RunOptions options;
        options.standardOutputFile = (m_folder / "get.txt").string();
        auto status = runProgramAndWait("gsettings", {"get", "org.gnome.desktop.background", key}, options);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a string. The text comes back raw, with its quotes and line end, which is why the
        // expected values hold them too.
        EXPECT_TRUE(status.ok() && status.value() == 0) << key;
        std::ifstream in(options.standardOutputFile);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path m_folder;
};

// The desktop's own settings tool with a private key file as its store, so the test changes no
// real desktop.
TEST_F(WallpaperTest, GsettingsHoldsThePictureAndItsPlacement) {
    // The keyfile backend stores its file below XDG_CONFIG_HOME, so both variables are needed to
    // keep the settings inside the test's folder.
    ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    ScopedEnv config("XDG_CONFIG_HOME", (m_folder / "config").string());
    // The apostrophe and the spaces put the percent-encoding to work. The file need not exist, as
    // only its path is handed over.
    const std::string picture = "/home/u/pic's folder/Orvik Wallpaper.bmp";

    struct Case {
        WallpaperPlacement placement;
        const char* options;
    };
    for (const Case& c : {Case{WallpaperPlacement::Tiled, "'wallpaper'\n"}, Case{WallpaperPlacement::Centered, "'centered'\n"},
                          Case{WallpaperPlacement::Stretched, "'stretched'\n"}, Case{WallpaperPlacement::Fill, "'zoom'\n"}}) {
        SCOPED_TRACE(c.options);
        auto status = setDesktopWallpaper(picture, c.placement);
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(backgroundKey("picture-options"), c.options);
        EXPECT_EQ(backgroundKey("picture-uri"), "'file:///home/u/pic%27s%20folder/Orvik%20Wallpaper.bmp'\n");
        EXPECT_EQ(backgroundKey("picture-uri-dark"), backgroundKey("picture-uri"));
        // The way back: URI and option name must decode to the same path and placement that were
        // set.
        auto current = desktopWallpaper();
        ASSERT_TRUE(current.ok()) << current.error().message;
        EXPECT_EQ(current.value().path, picture);
        EXPECT_EQ(current.value().placement, c.placement);
    }

    ASSERT_TRUE(setDesktopWallpaper("", WallpaperPlacement::Centered).ok());
    EXPECT_EQ(backgroundKey("picture-options"), "'none'\n");
    EXPECT_EQ(backgroundKey("picture-uri"), "''\n");
    auto none = desktopWallpaper();
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_EQ(none.value().path, "");

    // A picture that is no local file cannot be given back.
    RunOptions quiet;
    // The option must be something other than 'none' here, or desktopWallpaper would return before
    // it reads the URI.
    ASSERT_EQ(runProgramAndWait("gsettings", {"set", "org.gnome.desktop.background", "picture-options", "'zoom'"}, quiet)
                  .valueOr(-1),
              0);
    ASSERT_EQ(runProgramAndWait("gsettings",
                                {"set", "org.gnome.desktop.background", "picture-uri", "'https://example.org/a.jpg'"}, quiet)
                  .valueOr(-1),
              0);
    EXPECT_FALSE(desktopWallpaper().ok());

    EXPECT_EQ(setDesktopWallpaper("relative.bmp", WallpaperPlacement::Tiled).error().code, EINVAL);
}

TEST_F(WallpaperTest, AMissingOrRefusingGsettingsIsAClearError) {
    {
        // As without a session bus: gsettings keeps the value in its own memory and exits 0.
        ScopedEnv backend("GSETTINGS_BACKEND", "memory");
        // Each gsettings run has its own memory, so the read-back in a second process does not
        // find the URI that the first one set.
        auto status = setDesktopWallpaper("/tmp/w.bmp", WallpaperPlacement::Tiled);
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.error().message.find("did not keep"), std::string::npos) << status.error().message;
    }
    fs::create_directories(m_folder / "empty");
    {
        // With only an empty folder on PATH the program cannot be found.
        ScopedEnv path("PATH", (m_folder / "empty").string());
        auto status = setDesktopWallpaper("/tmp/w.bmp", WallpaperPlacement::Tiled);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ENOENT);
        EXPECT_NE(status.error().message.find("gsettings was not found"), std::string::npos);
        EXPECT_FALSE(desktopWallpaper().ok());
    }
    fs::create_directories(m_folder / "refusing");
    const fs::path fake = m_folder / "refusing" / "gsettings";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is run. It names its shell by full path and therefore works with the PATH set
    // below.
    std::ofstream(fake) << "#!/bin/sh\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    ScopedEnv path("PATH", (m_folder / "refusing").string());
    auto status = setDesktopWallpaper("/tmp/w.bmp", WallpaperPlacement::Tiled);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(desktopWallpaper().ok());
    // The URI is the first key written, so it is the one the message names.
    EXPECT_NE(status.error().message.find("picture-uri (status 1)"), std::string::npos) << status.error().message;
}

TEST_F(WallpaperTest, TheFolderComesFromTheDataHomeAndIsMadePrivate) {
    {
        ScopedEnv data("XDG_DATA_HOME", (m_folder / "data").string());
        auto folder = wallpaperFolder();
        ASSERT_TRUE(folder.ok()) << folder.error().message;
        EXPECT_EQ(folder.value(), (m_folder / "data" / "backgrounds").string());
        struct stat info {};
        ASSERT_EQ(::stat(folder.value().c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", (m_folder / "home").string());
    auto folder = wallpaperFolder();
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    // None of home, .local, share and backgrounds existed before, so this also shows that missing
    // parents are made.
    EXPECT_EQ(folder.value(), (m_folder / "home" / ".local" / "share" / "backgrounds").string());
    EXPECT_TRUE(fs::is_directory(folder.value()));
}

} // namespace
} // namespace platform::shell

// pixhaul as a process: `pixhaul --folder DIR --scan --exit-after-scan` against a private INN
// scans the subscribed group into the download folder and ends with status 0; without a
// subscription it says so and ends with status 1.

#include "news-scanner/app/program_test_support.h"
#include "news-scanner/app/scanner_app.h"
#include "platform/core/test_no_display.h"
#include "platform/core/test_requirement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <set>
#include <thread>

namespace pixhaul {
namespace {

namespace fs = std::filesystem;
using scanner::test::innUsable;
using scanner::test::readFile;
using scanner::test::runProgram;
using scanner::test::TestFolder;
using test::GROUP;
using test::runPixhaul;
using test::seedSettings;

const std::string INN_HELPER = std::string(SUITE_SCANNER_TESTDATA) + "/private_inn.py";

TEST(PixhaulProgram, CommandLineScanFetchesTheSubscribedGroupAndEnds) {
    SUITE_REQUIRE(innUsable(), "INN (inn2), with the test run as root");
    TestFolder folder;
    fs::permissions(folder.path(), fs::perms(0755)); // INN runs as user news
    const std::string peer = folder / "peer";
    fs::create_directories(peer);
    ASSERT_EQ(runProgram({"/usr/bin/python3", INN_HELPER, "start", peer}), 0) << readFile(peer + "/inn/innd.out");
    struct Stop {
        std::string peer;
        ~Stop() { runProgram({"/usr/bin/python3", INN_HELPER, "stop", peer}); }
    } stop{peer};
    ASSERT_EQ(runProgram({"/usr/bin/python3", INN_HELPER, "fixtures", peer}), 0);
    ASSERT_EQ(runProgram({"/usr/bin/python3", INN_HELPER, "post", peer}), 0);
    seedSettings(folder, std::stoi(readFile(peer + "/inn/port")), true);

    std::string errors;
    ASSERT_EQ(runPixhaul(folder, {"--folder", folder / "data", "--scan", "--exit-after-scan", "-Embedding"}, &errors),
              0)
        << errors;
    const std::string group = folder / ("data/Download/" + std::string(GROUP));
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(group)) {
        found.insert(e.path().filename().string());
    }
    const std::set<std::string> expected = {"harbour.png", "logo.gif", "notes.txt", "sunset.bmp", "tiles.bmp"};
    EXPECT_EQ(found, expected);
    for (const auto& name : expected) {
        EXPECT_EQ(readFile(group + "/" + name), readFile(peer + "/expected/" + name)) << name;
    }
    // The orderly shutdown stored the list with the group scanned to its last article.
    const std::string list = readFile(folder / "data/127.0.0.1.ngl");
    EXPECT_NE(list.find(std::string("\n") + GROUP + " 1 7\n"), std::string::npos) << list;
    EXPECT_FALSE(readFile(folder / "data/Pixhaul.htf").empty());

    // A second run finds nothing new and still ends well.
    ASSERT_EQ(runPixhaul(folder, {"--folder", folder / "data", "--scan", "--exit-after-scan", "-Embedding"}, &errors),
              0)
        << errors;
}

TEST(PixhaulProgram, ScanWithoutSubscriptionSaysSoAndFails) {
    TestFolder folder;
    seedSettings(folder, 9, false);
    std::string errors;
    EXPECT_EQ(runPixhaul(folder, {"--folder", folder / "data", "--scan", "--exit-after-scan"}, &errors), 1);
    EXPECT_NE(errors.find("No Subscribtion"), std::string::npos) << errors;
}

TEST(PixhaulProgram, WithoutADisplayOnlyAScanThatEndsRuns) {
    TestFolder folder;
    seedSettings(folder, 9, false);
    const platform::test::NoDisplay noDisplay;
    // A whole picture (one pixel, 24 bits): the view fails for want of a display, not of a picture.
    const std::string picture = folder / "picture.bmp";
    scanner::test::writeFile(picture, std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0"
                                                  "\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0"
                                                  "\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0"
                                                  "\0\0\xff\0",
                                                  58));
    const struct {
        const char* what;
        std::vector<std::string> command;
        int status;
        const char* says;
    } runs[] = {
        {"the window", {PIXHAUL, "--folder", folder / "data"}, 1, "pixhaul: no display"},
        {"a scan that stays", {PIXHAUL, "--folder", folder / "data", "--scan"}, 1, "pixhaul: no display"},
        {"the picture view", {std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging", "view", picture}, 1,
         "pixhaul-imaging: no display"},
        // Head-less, the scan runs and says why it cannot start.
        {"a scan that ends", {PIXHAUL, "--folder", folder / "data", "--scan", "--exit-after-scan"}, 1,
         "No Subscribtion"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        std::string errors;
        EXPECT_EQ(waitPixhaul(test::startProgram(folder, run.command), &errors), run.status);
        EXPECT_NE(errors.find(run.says), std::string::npos) << errors;
    }
}

TEST(PixhaulProgram, SecondCopyBringsTheFirstForwardAndEnds) {
    TestFolder folder;
    seedSettings(folder, 9, false);
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    std::vector<std::string> argv{PIXHAUL, "--folder", folder / "data", "-platform", "offscreen"};
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "first.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t first = 0;
    ASSERT_EQ(::posix_spawn(&first, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The first copy holds its lock once it is up and listens on its activation socket; only
    // then is a second copy sure to be the second.
    ASSERT_TRUE(test::waitUntilListening(folder)) << readFile(folder / "first.err");
    // A second copy then ends at once with 0.
    int status = 0;
    int second = -1;
    for (int attempt = 0; attempt < 600 && second != 0; ++attempt) {
        std::string errors;
        second = runPixhaul(folder, {"--folder", folder / "data"}, &errors);
        if (second != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(second, 0);
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0); // the first one still runs
    // A termination request ends the first copy in order.
    ::kill(first, SIGTERM);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(folder / "first.err");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(PixhaulCommandLine, SplashFlagsFolderAndScanOptions) {
    EXPECT_TRUE(parseCommandLine({}).splash);
    EXPECT_TRUE(parseCommandLine({"picture.jpg", "-x"}).splash);
    for (const char* flag : {"/Embedding", "-Embedding", "/Automation", "-Automation"}) {
        EXPECT_FALSE(parseCommandLine({flag}).splash) << flag;
    }
    const CommandLine line = parseCommandLine({"--folder", "/srv/pix", "--scan", "--exit-after-scan"});
    EXPECT_EQ(line.folder, "/srv/pix");
    EXPECT_TRUE(line.scan);
    EXPECT_TRUE(line.exitAfterScan);
    EXPECT_FALSE(parseCommandLine({"--folder"}).error.empty());
}

} // namespace
} // namespace pixhaul

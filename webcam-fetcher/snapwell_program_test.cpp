// The program as a person starts it: a camera named on the command line, fetched on its schedule
// through the proxy of the preferences, stopped by SIGTERM; and stopped in the middle of a
// download, which leaves no half picture behind.

#include "platform/core/test_no_display.h"
#include "platform/net/peer_test_support.h"
#include "webcam-fetcher/core/camera_server_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace peer = platform::net::test;
namespace fs = std::filesystem;
using snapwell::test::CameraServer;
using snapwell::test::NGINX;
using snapwell::test::TINYPROXY;

// The files of the folder with the extension: ".jpg" for pictures, ".part" for pictures being written.
std::vector<fs::path> pictures(const fs::path& folder, const std::string& extension = ".jpg") {
    std::vector<fs::path> found;
    // Errors end the listing instead of throwing. A folder that does not exist yet gives an empty
    // list, so the waiting loops below can ask before the program has made it.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // extension() is the last one only: "x.jpg.part" counts as ".part" and is never mistaken
        // for a finished picture.
        if (it->path().extension() == extension) {
            found.push_back(it->path());
        }
    }
    return found;
}

TEST(SnapwellProgram, WithoutADisplayItSaysSoAndEnds) {
    const fs::path folder = peer::freshFolder("snapwell-no-display");
    fs::create_directories(folder / "data");
    // Has to live until the program has ended, so it is a named object and not a temporary.
    const platform::test::NoDisplay noDisplay;
    peer::PeerProcess program;
    // Unlike the other tests this one leaves out "-platform offscreen", which would let the
    // program run without a display.
    ASSERT_TRUE(program.start({SNAPWELL_PROGRAM, "--folder", (folder / "data").string()}, folder / "program.out"));
    EXPECT_EQ(program.waitAtMost(std::chrono::seconds(60)), 1) << "a window nobody sees must not run on";
    EXPECT_NE(program.log().find("snapwell: no display"), std::string::npos) << program.log();
    fs::remove_all(folder);
}

TEST(SnapwellProgram, SettingsThatCannotBeReadAreAnErrorNotAnEmptyBook) {
    const fs::path folder = peer::freshFolder("snapwell-unreadable");
    // Something that cannot be read as a file stands where the settings are.
    fs::create_directories(folder / "data" / "Snapwell.ini");
    peer::PeerProcess program;
    // Offscreen, so that a missing display cannot be the reason for the exit code 1 expected
    // below.
    ASSERT_TRUE(program.start({SNAPWELL_PROGRAM, "--folder", (folder / "data").string(), "-platform", "offscreen"},
                              folder / "program.out"));
    // main loads the settings before it builds the window and returns 1 when that fails.
    EXPECT_EQ(program.waitAtMost(std::chrono::seconds(60)), 1);
    EXPECT_NE(program.log().find("Snapwell.ini cannot be read"), std::string::npos) << program.log();
    EXPECT_TRUE(fs::is_directory(folder / "data" / "Snapwell.ini")) << "left as it was";
    fs::remove_all(folder);
}

TEST(SnapwellProgram, FetchesOnItsScheduleThroughTheProxy) {
    SUITE_REQUIRE_PEER(NGINX);
    SUITE_REQUIRE_PEER(TINYPROXY);
    CameraServer camera;
    ASSERT_TRUE(camera.start()) << camera.log();
    const fs::path folder = peer::freshFolder("snapwell-program");
    peer::PeerProcess proxy;
    const int proxyPort = snapwell::test::startTinyproxy(proxy, folder);
    ASSERT_NE(proxyPort, 0) << proxy.log();

    const fs::path data = folder / "data";
    fs::create_directories(data);
    // AutoUpdate with an Interval of 1 brings the repeated fetches that the test waits for. The
    // "Pictures" folder is not made here: the program has to make it when it names its first
    // picture.
    peer::writeFile(data / "Snapwell.ini",
                    "[Data]\nUseProxy=1\nProxyHost=127.0.0.1\nProxyPort=" + std::to_string(proxyPort) +
                        "\n[_Sites_]\ns0=Harbour Cam\n[Harbour Cam]\nURL=" + camera.url("/cam.jpg") +
                        "\nAutoUpdate=1\nInterval=1\nCheckDupe=0\nPrefix=Harbour\nPath=" +
                        (data / "Pictures").string() + "\n");

    peer::PeerProcess program;
    ASSERT_TRUE(
        program.start({SNAPWELL_PROGRAM, "--folder", data.string(), "Harbour Cam", "-platform", "offscreen"},
                      folder / "program.out"));
    // The command line fetches once, the countdown again every second: wait for three pictures.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends early when the program dies, so a crash does not cost the whole minute. The checks
    // after the loop decide which of the three conditions ended it.
    while (pictures(data / "Pictures").size() < 3 && program.running() &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // At least three, not exactly: the schedule keeps running while the folder is being counted.
    EXPECT_GE(pictures(data / "Pictures").size(), 3u) << program.log();
    const std::string proxyLog = peer::readFile(folder / "proxy.log");
    // The pictures alone would also be there after a direct fetch; only the proxy's log shows
    // which way the request went.
    EXPECT_NE(proxyLog.find("/cam.jpg"), std::string::npos) << "the pictures came through the proxy";

    // Makes sure that the exit code checked next comes from the signal and not from an earlier
    // end.
    ASSERT_TRUE(program.running()) << program.log();
    (void)program.signal(SIGTERM);
    // SIGTERM reaches main's termination handler, which unloads the window, and run() then returns
    // 0. The settings are read only after this wait, because closing still writes to them.
    EXPECT_EQ(program.wait(), 0) << program.log();
    const std::string ini = peer::readFile(data / "Snapwell.ini");
    EXPECT_NE(ini.find("[Window]\nTop=172\nLeft=265\nWidth=381\nHeight=380\n"), std::string::npos)
        << "closing writes the placement the window started with: " << ini;
    // Only the folder part is compared, since the rest of the name holds the time of the fetch.
    EXPECT_NE(ini.find("Filename=" + (data / "Pictures").string()), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((data / "Snapwell.ini").c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds beside the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "camera addresses may hold passwords";
    fs::remove_all(folder);
}

TEST(SnapwellProgram, StoppedDuringADownloadItLeavesNoHalfPicture) {
    SUITE_REQUIRE_PEER(NGINX);
    CameraServer camera;
    ASSERT_TRUE(camera.start()) << camera.log();
    const fs::path folder = peer::freshFolder("snapwell-stopped");
    // Each signal gets its own data folder and its own query in the address, so the second round
    // finds nothing left by the first.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const fs::path data = folder / std::to_string(signal);
        fs::create_directories(data);
        // There is no AutoUpdate here: naming the camera on the command line is what starts the
        // one fetch.
        peer::writeFile(data / "Snapwell.ini", "[_Sites_]\ns0=Slow\n[Slow]\nURL=" +
                                                   camera.url("/slow/big.jpg?signal=" + std::to_string(signal)) +
                                                   "\nPath=" + (data / "Pictures").string() + "\n");
        peer::PeerProcess program;
        ASSERT_TRUE(program.start({SNAPWELL_PROGRAM, "--folder", data.string(), "Slow", "-platform", "offscreen"},
                                  data / "program.out"));
        // The picture's partial file exists and grows while the slow body arrives.
        const auto partial = [&] { return pictures(data / "Pictures", ".part"); };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The list is tested for empty first, because front() must not be called on an empty
        // vector. A size above zero means that part of the body has arrived, so the signal comes
        // in the middle of the download.
        while ((partial().empty() || fs::file_size(partial().front()) == 0) && program.running() &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Also catches a loop that ended by its time limit or because the program stopped: without
        // a partial file the rest would prove nothing.
        ASSERT_EQ(partial().size(), 1u) << program.log();
        EXPECT_TRUE(pictures(data / "Pictures").empty()) << "no picture under its own name until whole";
        (void)program.signal(signal);
        EXPECT_EQ(program.waitAtMost(std::chrono::seconds(60)), 0) << program.log();
        EXPECT_TRUE(pictures(data / "Pictures").empty());
        // partial() lists the folder again at each call, so this is the state after the exit.
        // finishPictureFile leaves the partial file behind when it fails and an interrupted fetch
        // never gets that far, so its removal is the fetcher's own work.
        EXPECT_TRUE(partial().empty());
    }
    fs::remove_all(folder);
}

TEST(SnapwellProgram, APictureCutShortOrCorruptIsNeitherKeptNorBooked) {
    SUITE_REQUIRE_PEER(NGINX);
    CameraServer camera;
    ASSERT_TRUE(camera.start()) << camera.log();
    const fs::path folder = peer::freshFolder("snapwell-damaged");
    for (const char* file : {"/half.jpg", "/corrupt.jpg"}) {
        SCOPED_TRACE(file);
        // file + 1 skips the slash: "/half.jpg" gives "half.jpg". With the slash the path would be
        // absolute, and joining it would replace the test folder instead of extending it.
        const fs::path data = folder / (file + 1);
        fs::create_directories(data);
        // The settings start without LastModified, Filename or Checksum, so whichever of them is
        // found later was written by the program.
        peer::writeFile(data / "Snapwell.ini", "[_Sites_]\ns0=Damaged\n[Damaged]\nURL=" + camera.url(file) +
                                                   "\nCheckDupe=0\nPath=" + (data / "Pictures").string() + "\n");
        peer::PeerProcess program;
        ASSERT_TRUE(program.start({SNAPWELL_PROGRAM, "--folder", data.string(), "Damaged", "-platform", "offscreen"},
                                  data / "program.out"));
        // The end of the fetch is booked with the Last-Modified line of the answer.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // An empty picture folder looks the same before the fetch and after a refused one, so the
        // wait needs this positive sign that the fetch is over.
        while (peer::readFile(data / "Snapwell.ini").find("LastModified=") == std::string::npos && program.running() &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        (void)program.signal(SIGTERM);
        EXPECT_EQ(program.waitAtMost(std::chrono::seconds(60)), 0) << program.log();
        // Read again after the exit, so that whatever closing writes is covered by the checks too.
        const std::string ini = peer::readFile(data / "Snapwell.ini");
        EXPECT_NE(ini.find("LastModified="), std::string::npos) << "the fetch ended: " << ini;
        // Neither a file name nor a checksum may be booked for a refused picture, although the
        // time from the answer is.
        EXPECT_EQ(ini.find("Filename="), std::string::npos) << ini;
        EXPECT_EQ(ini.find("Checksum="), std::string::npos) << ini;
        EXPECT_TRUE(pictures(data / "Pictures").empty());
        // The refused picture's partial file has to be gone as well, not only its final name
        // unused.
        EXPECT_TRUE(pictures(data / "Pictures", ".part").empty());
    }
    fs::remove_all(folder);
}

} // namespace

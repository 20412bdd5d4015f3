// The mail server's main window on a real X display, as a user starts it: a private Xvfb server,
// the hyperlink label registered for the user, the real tarvexmail program. The label must show
// in the window and a click on it must hand the support address to the desktop's opener (a
// stand-in xdg-open on the PATH that writes down what it was given). Without Xvfb and the X tools
// the test skips, except under CI=true, where it fails.

#include "mail-server/app/process_test_support.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "platform/data/database.h"
#include "platform/core/test_requirement.h"
#include "platform/core/test_xvfb.h"
#include "platform/gfx/painter.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mail::test::freePort;
using mail::test::Process;
using platform::test::findProgram;

const char* const SUPPORT_URL = "https://help.example.org/support";
// Hang guards only.
constexpr auto START_LIMIT = 60s;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a short program to its end and returns its standard output.
std::string runForOutput(const std::vector<std::string>& command, const fs::path& folder) {
    Process process(command, folder / "tool.err");
    EXPECT_TRUE(process.wait(30s).has_value()) << command.front() << " did not end";
    return process.outputText();
}

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return right < left; }
};

// The pixels of the link's colour (the palette's highlight blue: little red, much blue) in the
// lower part of the window, below the event log.
Box linkPixels(const platform::gfx::Picture& shot) {
    Box box{shot.width(), shot.height(), -1, -1};
    for (int y = shot.height() * 3 / 4; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width() / 2; ++x) {
            const platform::gfx::Color c = shot.pixel(x, y);
            const int red = c & 0xFF, blue = (c >> 16) & 0xFF;
            if (red < 110 && blue > 150) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
            }
        }
    }
    return box;
}

// A new installation in dir/data as a user makes it, with the test's private secrets and
// registry in dir; its setup's exit code.
std::optional<int> makeInstallation(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    ::setenv("SECRETS_DIR", (dir / "secrets").c_str(), 1);
    ::setenv("REGISTRY_DIR", (dir / "registry").c_str(), 1);
    std::ofstream(dir / "admin-password") << "admin-pw-1234\n";
    Process setup({TARVEXMAIL_SETUP, "--folder", (dir / "data").string(), "--admin", "admin",
                   "--admin-password-file", (dir / "admin-password").string()},
                  dir / "setup.err");
    const auto status = setup.wait();
    EXPECT_EQ(status, std::optional<int>(0)) << setup.errorText();
    return status;
}

TEST(MainWindowDisplay, TheSupportLinkShowsAndOpensTheSupportAddress) {
    const std::string xvfb = findProgram("Xvfb"), import = findProgram("import"), xwininfo = findProgram("xwininfo"),
                      xdotool = findProgram("xdotool");
    SUITE_REQUIRE(!xvfb.empty() && !import.empty() && !xwininfo.empty() && !xdotool.empty(),
                  "Xvfb, import (imagemagick), xwininfo (x11-utils) and xdotool");
    const fs::path dir = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "main_window_display";
    // The installation as a user makes it, the label registered as scripts/register-controls does.
    ASSERT_EQ(makeInstallation(dir), 0);
    const fs::path data = dir / "data";
    std::ofstream(data / mail::INSTALLATION_FILE, std::ios::app) << "[Server]\nSupportUrl=" << SUPPORT_URL << "\n";
    Process registration({REGSVR, "/s", NAVLABEL_MODULE}, dir / "regsvr.err");
    ASSERT_EQ(registration.wait(), 0) << registration.errorText();

    // The desktop's opener: a stand-in that writes down its arguments.
    const fs::path opened = dir / "opened.txt";
    std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);

    const platform::test::Xvfb server(xvfb);
    const std::string display = server.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    Process mailServer({TARVEXMAIL, "--folder", data.string(), "--pop3-port", std::to_string(freePort()),
                        "--smtp-port", std::to_string(freePort()), "--listen-address", "127.0.0.1"},
                       dir / "tarvexmail.err");

    // The main window appears and its label is drawn in the link's colour.
    std::string window;
    platform::gfx::Picture shot;
    Box link;
    const fs::path picture = platform::ui::testing::picturePath("mail_main_window_on_x.png");
    for (auto end = std::chrono::steady_clock::now() + START_LIMIT;
         link.empty() && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms)) {
        ASSERT_FALSE(mailServer.wait(0s).has_value()) << "the server ended: " << mailServer.errorText();
        const std::string info = runForOutput({xwininfo, "-display", display, "-name", "Tarvex Mail"}, dir);
        const std::size_t at = info.find("Window id: ");
        if (at == std::string::npos) {
            continue;
        }
        window = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
        runForOutput({import, "-display", display, "-window", window, picture.string()}, dir);
        if (auto loaded = platform::gfx::Picture::fromFile(picture.string())) {
            shot = loaded.value();
            link = linkPixels(shot);
        }
    }
    ASSERT_FALSE(link.empty()) << "no link drawn in the window; the server said: " << mailServer.outputText()
                               << mailServer.errorText();
    EXPECT_GT(link.right - link.left, 60) << "the link's text is cut";

    // A click on it opens the support address.
    const int x = (link.left + link.right) / 2, y = (link.top + link.bottom) / 2;
    runForOutput({xdotool, "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}, dir);
    for (auto end = std::chrono::steady_clock::now() + START_LIMIT;
         readFile(opened).empty() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(readFile(opened), std::string(SUPPORT_URL) + "\n");

    ::kill(mailServer.pid, SIGTERM);
    EXPECT_EQ(mailServer.wait(), 0) << mailServer.errorText();
    fs::remove_all(dir);
}

TEST(MainWindowDisplay, SigtermWhileABoxIsOpenEndsTheServerInOrder) {
    const std::string xvfb = findProgram("Xvfb"), xwininfo = findProgram("xwininfo");
    SUITE_REQUIRE(!xvfb.empty() && !xwininfo.empty(), "Xvfb and xwininfo (x11-utils)");
    const fs::path dir = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "main_window_signal";
    // A new installation has no link to a provider yet: the start says so in a box.
    ASSERT_EQ(makeInstallation(dir), 0);
    const fs::path data = dir / "data";
    const platform::test::Xvfb server(xvfb);
    const std::string display = server.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    Process mailServer({TARVEXMAIL, "--folder", data.string(), "--pop3-port", std::to_string(freePort()),
                        "--smtp-port", std::to_string(freePort()), "--listen-address", "127.0.0.1"},
                       dir / "tarvexmail.err");
    // The box is up (the server's only window at this point of its start).
    bool shown = false;
    for (auto end = std::chrono::steady_clock::now() + START_LIMIT; !shown && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
        ASSERT_FALSE(mailServer.wait(0s).has_value()) << "the server ended: " << mailServer.errorText();
        shown = runForOutput({xwininfo, "-display", display, "-name", "Tarvex Mail"}, dir).find("IsViewable") !=
                std::string::npos;
    }
    ASSERT_TRUE(shown) << mailServer.errorText();

    ::kill(mailServer.pid, SIGTERM);
    const auto ended = mailServer.wait(START_LIMIT);
    EXPECT_EQ(ended, std::optional<int>(0)) << "the box kept the server from ending: " << mailServer.errorText();
    // It ended in order: the next start has nothing to repair.
    platform::data::Workspace workspace;
    auto db = workspace.openDatabase(
        (data / mail::MAIL_DB_FILE).string(), platform::data::OpenMode::Shared, platform::data::Access::ReadOnly,
        mail::connectString(mail::loadInstallationSettings(data.string())->databasePassword));
    ASSERT_TRUE(db) << db.error().message;
    auto options = db->openRecordset("Options", platform::data::RecordsetType::Table);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->field("NormalShutdown")->toBool());
    options->close();
    db->close();
    fs::remove_all(dir);
}

} // namespace

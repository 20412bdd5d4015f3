// pixhaul-imaging view on a real X display: a private Xvfb server, the window found with xwininfo
// and a screenshot taken with ImageMagick's import; the picture must sit in the middle of the
// window at the fitted size. Without Xvfb (or the tools) the test skips, except under CI=true,
// where it fails.

#include "news-scanner/stdmodule/fixtures/fixture_writer.h"
#include "platform/core/test_requirement.h"
#include "platform/gfx/painter.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::gfx::RGB;

// Hang guards only.
constexpr int START_WAIT_MS = 60000;

// A child process with its standard output on a pipe (and one extra pipe end handed on as `fd`).
struct Child {
    // Both members are -1 when there is nothing to wait for or close; Stop relies on that and sets
    // them back.
    pid_t pid = -1;
    int out = -1;
};

// Starts argv[0], which must be a path since posix_spawn does not search PATH. The caller owns the
// result: it has to close `out` and wait for the process.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int keepFd = -1) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Carried out in the child before the program starts: standard output becomes the pipe's write
    // end, and the read end, which only the parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    (void)keepFd; // inherited: it has no close-on-exec flag
    // The given variables replace the inherited ones of the same name.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The equals sign is kept in the name, so a given "DISPLAY=:5" replaces DISPLAY but not a
        // variable whose name merely begins that way.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : extraEnv) {
            replaced = replaced || given.rfind(name, 0) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) {
        // The pointers lead into the caller's strings and into env, none of which change before
        // the spawn; both arrays must end with a null pointer.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // With the parent's write end closed above, a read here reports the end of the output once the
    // child is gone, instead of waiting forever.
    child.out = pipeFds[0];
    return child;
}

// A line from the pipe, waiting at most limitMs.
std::string ReadLine(int fd, int limitMs) {
    // Without a newline the text so far is returned, perhaps empty, when the pipe ends or the time
    // is up.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p {fd, POLLIN, 0};
        // Waits in slices of 100 ms so the deadline is looked at regularly; a slice without data
        // or an interrupted poll simply goes round again.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe and lost to a
        // later call.
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

std::string RunForOutput(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Child child = Spawn(argv, env);
    std::string output;
    char buffer[4096];
    // Reads to the end before waiting for the process: a child blocked on a full pipe would never
    // exit. The exit status is not looked at, so a caller judges by the output.
    for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return output;
}

// Asks the process to end and then waits for it, so no zombie remains. A second call does nothing.
void Stop(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        child.pid = -1;
    }
    if (child.out >= 0) {
        ::close(child.out);
        child.out = -1;
    }
}

// The number after the first occurrence of name, or -1 if it is missing: "Width: 200" gives 200,
// as atoi skips the blank.
int Field(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

TEST(ViewDisplay, TheFittedPictureSitsInTheMiddleOfTheWindow) {
    using platform::test::findProgram;
    const std::string xvfb = findProgram("Xvfb"), import = findProgram("import"), xwininfo = findProgram("xwininfo");
    SUITE_REQUIRE(!xvfb.empty() && !import.empty() && !xwininfo.empty(),
                  "Xvfb, import (imagemagick) and xwininfo (x11-utils)");
    // The process id keeps parallel runs apart, and a leftover of an earlier process with the same
    // id is removed.
    const fs::path root = fs::temp_directory_path() / ("pixhaul_view_display_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // Quadrants red, green over blue, white: 400 x 200 fitted into 200 x 150 shows 200 x 100.
    fixtures::Picture picture {400, 200, 3, {}, {}, {}};
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 400; ++x) {
            const bool right = x >= 200, bottom = y >= 100;
            picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(right == bottom ? 255 : 0),
                                                         static_cast<std::uint8_t>(right ? 255 : 0),
                                                         static_cast<std::uint8_t>(bottom ? 255 : 0)});
        }
    }
    const std::string file = (root / "quadrants.bmp").string();
    ASSERT_TRUE(fixtures::SaveFile(file, fixtures::WriteBmp(picture, 24, false)));

    // The server picks a free display and writes its number on the pipe.
    int displayPipe[2];
    ASSERT_EQ(::pipe(displayPipe), 0);
    Child server = Spawn({xvfb, "-displayfd", std::to_string(displayPipe[1]), "-screen", "0", "640x480x24",
                          "-nolisten", "tcp"},
                         {}, displayPipe[1]);
    ::close(displayPipe[1]);
    // The write end is closed on this side by now, so a server that dies early ends the ReadLine
    // below at once.
    ASSERT_GT(server.pid, 0);
    const std::string number = ReadLine(displayPipe[0], START_WAIT_MS);
    ::close(displayPipe[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    // These replace inherited values: the viewer must use the private display even where the tests
    // run offscreen, and keeps its registry in the temporary folder.
    const std::vector<std::string> env {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "REGISTRY_DIR=" + root.string()};

    Child viewer = Spawn({std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging", "view", file, "--fit", "200x150"}, env);
    ASSERT_GT(viewer.pid, 0);
    // Tells only that the decode has ended; the pixels may reach the screen later, which is why
    // the screenshot below is repeated.
    EXPECT_EQ(ReadLine(viewer.out, START_WAIT_MS), "decoded");

    const std::string info = RunForOutput({xwininfo, "-display", display, "-name", "pixhaul-imaging - quadrants.bmp"}, env);
    // The screenshot covers the whole screen, so every pixel checked below is offset by the
    // window's position.
    const int left = Field(info, "Absolute upper-left X:"), top = Field(info, "Absolute upper-left Y:");
    EXPECT_EQ(Field(info, "Width:"), 200) << info;
    EXPECT_EQ(Field(info, "Height:"), 150) << info;

    // The picture is 200 x 100 at (0, 25) of the window; above and below it the window shows.
    struct Point {
        int x, y;
        platform::gfx::Color colour;
    } const points[] = {{50, 50, RGB(255, 0, 0)}, {150, 50, RGB(0, 255, 0)}, {50, 100, RGB(0, 0, 255)},
                        {150, 100, RGB(255, 255, 255)}, {2, 26, RGB(255, 0, 0)}, {197, 123, RGB(255, 255, 255)}};
    const std::string shot = (root / "screen.png").string();
    platform::gfx::Picture screen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_WAIT_MS);
    bool painted = false;
    while (!painted && std::chrono::steady_clock::now() < end) {
        RunForOutput({import, "-display", display, "-window", "root", shot}, env);
        // A missing or unreadable screenshot counts as not painted yet and is taken again.
        auto loaded = platform::gfx::Picture::fromFile(shot);
        if (loaded) {
            screen = loaded.value();
            // This point lies in the white lower right quadrant, which neither the bare window nor
            // a picture painted only in its upper half would show.
            painted = screen.pixel(left + 150, top + 100) == RGB(255, 255, 255);
        }
        if (!painted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(painted) << "the picture never appeared";
    for (const Point& p : points) {
        EXPECT_EQ(screen.pixel(left + p.x, top + p.y), p.colour) << "at " << p.x << "," << p.y;
    }
    // The picture covers rows 25 to 124, so 10 lies above it and 140 below.
    for (const int y : {10, 140}) {
        const platform::gfx::Color c = screen.pixel(left + 100, top + y);
        EXPECT_TRUE(c != RGB(255, 0, 0) && c != RGB(0, 255, 0) && c != RGB(0, 0, 255) && c != RGB(255, 255, 255))
            << "the window's own background above and below the picture, at y " << y;
    }
    const char* binary = std::getenv("SUITE_BINARY_DIR");
    const fs::path pictures = (binary ? fs::path(binary) : fs::temp_directory_path()) / "test-pictures";
    fs::create_directories(pictures);
    EXPECT_TRUE(screen.copy({left, top, left + 200, top + 150}).savePng((pictures / "pixhaul_imageview_xvfb.png").string()).ok());

    // The viewer goes first, while the display it is connected to still exists.
    Stop(viewer);
    Stop(server);
    fs::remove_all(root);
}

} // namespace

/*
 * Checks desktop entries at three levels: the exact Exec text for single arguments, the file and
 * folder that a shortcut ends up in, and a full round trip through real desktop tools. The round
 * trip starts a helper program that writes down the arguments it received, which are then compared
 * with those put into the shortcut. Files go into temporary folders named after the process id, so
 * that runs at the same time do not collide.
 */
#include "platform/shell/desktop_shortcut.h"

#include "platform/core/test_requirement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// The expected texts show both layers at once. For $HOME, quoting gives "\$HOME" and value
// escaping doubles the backslash; a single backslash in an argument ends up as four in the file.
TEST(DesktopShortcut, ExecLineQuotesAndEscapesEachArgument) {
    struct Case {
        std::string argument;
        std::string exec; // what follows "prog "
    } const cases[] = {
        {"plain", "plain"},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
        {"it's", "\"it's\""},
        {"$HOME", "\"\\\\$HOME\""},
        {"`date`", "\"\\\\`date\\\\`\""},
        {"100%", "100%%"},
        {"50% off", "\"50%% off\""},
        {"back\\slash", "\"back\\\\\\\\slash\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(desktopExecLine("prog", {c.argument}), "prog " + c.exec);
    }
    // With no arguments the line ends right after the program, without a trailing blank, and the
    // program's own path is quoted by the same rules.
    EXPECT_EQ(desktopExecLine("/opt/My Programs/scan", {}), "\"/opt/My Programs/scan\"");
}

TEST(DesktopShortcut, FileNameIsMadeSafeAndLinesStayLines) {
    const fs::path folder = fs::temp_directory_path() / ("desktop_" + std::to_string(::getpid()));
    DesktopShortcut shortcut;
    // The slashes try to lead out of the folder and the newline tries to start a second line in
    // the entry.
    shortcut.name = "../Pix/haul\nX";
    shortcut.program = "/usr/bin/true";
    shortcut.comment = "line one\nline two";
    auto path = createDesktopShortcut(shortcut, (folder / "Desktop").string());
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(fs::path(*path).parent_path(), folder / "Desktop");
    EXPECT_EQ(fs::path(*path).filename().string().find('/'), std::string::npos);
    EXPECT_EQ(fs::path(*path).extension(), ".desktop");
    EXPECT_TRUE((fs::status(*path).permissions() & fs::perms::owner_exec) != fs::perms::none);
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    // The newline has become a blank but the slashes stay, since only the file name has to avoid
    // them. The newlines around the searched text prove that it is a whole line.
    EXPECT_NE(text.str().find("\nName=../Pix/haul X\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nComment=line one line two\n"), std::string::npos);

    // XDG_DESKTOP_DIR decides the folder; without it, ~/Desktop.
    ::setenv("XDG_DESKTOP_DIR", (folder / "Elsewhere").c_str(), 1);
    EXPECT_EQ(desktopFolder(), (folder / "Elsewhere").string());
    auto placed = createDesktopShortcut(shortcut);
    ASSERT_TRUE(placed.ok());
    EXPECT_EQ(fs::path(*placed).parent_path(), folder / "Elsewhere");
    ::unsetenv("XDG_DESKTOP_DIR");
    const char* home = std::getenv("HOME");
    EXPECT_EQ(desktopFolder(), std::string(home ? home : "") + "/Desktop");

    // An empty program is refused even though the name and the folder are usable.
    shortcut.program.clear();
    EXPECT_FALSE(createDesktopShortcut(shortcut, folder.string()).ok());
    fs::remove_all(folder);
}

// Runs a command found on PATH and gives its exit status, or -1 when it did not exit normally. The
// pointers in argv refer to the strings in owned, which therefore must not change before the exec.
// A status of 127 also results when the exec itself fails.
int run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    std::vector<std::string> owned = command;
    for (std::string& part : owned) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Real launchers read the file: desktop-file-validate accepts it, and GLib's launcher (gio launch)
// hands the program exactly the arguments it was given.
TEST(DesktopShortcut, RealLaunchersReadTheArgumentsBack) {
    for (const char* tool : {"/usr/bin/gio", "/usr/bin/desktop-file-validate"}) {
        SUITE_REQUIRE(::access(tool, X_OK) == 0, tool);
    }
    const fs::path folder = fs::temp_directory_path() / ("launch_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path out = folder / "argv.out";
    DesktopShortcut shortcut;
    shortcut.name = "Argument check";
    shortcut.program = ARGV_DUMP_HELPER;
    const std::vector<std::string> arguments = {"two words", "say \"hi\"", "it's", "$HOME", "`date`", "100%", "back\\slash", "a;b|c&d"};
    // The helper takes its first argument as the output file and writes only those after it, so
    // received is compared with the list without this path.
    shortcut.arguments = {out.string()};
    shortcut.arguments.insert(shortcut.arguments.end(), arguments.begin(), arguments.end());
    auto path = createDesktopShortcut(shortcut, folder.string());
    ASSERT_TRUE(path.ok());

    EXPECT_EQ(run({"desktop-file-validate", *path}), 0);
    ASSERT_EQ(run({"gio", "launch", *path}), 0);
    // The program runs on its own; the deadline only guards against a hang.
    for (int i = 0; i < 3000 && !fs::exists(out); ++i) {
        // At most 3000 waits of 10 ms, about 30 seconds. The helper renames its finished file into
        // place, so once the file exists it is complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<std::string> received;
    // Each argument ends with a NUL, so reading stops after the last one without adding an empty
    // extra part.
    for (std::string part; std::getline(in, part, '\0');) {
        received.push_back(part);
    }
    EXPECT_EQ(received, arguments);
    fs::remove_all(folder);
}

} // namespace
} // namespace platform::shell

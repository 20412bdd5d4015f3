/*
 * Exercises program starting and document opening against real child processes. Arguments are
 * checked by having a helper program write them to a file, which the fixture waits for and splits
 * again. Opening is checked with a recording opener, so no desktop program starts. The tests that
 * wait for a program use zip, unzip and sleep, which must be found on PATH.
 */
#include "platform/shell/shell.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after the process id and removes it afterwards, so tests
// in one process can reuse the same name one after another.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("shell_test_" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Waits for the child's file; the limit is only a safety net.
    std::vector<std::string> argumentsWritten(const fs::path& file) {
        // At most 6000 waits of 10 ms, about a minute. The helper renames its finished file into
        // place, so a file that exists is complete.
        for (int i = 0; i < 6000 && !fs::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(file, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        std::string current;
        // Splits at each NUL instead of at blanks, so empty arguments and those with blanks
        // survive. Two NULs in a row give an empty string.
        for (char c : all) {
            if (c == '\0') {
                arguments.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        return arguments;
    }

    fs::path m_folder;
};

TEST_F(ShellTest, ArgumentsArriveUnchangedWithoutAShell) {
    const std::vector<std::string> tricky = {
        "two words", "$(touch injected)", "a;b|c&d", "'quoted' \"double\"", "*", "", "-e", "back\\slash `x`"};
    const fs::path out = m_folder / "args";
    // The output path comes first because the helper treats it as its target and does not write it
    // back.
    std::vector<std::string> arguments = {out.string()};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    ASSERT_TRUE(startProgram(ARGV_DUMP_HELPER, arguments).ok());
    EXPECT_EQ(argumentsWritten(out), tricky);
    // Had a shell expanded $(touch injected), the file would have appeared in the current folder,
    // which the child inherits.
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST_F(ShellTest, ProgramsThatCannotStartAreReported) {
    struct Case {
        const char* program;
    };
    // One case for each way to fail: an empty name is refused before any spawn, a path with a
    // slash is tried as it stands, and a bare name is searched for in PATH.
    for (const Case& c : {Case{""}, Case{"/nonexistent/program"}, Case{"no-such-program-anywhere"}}) {
        SCOPED_TRACE(c.program);
        EXPECT_FALSE(startProgram(c.program, {"x"}).ok());
    }
}

TEST_F(ShellTest, DocumentsAndHelpGoToTheInstalledOpener) {
    RecordingOpener recorder;
    setOpener(&recorder);
    const fs::path help = m_folder / "tarvexmail.hlp";
    std::ofstream(help) << "help";

    EXPECT_TRUE(openDocument("http://127.0.0.1/support").ok());
    EXPECT_FALSE(openDocument("").ok());
    setHelpFile((m_folder / "missing.hlp").string());
    EXPECT_FALSE(showHelp().ok());
    setHelpFile(help.string());
    EXPECT_TRUE(showHelp().ok());
    // The recorder is a local object that setOpener does not own, so it is uninstalled before it
    // goes out of scope.
    setOpener(nullptr);

    // Exactly two entries: the empty target and the missing help file were refused before they
    // reached the opener.
    EXPECT_EQ(recorder.opened, (std::vector<std::string>{"http://127.0.0.1/support", help.string()}));
}

// The archivers are the programs the backup and restore windows run and wait for.
TEST_F(ShellTest, RunAndWaitGivesExitStatusAndOutput) {
    const fs::path original = m_folder / "MailServ.Mdb";
    std::ofstream(original, std::ios::binary) << "not really a database\n";
    const fs::path archive = m_folder / "Mail Serv.zip"; // a blank stays one argument
    // With -j the archive stores the bare file name without its folders, which is why unzip can
    // ask for MailServ.Mdb below.
    auto zipped = runProgramAndWait("zip", {"-j", "-q", archive.string(), original.string()});
    ASSERT_TRUE(zipped) << zipped.error().message;
    EXPECT_EQ(*zipped, 0);

    const fs::path output = m_folder / "out.txt";
    RunOptions toFile;
    toFile.standardOutputFile = output.string();
    // With -p unzip writes the file's content to standard output, and the redirection puts it into
    // out.txt.
    auto listed = runProgramAndWait("unzip", {"-p", archive.string(), "MailServ.Mdb"}, toFile);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, 0);
    std::ifstream in(output, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "not really a database\n");
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // unzip reports a missing archive with status 9; a failing program is no failure to run it.
    auto missing = runProgramAndWait("unzip", {"-o", (m_folder / "absent.zip").string(), "-d", m_folder.string()},
                                     toFile);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(*missing, 9);
}

TEST_F(ShellTest, RunAndWaitStopsAProgramPastItsTimeOut) {
    RunOptions brief;
    // The time-out is far below the 60 seconds of sleep, so the run can only end by being killed.
    brief.timeout = std::chrono::milliseconds(100);
    auto slept = runProgramAndWait("sleep", {"60"}, brief);
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error().code, ETIMEDOUT);

    // The path contains a slash, so PATH is not searched, and the spawn error arrives unchanged as
    // the code.
    auto absent = runProgramAndWait((m_folder / "no-such-program").string(), {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, ENOENT);
}

} // namespace
} // namespace platform::shell

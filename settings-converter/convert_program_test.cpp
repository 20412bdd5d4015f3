// Runs the real convert program on fixture folders, with the registry brought in by regedit from a
// Windows export, and checks every file it leaves, its printed box and its exit status.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Tests build a fixture folder and a registry store below m_dir, run the built convert program as
// a child process, and compare its exit status, its output and the files it leaves. Settings enter
// the store through importRegistry, which runs the regedit program, so convert reads them as a
// separate process left them. The children find the store through the environment that SetUp sets,
// so imports and runs must come after it. A status of -1 stands for a child that did not exit
// normally. files() looks only into the fixture folder, so captured output and import files are
// kept beside it.
struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
};

class ConvertProgramTest : public ::testing::Test {
protected:
    // The folder carries the test's name, so tests running side by side do not share one. The
    // variables are set in this process and inherited by the children, which is how regedit and
    // convert come to use the same store. The offscreen platform makes convert print its boxes
    // instead of showing them.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("convert_program_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a folder of the same name, and its files would show
        // up in the comparisons.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "folder");
        fs::create_directories(m_dir / "registry");
        ::setenv("REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        ::unsetenv("REGISTRY_DIR");
        fs::remove_all(m_dir);
    }

    static std::string slurp(const fs::path& path) {
        // Binary, so that CR LF and LF stay distinct in the comparisons. A file that cannot be
        // opened gives an empty text, not an error.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void put(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before a child process starts.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Every file under the folder (lock files of the ini writer aside) with its contents.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir / "folder")) {
            if (entry.is_regular_file() && entry.path().extension() != ".lock") {
                // Keyed by the path relative to the folder, such as "data/36312.dat". The map
                // sorts the keys, so the order in which the directory is walked does not matter.
                out[fs::relative(entry.path(), m_dir / "folder").string()] = slurp(entry.path());
            }
        }
        return out;
    }
    // The arguments go to the shell as they are, so they may hold several words and must bring
    // their own quotes. The paths are put in single quotes and must not contain one.
    ChildRun run(const std::string& program, const std::string& args) const {
        const fs::path out = m_dir / "stdout.txt";
        const fs::path err = m_dir / "stderr.txt";
        const std::string command =
            "'" + program + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    }
    ChildRun convert(const std::string& args) const { return run(CONVERT_PROGRAM, args); }
    // Runs convert on the folder and gives its exit status and its peak memory in KiB.
    std::pair<int, long> convertMeasured() const {
        // Made before the fork, so the child has nothing to do but exec, or leave with 127 if that
        // fails.
        const std::string folder = (m_dir / "folder").string();
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(CONVERT_PROGRAM, CONVERT_PROGRAM, "--folder", folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        // wait4 reports the resources of this one child, with no shell in between and no earlier
        // run counted in. On Linux ru_maxrss is in KiB.
        EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
    }
    std::string folderArg() const { return "--folder '" + (m_dir / "folder").string() + "'"; }
    void importRegistry(const std::string& regText) const {
        put(m_dir / "import.reg", regText);
        // The /s switch makes regedit import without asking.
        const ChildRun imported = run(REGEDIT_PROGRAM, "/s '" + (m_dir / "import.reg").string() + "'");
        ASSERT_EQ(imported.status, 0) << imported.err;
    }

    fs::path m_dir;
};

// Section names are day numbers, and each month goes to a file named after its first day. 36312
// and 36330.5 share a month, while 36342 begins the next. The second In and the empty Note must
// both disappear: the first value of a key wins, and an empty one is not carried over.
const char* const DETAILS = "[36312]\r\nIn=100\r\nOut=200\r\nIn=1\r\nNote=\r\n"
                            "[36330.5]\r\nIn=7\r\n"
                            "[36342]\r\nOut=3\r\n";

// A Windows export (version 5: expandable text as UTF-16).
const char* const EXPORT = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillet\\Trafflo]\r\n"
                           "\"Start\"=dword:00000001\r\n"
                           "\"Duration\"=dword:0000003c\r\n"
                           "\"Recv\"=hex:87,d6,12,00,00,00,00,00\r\n"
                           "\"Xmit\"=hex:ff,ff,ff,ff,ff,ff,ff,ff\r\n"
                           "\"Reconnect\"=dword:00000000\r\n"
                           "\"Options\"=\"1;0;1\"\r\n"
                           "\"Options2\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n";

TEST_F(ConvertProgramTest, ConvertsAFolderAndSaysSo) {
    put(m_dir / "folder/details.ini", DETAILS);
    // A section that is already there must survive. The new sections are added behind it with the
    // file's own CR LF, while the data files are written with LF.
    put(m_dir / "folder/trafflo.ini", "[Window]\r\nTop=5\r\n");
    // Amounts are eight bytes, lowest first, counted in ten-thousandths. Recv is 0x12D687, or
    // 1234567, and becomes 123.4567. Xmit has all bits set, which is -1, and becomes -0.0001. The
    // expandable text must arrive as %TEMP%, not expanded.
    importRegistry(EXPORT);

    const std::map<std::string, std::string> expected{
        {"details.ini", DETAILS},
        {"trafflo.ini", "[Window]\r\nTop=5\r\n[Custom]\r\nEnabled=1\r\nDuration=60\r\nRecv=123.4567\r\n"
                        "Xmit=-0.0001\r\nReconnect=0\r\n[Options]\r\nMain=1;0;1\r\nDetails=%TEMP%\r\n"},
        {"data/36312.dat", "[36312]\nIn=100\nOut=200\n[36330.5]\nIn=7\n"},
        {"data/36342.dat", "[36342]\nOut=3\n"},
    };
    // The second run works on what the first one left. The same expected files show that repeating
    // a conversion adds no section, setting or day twice.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("run " + std::to_string(pass));
        const ChildRun result = convert(folderArg());
        EXPECT_EQ(result.status, 0);
        // Head-less success is quiet (cron mails any output); the status says it.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(files(), expected);
    }
}

TEST_F(ConvertProgramTest, ShowsTheFailureInsteadOfCompletion) {
    // What was written before the failure stays. In the first case Start is stored before Recv is
    // refused. In the second the good day is stored, but Start never reaches trafflo.ini, so day
    // records are converted before settings. In the third, the line break would split the value
    // over two lines of the ini file, so nothing is written.
    struct Case {
        const char* what;
        std::string details;
        std::string registry;
        std::string shown;                           // a part of the printed box
        std::map<std::string, std::string> expected; // files after the run
    } const cases[] = {
        {"a 7-byte amount",
         "",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\n\"Start\"=dword:00000000\n"
         "\"Recv\"=hex:01,02,03,04,05,06,07\n",
         "\"Recv\"",
         {{"trafflo.ini", "[Custom]\nEnabled=0\n"}}},
        {"a section that is no date",
         "[36312]\nIn=1\n[nan]\nIn=2\n",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\n\"Start\"=dword:00000001\n",
         "[nan]",
         {{"details.ini", "[36312]\nIn=1\n[nan]\nIn=2\n"}, {"data/36312.dat", "[36312]\nIn=1\n"}}},
        {"a line break in a text",
         "",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\n"
         "\"Options\"=hex(1):61,0d,0a,5b,78,5d,00\n",
         "\"Options\"",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "folder");
        // An import adds to the store, so Start and Recv of an earlier case would otherwise still
        // be there in the next one.
        fs::remove_all(m_dir / "registry");
        fs::create_directories(m_dir / "folder");
        // An empty text means no details file. An empty file would be listed by files() and break
        // the comparison.
        if (!c.details.empty()) {
            put(m_dir / "folder/details.ini", c.details);
        }
        importRegistry(c.registry);

        const ChildRun result = convert(folderArg());
        EXPECT_EQ(result.status, 1);
        // The printed box begins with its caption in brackets, so this also shows that the message
        // came through the box and not from elsewhere.
        EXPECT_EQ(result.err.rfind("[Trafflo] ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("Update Complete"), std::string::npos) << result.err;
        EXPECT_EQ(files(), c.expected);
    }
}

TEST_F(ConvertProgramTest, RefusesUnknownArguments) {
    // An unknown option, an option without its value, one given twice and a stray word. Each must
    // end with the usage text before any file is touched.
    struct Case {
        std::string args;
        int status;
    } const cases[] = {
        {"--bogus", 2},
        {"--folder", 2},
        {folderArg() + " " + folderArg(), 2},
        {folderArg() + " extra", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ChildRun result = convert(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find("usage: convert [--folder DIR]"), std::string::npos) << result.err;
        EXPECT_TRUE(files().empty());
    }
    // A folder that does not exist is a failed run, status 1, not a wrong argument, status 2. It
    // must not be created either, so a mistyped path leaves nothing behind.
    const ChildRun missing = convert("--folder '" + (m_dir / "nowhere").string() + "'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nowhere"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
}

TEST_F(ConvertProgramTest, WorksInTheUsersDataFolderByDefault) {
    // Not in the folder of the program file (the build tree) nor the current folder.
    ::setenv("XDG_DATA_HOME", (m_dir / "xdg").c_str(), 1);
    // The variable set above moves the user's data folder into the test's own, so the default can
    // be tried without touching real data.
    put(m_dir / "xdg/trafflo/details.ini", "[36342]\nOut=3\n");
    const ChildRun result = convert("");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(slurp(m_dir / "xdg/trafflo/data/36342.dat"), "[36342]\nOut=3\n");
}

// The text as UTF-16 with its byte-order mark (ASCII only).
std::string utf16(std::string_view text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text) {
        // An ASCII character needs one zero byte beside it: "I" becomes 49 00 in little-endian
        // order and 00 49 in big-endian order. The braces make a string of these two characters,
        // where parentheses would mean a count and a fill character.
        out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST_F(ConvertProgramTest, ReadsDetailsInEveryEncodingAndLineEnd) {
    const std::string crlf = DETAILS;
    // All cases carry the same days, so they must give the same data files, while details.ini
    // itself stays as it was, byte for byte.
    struct Case {
        const char* what;
        std::string details;
    } const cases[] = {
        {"UTF-16LE", utf16(crlf, true)},
        {"UTF-16BE", utf16(crlf, false)},
        {"lone CR", replaceAll(crlf, "\r\n", "\r")},
        {"UTF-16LE, lone CR", utf16(replaceAll(crlf, "\r\n", "\r"), true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the data files of the previous case too, which could otherwise pass for the
        // result of this one. put() makes the folder again.
        fs::remove_all(m_dir / "folder");
        put(m_dir / "folder/details.ini", c.details);
        const ChildRun result = convert(folderArg());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(files(), (std::map<std::string, std::string>{
                               {"details.ini", c.details},
                               {"data/36312.dat", "[36312]\nIn=100\nOut=200\n[36330.5]\nIn=7\n"},
                               {"data/36342.dat", "[36342]\nOut=3\n"},
                           }));
    }
}

TEST_F(ConvertProgramTest, ConvertsALargeDetailsFileWithoutHoldingIt) {
    // The peak memory of a run on a few sections, against one on a file of 64 MiB: twelve years of
    // day sections of 16 KiB each, so each month file holds about 500 KiB.
    put(m_dir / "folder/details.ini", "[36312]\r\nIn=1\r\n");
    // The baseline holds what the program needs on its own, such as its libraries, so that the
    // difference below shows only what the large file adds.
    const auto [smallStatus, smallPeak] = convertMeasured();
    ASSERT_EQ(smallStatus, 0);

    fs::remove_all(m_dir / "folder");
    fs::create_directories(m_dir / "folder");
    constexpr int DAYS = 4096;
    std::string day;
    // Sixty-four lines of 255 or 256 bytes make 16374 bytes, and the heading brings a day to
    // 16383. The keys differ because a repeated key would be dropped and the month files would
    // come out small.
    for (int key = 0; key < 64; ++key) {
        day += "K" + std::to_string(key) + "=" + std::string(250, static_cast<char>('a' + key % 26)) + "\r\n";
    }
    {
        // The inner block closes the stream, so the file is complete before its size is taken and
        // the program reads it.
        std::ofstream details(m_dir / "folder/details.ini", std::ios::binary);
        for (int d = 0; d < DAYS; ++d) {
            details << '[' << 36312 + d << "]\r\n" << day;
        }
    }
    // 4096 days of 16383 bytes are 65532 KiB, so the limit below is 16383 KiB.
    const auto fileKiB = static_cast<long>(fs::file_size(m_dir / "folder/details.ini") / 1024);
    const auto [bigStatus, bigPeak] = convertMeasured();
    ASSERT_EQ(bigStatus, 0);
    const std::string june = slurp(m_dir / "folder/data/36312.dat");
    // The keys and values hold no bracket, so each one counted is a day's heading. Days 36312 to
    // 36341 are the 30 days of June, all of which must reach the one file although they are read
    // piece by piece.
    EXPECT_EQ(std::count(june.begin(), june.end(), '['), 30);
    // Holding the file whole took several times its size; reading it a section at a time needs
    // a month file and a piece of the file, far below a quarter of it.
    EXPECT_LT(bigPeak - smallPeak, fileKiB / 4) << "peak " << bigPeak << " KiB against " << smallPeak
                                                << " KiB for a file of " << fileKiB << " KiB";
}

TEST_F(ConvertProgramTest, SaysWhyTheDataFolderCannotBeMade) {
    put(m_dir / "folder/details.ini", "[36312]\nIn=1\n");
    // A file where the folder belongs.
    put(m_dir / "folder/data", "in the way");
    ChildRun result = convert(folderArg());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find((m_dir / "folder/data").string() + " is not a folder"), std::string::npos)
        << result.err;

    // A folder that cannot be written: read-only (as root, in a mount namespace of its own), or
    // without the right to write for anyone else.
    fs::remove(m_dir / "folder/data");
    const std::string folder = (m_dir / "folder").string();
    const fs::path out = m_dir / "err.txt";
    // The output goes beside the folder, not into it, because the folder is about to become
    // unwritable. run() is not used, since the command has to be wrapped for root.
    const std::string command = "'" + std::string(CONVERT_PROGRAM) + "' " + folderArg() + " >/dev/null 2>'" +
                                out.string() + "'";
    std::string why = "Permission denied";
    int status = 0;
    // Permission bits do not stop root, so root gets a read-only mount of the folder over itself.
    // It lives in a mount namespace that ends with the command, so nothing has to be undone. The
    // exec passes the program's exit status on.
    if (::geteuid() == 0) {
        why = "Read-only file system";
        status = std::system(("unshare --mount sh -c \"mount --bind '" + folder + "' '" + folder +
                              "' && mount -o remount,bind,ro '" + folder + "' && exec " + command + "\"")
                                 .c_str());
    } else {
        // Only the right to write is taken, so details.ini can still be read and the failure comes
        // from creating the data folder. The right is given back before the checks, as TearDown
        // has to delete the contents.
        fs::permissions(m_dir / "folder", fs::perms::owner_write, fs::perm_options::remove);
        status = std::system(command.c_str());
        fs::permissions(m_dir / "folder", fs::perms::owner_write, fs::perm_options::add);
    }
    const std::string err = slurp(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    EXPECT_NE(err.find("cannot create the folder " + folder + "/data: " + why), std::string::npos) << err;
}

} // namespace

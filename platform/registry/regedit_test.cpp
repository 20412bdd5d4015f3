/*
 * Checks the import and export of .reg files end to end, partly by calling the library in this
 * process and partly by running the built regedit command. Both sides meet in the registry folder
 * named by REGISTRY_DIR, which the fixture points into a fresh temporary directory before each
 * test, so a change made by the command is read back here through the registry calls. The tests
 * cover the accepted text forms, a round trip, deletions, two Windows encodings, refused files and
 * a read-only root. The command is taken from SUITE_BINARY_DIR, or from build when that is unset,
 * so it must be built first.
 */
#include "platform/registry/regedit.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::registry;

// setenv changes this process and the commands it starts inherit the change, so both work on the
// same registry folder.
class RegeditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep apart tests that run at the same time.
        m_dir = fs::temp_directory_path() / ("regedit-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "files");
        ::setenv("REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        ::unsetenv("REGISTRY_READONLY");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        const auto path = (m_dir / "files" / name).string();
        // Binary mode keeps CR LF and zero bytes as given. The stream closes on return, so the
        // command finds the whole file.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        return path;
    }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Runs the regedit command and returns its exit status; standard error goes to `err`.
    int regedit(const std::string& args, std::string* err = nullptr) {
        const char* binary = std::getenv("SUITE_BINARY_DIR");
        const std::string exe = std::string(binary ? binary : "build") + "/platform/registry/regedit";
        const std::string errFile = (m_dir / "stderr.txt").string();
        // The line goes through a shell, so the tests put key names with backslashes in single
        // quotes. The -1 below means the command did not exit normally, for example because of a
        // signal.
        const int status = std::system((exe + " " + args + " 2>" + errFile).c_str());
        if (err) {
            *err = slurp(errFile);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Puts FF FE first and a zero byte after each character, which is right for ASCII alone. A
    // two-byte UTF-8 letter turns into two units and has to be repaired by the test.
    static std::string utf16le(const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    }

    fs::path m_dir;
};

// After C++ unescaping, the Path line holds doubled backslashes and escaped quotes as a .reg file
// does. Long wraps after 22 bytes and ends with 4 more, 26 in total.
const char* const SAMPLE = "REGEDIT4\r\n"
                           "\r\n"
                           "; settings of the statistics tool\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\r\n"
                           "\"Start\"=dword:00000001\r\n"
                           "\"Recv\"=hex:87,d6,12,00,00,00,00,00\r\n"
                           "\"Options\"=hex(2):25,48,4f,4d,45,25,00\r\n"
                           "\"Path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\r\n"
                           "@=\"default\"\r\n"
                           "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
                           "  16,17,18,19\r\n"
                           "\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Empty]\r\n";

TEST_F(RegeditTest, ImportReadsEveryForm) {
    ASSERT_EQ(regedit(writeFile("sample.reg", SAMPLE)), 0);
    const char* key = "Software\\Quillet\\Trafflo";
    EXPECT_EQ(readDword(HKEY_LOCAL_MACHINE, key, "Start").valueOr(0), 1u);
    EXPECT_EQ(readBinary(HKEY_LOCAL_MACHINE, key, "Recv").valueOr(""), std::string("\x87\xd6\x12\0\0\0\0\0", 8));
    auto options = readValue(HKEY_LOCAL_MACHINE, key, "Options");
    ASSERT_TRUE(options.ok());
    EXPECT_EQ(options->type, REG_EXPAND_SZ);
    // The seven bytes are %HOME% and its zero byte; the text comes back without that byte and
    // without the variable being expanded.
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, key, "Options").valueOr(""), "%HOME%");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, key, "Path").valueOr(""), "C:\\Program Files\\\"Q\"");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, key, "").valueOr(""), "default");
    EXPECT_EQ(readBinary(HKEY_LOCAL_MACHINE, key, "Long").valueOr("").size(), 26u);
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\Empty"));
}

TEST_F(RegeditTest, ExportAndImportRoundTrip) {
    ASSERT_TRUE(importRegText(SAMPLE).ok());
    // A value with a line break is exported as hex(1) instead of quoted text: 61,0a,62,00 is a,
    // line feed, b and the zero byte.
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo\\Sub", "lines", "a\nb").ok());
    const std::string exported = (m_dir / "files" / "out.reg").string();
    ASSERT_EQ(regedit("/E " + exported + " 'HKEY_LOCAL_MACHINE\\Software\\Quillet'"), 0);
    // Read before REGISTRY_DIR is switched, since later reads go to the second folder.
    auto before = values(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo");
    ASSERT_TRUE(before.ok());

    // Into an empty registry and back out again: the same values and the same text.
    ::setenv("REGISTRY_DIR", (m_dir / "second").c_str(), 1);
    ASSERT_EQ(regedit(exported), 0);
    auto after = values(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo");
    ASSERT_TRUE(after.ok());
    // ASSERT stops the test on a mismatch, as the loop indexes both lists by the size of one.
    ASSERT_EQ(after->size(), before->size());
    for (std::size_t i = 0; i < before->size(); ++i) {
        EXPECT_EQ((*after)[i].name, (*before)[i].name);
        EXPECT_EQ((*after)[i].type, (*before)[i].type);
        EXPECT_EQ((*after)[i].data, (*before)[i].data);
    }
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo\\Sub", "lines").valueOr(""), "a\nb");
    auto again = exportKeyText("HKEY_LOCAL_MACHINE\\Software\\Quillet");
    ASSERT_TRUE(again.ok());
    // Comparing the whole text also catches a change in order or layout that the value checks
    // would miss.
    EXPECT_EQ(*again, slurp(exported));
    EXPECT_NE(again->find("[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo\\Sub]\n\"lines\"=hex(1):61,0a,62,00\n"),
              std::string::npos);

    std::string err;
    EXPECT_EQ(regedit("/E " + exported + " 'HKEY_LOCAL_MACHINE\\Software\\Nothing'", &err), 1);
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
}

TEST_F(RegeditTest, UnicodeFileAndDeletions) {
    ASSERT_TRUE(importRegText(SAMPLE).ok());
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Empty\\Child", "x", "y").ok());
    // Uses both kinds of deletion in one file. Version 5 hex(2) takes two bytes a character, so
    // 25,00,50,00,00,00 is %P and its terminator.
    const std::string v5 = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[-HKEY_CURRENT_USER\\Software\\Empty]\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\r\n"
                           "\"Start\"=-\r\n"
                           "\"Options\"=hex(2):25,00,50,00,00,00\r\n"
                           "\"Name\"=\"caf\xC3\xA9\"\r\n";
    // The text is UTF-16LE; the "é" is the single unit 0x00E9.
    std::string bytes = utf16le(v5);
    // utf16le turned the letter's UTF-8 bytes C3 A9 into C3 00 A9 00; these four bytes give way to
    // the one unit E9 00. The lengths are explicit because of the zeros.
    const auto at = bytes.find(std::string("\xC3\0\xA9\0", 4));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string("\xE9\0", 2));
    ASSERT_EQ(regedit(writeFile("v5.reg", bytes)), 0);

    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Empty"));
    EXPECT_EQ(readDword(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo", "Start").error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo", "Options").valueOr(""), "%P");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo", "Name").valueOr(""), "caf\xC3\xA9");
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "Software\\Quillet\\Trafflo"));
}

// The letter é is one byte, E9, in the first file and two, E9 00, in the second; 80 in
// Windows-1252 is the euro sign, unit 20AC. Both files must read back as the same UTF-8.
TEST_F(RegeditTest, WindowsExportsOfBothKindsGiveTheSameUtf8) {
    // "Caf\xE9" written by a Western Windows: REGEDIT4 in Windows-1252, version 5 in UTF-16LE.
    const std::string v4 = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Four\\Caf\xE9]\r\n"
                           "\"N\xE4me\"=\"Caf\xE9 \x80\"\r\n"
                           "\"Exp\"=hex(2):25,e9,25,00\r\n";
    ASSERT_EQ(regedit(writeFile("v4.reg", v4)), 0);
    const std::u16string v5 = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Five\\Caf\u00E9]\r\n"
                              u"\"N\u00E4me\"=\"Caf\u00E9 \u20AC\"\r\n"
                              u"\"Exp\"=hex(2):25,00,e9,00,25,00,00,00\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : v5) {
        // Low byte first: 0x20AC becomes AC 20.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    ASSERT_EQ(regedit(writeFile("v5.reg", bytes)), 0);
    for (const char* root : {"Software\\Four\\Caf\xC3\xA9", "Software\\Five\\Caf\xC3\xA9"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(readString(HKEY_CURRENT_USER, root, "N\xC3\xA4me").valueOr("?"), "Caf\xC3\xA9 \xE2\x82\xAC");
        EXPECT_EQ(readString(HKEY_CURRENT_USER, root, "Exp").valueOr("?"), "%\xC3\xA9%");
    }
    // The registry's own file is UTF-8.
    const std::string user = slurp(m_dir / "registry" / "user.reg");
    EXPECT_NE(user.find("\"N\xC3\xA4me\"=\"Caf\xC3\xA9 \xE2\x82\xAC\""), std::string::npos) << user;
}

TEST_F(RegeditTest, BadFilesChangeNothing) {
    ASSERT_TRUE(importRegText(SAMPLE).ok());
    // Snapshots of both files, compared byte for byte after each bad import.
    const std::string machine = slurp(m_dir / "registry" / "machine.reg");
    const std::string user = slurp(m_dir / "registry" / "user.reg");
    struct Case {
        const char* what;
        std::string contents;
        const char* line;
    };
    // Every bad file starts with good changes that must not be applied.
    const std::string good = "REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\Empty]\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\n\"Start\"=dword:2\n";
    const Case cases[] = {
        {"not a registry file", "hello\n", "line 1"},
        {"bad dword", good + "\"x\"=dword:123456789\n", "line 6"},
        {"unknown root", good + "[HKEY_NOWHERE\\x]\n", "line 6"},
        {"bad escape", good + "\"x\"=\"a\\qb\"\n", "line 6"},
        {"junk after a string", good + "\"x\"=\"a\" b\n", "line 6"},
        {"continuation past the end", good + "\"x\"=hex:01,\\\n", "line 6"},
        {"deleting a root", good + "[-HKEY_LOCAL_MACHINE]\n", "line 6"},
        {"stray line", good + "nonsense\n", "line 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(regedit(writeFile("bad.reg", c.contents), &err), 1);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(slurp(m_dir / "registry" / "machine.reg"), machine);
        EXPECT_EQ(slurp(m_dir / "registry" / "user.reg"), user);
    }
    std::string err;
    // A missing file is a failed import, status 1; naming no file is a wrong command line, status
    // 2.
    EXPECT_EQ(regedit((m_dir / "files" / "missing.reg").string(), &err), 1);
    EXPECT_EQ(regedit("", &err), 2);
    EXPECT_NE(err.find("usage"), std::string::npos);
}

TEST_F(RegeditTest, ImportIntoReadOnlyHiveChangesNoHive) {
    ASSERT_TRUE(importRegText(SAMPLE).ok());
    const std::string user = slurp(m_dir / "registry" / "user.reg");
    ::setenv("REGISTRY_READONLY", "HKEY_LOCAL_MACHINE", 1);
    // The writable root comes first, so saving one root before looking at the next would already
    // have altered user.reg by the time the read-only root is refused.
    const auto status = importRegText("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\New]\n"
                                      "[HKEY_LOCAL_MACHINE\\Software\\New]\n");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(slurp(m_dir / "registry" / "user.reg"), user);
}

} // namespace

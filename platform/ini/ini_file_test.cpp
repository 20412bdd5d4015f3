/*
 * Tests reading and writing of settings files on real files in a temporary folder. The fixture
 * gives a test its own folder and one file path; put() lays down exact bytes, an IniFile works on
 * that path, and contents() gives the bytes back, so that line ends, encoding and untouched lines
 * are compared as well as values. Two tests fork: one ends a writer midway, the other lets several
 * writers compete. Near the end, the reader that goes through a file section by section is held
 * against a parse of the whole text, which serves as the reference.
 */
#include "platform/ini/ini_file.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::ini::IniFile;
using platform::ini::IniSection;
using platform::ini::IniSectionReader;
using platform::ini::IniText;

// The text as UTF-16 with its byte-order mark (ASCII and two-byte UTF-8 only, enough here).
std::string utf16(std::string_view utf8, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned unit = static_cast<unsigned char>(utf8[i]);
        // A lead byte of 0xC0 or more takes the next byte with it, so `i` moves twice: C3 A9 gives
        // (0x03 << 6) | 0x29 = 0xE9. A three-byte sequence would come out wrong, so callers must
        // keep to the range named above.
        if (unit >= 0xC0) {
            unit = ((unit & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
        }
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += little ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// The search resumes behind the inserted text. Turning "\n" into "\r\n" would otherwise find the
// new "\n" again and never end. `from` must not be empty, since an empty string is found at every
// position.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class IniFileTest : public ::testing::Test {
protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders. Removing the folder first clears what an earlier process with the same id
    // may have left. The file itself is not created, so a test that never calls put() starts with
    // a missing file.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("ini-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "Snapwell.ini").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Binary mode keeps CR, LF and NUL bytes as given, and truncation drops the earlier content.
    // The stream closes on return, so the bytes are in the file before the code under test opens
    // it.
    void put(const std::string& bytes) const {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string contents() const {
        std::ifstream in(m_path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path m_dir;
    std::string m_path;
};

// Holds the awkward cases together: a key repeated in another case, quoted values, a line without
// an equals sign, and a second [data] whose key must stay out of sight.
const char* const SAMPLE = "; camera book\r\n"
                           "[Data]\r\n"
                           "Proxy = host:8080 \r\n"
                           "proxy=second\r\n"
                           "Title=\"  quoted  \"\r\n"
                           "Single='x'\r\n"
                           "odd line without equals\r\n"
                           "\r\n"
                           "[_Sites_]\r\n"
                           "s0=Harbour\r\n"
                           "[data]\r\n"
                           "Late=ignored\r\n";

TEST_F(IniFileTest, ReadsFollowTheProfileRules) {
    put(SAMPLE);
    const IniFile ini(m_path);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Data", "Proxy", "host:8080"},    // blanks trimmed, first occurrence wins
        {"DATA", "PROXY", "host:8080"},    // names ignore case
        {"Data", "Title", "  quoted  "},   // quotes removed, blanks inside kept
        {"Data", "Single", "x"},
        {"Data", "Late", "default"},       // only the first section of a name counts
        {"_sites_", "s0", "Harbour"},
        {"Data", "odd line without equals", "default"},
        {"Missing", "s0", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.readString(c.section, c.key, "default"), c.expected);
    }
    // The repeated [data] is not listed again, and names come back as spelled in the file,
    // whatever case the caller asks with. The line without an equals sign is no key, so it is
    // missing from the lists below as well.
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Data", "_Sites_"}));
    EXPECT_EQ(ini.readSection("data"), (std::vector<std::string>{"Proxy", "Title", "Single"}));
    EXPECT_EQ(ini.readSectionValues("Data"),
              (std::vector<std::string>{"Proxy=host:8080", "Title=  quoted  ", "Single=x"}));
    EXPECT_TRUE(ini.sectionExists("_SITES_"));
    EXPECT_TRUE(ini.valueExists("data", "title"));
    // Late stands only under the second [data], so the existence check has to agree with
    // readString, which gave the default for it above.
    EXPECT_FALSE(ini.valueExists("data", "Late"));
}

TEST_F(IniFileTest, NumbersAndMissingFiles) {
    put("[N]\na=42\nb=-7\nc=12abc\nd=\ne=1\nf=0\n");
    const IniFile ini(m_path);
    EXPECT_EQ(ini.readInteger("N", "a", 5), 42);
    EXPECT_EQ(ini.readInteger("N", "b", 5), -7);
    // Digits followed by letters are not read as 12: the whole value must be a number or the
    // default comes back. An empty value, as for d, is treated the same way.
    EXPECT_EQ(ini.readInteger("N", "c", 5), 5);
    EXPECT_EQ(ini.readInteger("N", "d", 5), 5);
    EXPECT_EQ(ini.readInteger("N", "zz", 5), 5);
    EXPECT_TRUE(ini.readBool("N", "e", false));
    EXPECT_FALSE(ini.readBool("N", "f", true));
    // The default here is true and the value is neither 0 nor 1, so the result has to be true as
    // well.
    EXPECT_TRUE(ini.readBool("N", "c", true));

    const IniFile missing((m_dir / "absent.ini").string());
    EXPECT_EQ(missing.readString("A", "b", "fallback"), "fallback");
    EXPECT_TRUE(missing.readSections().empty());
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(m_dir / "absent.ini"));
}

// A file that is missing is empty; one that exists but cannot be read is an error, never the
// defaults.
TEST_F(IniFileTest, LoadTellsAMissingFileFromOneThatCannotBeRead) {
    put("[Database]\nPassword=kept\n");
    auto loaded = IniFile(m_path).load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded->read("Database", "Password"), "kept");

    auto missing = IniFile((m_dir / "absent.ini").string()).load();
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->sections().empty());

    // `spoil` puts something unreadable at the path it is given. `applies` leaves a case out where
    // the system would not refuse the read.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        bool applies;
    };
    const Case cases[] = {
        {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }, true},
        // Root reads any file whatever its mode.
        {"no right to read it",
         [](const fs::path& p) {
             // The unnamed stream closes at the end of this statement, so the text is on disk
             // before the next line takes the rights away.
             std::ofstream(p) << "[Database]\nPassword=hidden\n";
             fs::permissions(p, fs::perms::none);
         },
         ::geteuid() != 0},
    };
    for (const Case& c : cases) {
        if (!c.applies) {
            continue;
        }
        SCOPED_TRACE(c.what);
        const fs::path path = m_dir / (std::string(c.what) + ".ini");
        c.spoil(path);
        auto unreadable = IniFile(path.string()).load();
        ASSERT_FALSE(unreadable.ok());
        EXPECT_NE(unreadable.error().message.find("the settings file " + path.string() + " cannot be read"),
                  std::string::npos)
            << unreadable.error().message;
        // Replacing a file by rename needs rights on the folder only, so the file's mode would not
        // stop it. The write itself has to fail when the old text cannot be read, or the other
        // settings in the file would be lost.
        EXPECT_FALSE(IniFile(path.string()).writeString("Database", "Password", "x").ok())
            << "nor is it replaced by a write";
    }
}

TEST_F(IniFileTest, WritesKeepEverythingElse) {
    struct Case {
        const char* what;
        std::string before;
        std::function<platform::Status(const IniFile&)> change;
        std::string after;
    };
    // The expected bytes also fix the layout: a written line has no blanks around the equals sign,
    // so "Proxy = old" becomes "Proxy=new", while lines not written keep theirs. Added lines take
    // the line end the file already uses, and a new file gets LF.
    const Case cases[] = {
        {"replace the first occurrence, keeping the stored name",
         "; c\r\n[Data]\r\nProxy = old\r\nproxy=second\r\n",
         [](const IniFile& ini) { return ini.writeString("DATA", "PROXY", "new"); },
         "; c\r\n[Data]\r\nProxy=new\r\nproxy=second\r\n"},
        {"append to the section before its trailing blank lines",
         "[A]\nx=1\n\n[B]\ny=2\n",
         [](const IniFile& ini) { return ini.writeString("a", "z", "3"); },
         "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"new section at the end of a CRLF file without a final line end",
         "[A]\r\nx=1",
         [](const IniFile& ini) { return ini.writeInteger("New", "n", 7); },
         "[A]\r\nx=1\r\n[New]\r\nn=7\r\n"},
        {"new file",
         "",
         [](const IniFile& ini) { return ini.writeBool("Window", "Max", true); },
         "[Window]\nMax=1\n"},
        {"erase every section of the name",
         "; top\n[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n",
         [](const IniFile& ini) { return ini.eraseSection("A"); },
         "; top\n[B]\ny=2\n"},
        {"delete a key, comments stay",
         "[A]\n; note\nx=1\nX = 2\ny=3\n",
         [](const IniFile& ini) { return ini.deleteKey("a", "x"); },
         "[A]\n; note\ny=3\n"},
        {"erase a missing section changes nothing",
         "[A]\r\nx=1\r\n",
         [](const IniFile& ini) { return ini.eraseSection("Z"); },
         "[A]\r\nx=1\r\n"},
        {"value with quotes and blanks is written as given",
         "[A]\n",
         [](const IniFile& ini) { return platform::ini::WritePrivateProfileString("A", "k", "\"a b\"", ini.path()); },
         "[A]\nk=\"a b\"\n"},
        {"profile call with no value deletes the key",
         "[A]\nk=1\nj=2\n",
         [](const IniFile& ini) { return platform::ini::WritePrivateProfileString("A", "k", std::nullopt, ini.path()); },
         "[A]\nj=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so the file left by the previous case has to go first. An
        // empty `before` means that no file exists, not that an empty one does.
        fs::remove(m_path);
        if (!c.before.empty()) {
            put(c.before);
        }
        const IniFile ini(m_path);
        const auto status = c.change(ini);
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(contents(), c.after);
    }
    put("[Data]\nTitle=x\n");
    const IniFile ini(m_path);
    // The quotes are stored as given and taken off on reading, which is how a value keeps its
    // outer blanks: without them the reader would trim "  padded  " to "padded". The profile
    // function has to give the same result as the class.
    ASSERT_TRUE(ini.writeString("Data", "Title", "\"  padded  \"").ok());
    EXPECT_EQ(ini.readString("data", "title", ""), "  padded  ");
    EXPECT_EQ(platform::ini::GetPrivateProfileString("Data", "Title", "", m_path), "  padded  ");
}

TEST_F(IniFileTest, InjectionAndWriteFailuresAreErrors) {
    put("[A]\nx=1\n");
    const std::string before = contents();
    const IniFile ini(m_path);
    struct Case {
        const char* what;
        std::string section;
        std::string key;
        std::string value;
    };
    // Written as it stands, the first value would end its line and add a section B with a key y.
    // The explicit length 3 keeps the NUL inside the string, where a plain literal would end at
    // it. The key of a single blank counts as empty.
    const Case cases[] = {
        {"LF in the value", "A", "x", "1\n[B]\ny=2"},
        {"CR in the value", "A", "x", "1\rz=3"},
        {"NUL in the value", "A", "x", std::string("1\0z", 3)},
        {"LF in the key", "A", "x\ny", "1"},
        {"= in the key", "A", "x=y", "1"},
        {"key starting with [", "A", "[B]", "1"},
        {"key starting with ;", "A", ";x", "1"},
        {"empty key", "A", " ", "1"},
        {"] in the section", "A]\n[B", "x", "1"},
        {"LF in the section", "A\nB", "x", "1"},
        {"empty section", "", "x", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto status = ini.writeString(c.section, c.key, c.value);
        ASSERT_FALSE(status.ok());
        // The refusal must come as a parameter error and before anything is written, so the bytes
        // are compared after each case.
        EXPECT_EQ(status.error().code, platform::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(contents(), before);
    }

    fs::create_directories(m_dir / "folder.ini");
    struct Failure {
        const char* what;
        std::string path;
    };
    const Failure failures[] = {
        {"missing folder", (m_dir / "no" / "such.ini").string()},
        {"a folder in the way", (m_dir / "folder.ini").string()},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        const IniFile target(f.path);
        // readString has no way to report an error, so it gives the default even where a folder
        // stands in the file's place. Only load() and the writes tell the caller that something is
        // wrong.
        EXPECT_EQ(target.readString("A", "x", "d"), "d");
        const auto status = target.writeString("A", "x", "1");
        ASSERT_FALSE(status.ok());
        EXPECT_FALSE(status.error().message.empty());
    }
}

TEST_F(IniFileTest, CrashBeforeRenameKeepsTheOldFile) {
    put("[A]\nx=old\n");
    // The writer has to die for real, so it runs in a child process. _exit skips destructors and
    // the test framework's cleanup there; otherwise the child could remove the folder the parent
    // still checks.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is set after the fork and so exists in the child only; the parent's later write
        // runs to its end. Exit code 42 proves that the hook was reached, while 0 would mean that
        // the write finished without it.
        platform::files::setBeforeRenameHook([](const std::string&) { ::_exit(42); });
        (void)IniFile(m_path).writeString("A", "x", "new");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    EXPECT_EQ(contents(), "[A]\nx=old\n");
    // Two entries are the old file and the new text that was written beside it but never renamed
    // into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2); // and its copy
    ASSERT_TRUE(IniFile(m_path).writeString("A", "x", "later").ok());
    EXPECT_EQ(contents(), "[A]\nx=later\n");
    // The dead writer's copy is gone, and no lock file was left.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        EXPECT_EQ(entry.path().filename(), "Snapwell.ini");
    }
}

// Five processes write 25 keys each into one file that does not exist at the start, so they also
// compete to create it. A write reads the text, changes it and replaces the file; if two of them
// overlapped, the later one would drop the other's key, and one of the 125 would be missing below.
TEST_F(IniFileTest, ConcurrentWritersLoseNothing) {
    constexpr int WRITERS = 5;
    constexpr int EACH = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const IniFile ini(m_path);
            for (int i = 0; i < EACH; ++i) {
                // No two writes share a key, so none may overwrite another. Writer 2 at i = 7, for
                // example, puts w2_7=7 into S1, as 7 % 3 is 1. Spreading the keys over three
                // sections makes the writers insert in the middle of the file too.
                if (!ini.writeInteger("S" + std::to_string(i % 3), "w" + std::to_string(w) + "_" + std::to_string(i), i)
                         .ok()) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const IniFile ini(m_path);
    for (int w = 0; w < WRITERS; ++w) {
        for (int i = 0; i < EACH; ++i) {
            // The default of -1 is never a written value, so a lost key cannot pass for a stored
            // one.
            EXPECT_EQ(ini.readInteger("S" + std::to_string(i % 3), "w" + std::to_string(w) + "_" + std::to_string(i), -1),
                      i);
        }
    }
    EXPECT_EQ(ini.readSections().size(), 3u);
}

TEST_F(IniFileTest, WindowsTextIsReadAsUtf8AndZerosEndValues) {
    // The length 31 is counted by hand because of the NUL inside: 8 bytes for the header line, 10
    // for the second and 13 for the third. It must change with the text.
    put(std::string("[Caf\xE9]\r\nN\xE4me=\x80 5\r\nCut=abc\0def\r\n", 31));
    const IniFile ini(m_path);
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Caf\xC3\xA9"}));
    // The bytes are not valid UTF-8 and are taken as Windows-1252: E4 becomes C3 A4 and 80, the
    // euro sign, becomes E2 82 AC. Callers name sections and keys in UTF-8, whatever the file
    // holds.
    EXPECT_EQ(ini.readString("Caf\xC3\xA9", "N\xC3\xA4me", ""), "\xE2\x82\xAC 5");
    EXPECT_EQ(ini.readString("Caf\xC3\xA9", "Cut", ""), "abc");
    EXPECT_EQ(ini.readSectionValues("Caf\xC3\xA9"),
              (std::vector<std::string>{"N\xC3\xA4me=\xE2\x82\xAC 5", "Cut=abc"}));
    // A write leaves the file in UTF-8; UTF-8 files are read as they are.
    ASSERT_TRUE(ini.writeString("Caf\xC3\xA9", "Neu", "\xC3\xBC").ok());
    // The comparison stops before the Cut line, so the test does not settle what a write does with
    // the bytes behind the NUL.
    const std::string head = "[Caf\xC3\xA9]\r\nN\xC3\xA4me=\xE2\x82\xAC 5\r\n";
    EXPECT_EQ(contents().substr(0, head.size()), head);
    EXPECT_EQ(ini.readString("CAF\xC3\xA9", "neu", ""), "\xC3\xBC");
}

TEST_F(IniFileTest, UpdateWritesManyChangesOnceThroughLinksWithoutLockFiles) {
    const fs::path real = m_dir / "real";
    fs::create_directories(real);
    {
        std::ofstream(real / "Target.ini") << "[Keep]\nx=1\n";
    }
    const fs::path link = m_dir / "Link.ini";
    // The file is opened through the link while the text lies in another folder, so the write has
    // to find the target and replace that.
    fs::create_symlink(real / "Target.ini", link);
    int rewrites = 0;
    // The hook runs once for each file replaced, which makes it a counter: the 1000 writes in the
    // update below must end in a single rename.
    platform::files::setBeforeRenameHook([&](const std::string&) { ++rewrites; });
    const IniFile ini(link.string());
    auto status = ini.update([](platform::ini::IniText& text) {
        for (int day = 0; day < 500; ++day) {
            for (const char* key : {"Recv", "Xmit"}) {
                if (auto s = text.write(std::to_string(36312 + day), key, std::to_string(day)); !s.ok()) {
                    return s;
                }
            }
        }
        return platform::Status();
    });
    // The hook refers to the local counter, so it has to be cleared before the test returns, and
    // before a failing check can leave early.
    platform::files::setBeforeRenameHook({});
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(rewrites, 1);
    // A rename onto the link's own path would have put a plain file in its place and left the
    // target as it was.
    EXPECT_TRUE(fs::is_symlink(link));
    // The last section written is 36312 + 499 = 36811, with 499 as its value.
    EXPECT_EQ(IniFile((real / "Target.ini").string()).readString("36811", "Xmit", ""), "499");
    EXPECT_EQ(ini.readString("Keep", "x", ""), "1");
    for (const auto& dir : {m_dir, real}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
        }
    }
    // An error inside the update writes nothing.
    const std::string before = IniFile(link.string()).readString("36312", "Recv", "");
    auto refused = ini.update([](platform::ini::IniText& text) {
        (void)text.write("36312", "Recv", "changed");
        // The bracket makes this name invalid. The write before it succeeded, but only in memory;
        // when the function returns an error, update() must drop that change too.
        return text.write("bad]name", "k", "v");
    });
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(ini.readString("36312", "Recv", ""), before);
}

// Sections are found through an index that follows every edit: entries added to and removed from
// earlier sections, sections erased and added, duplicates and names differing in case.
TEST_F(IniFileTest, EditsKeepEverySectionFindable) {
    using platform::ini::IniText;
    struct Step {
        const char* what;
        std::function<void(IniText&)> edit;
        std::string expected; // the whole text afterwards
    };
    const std::string start = "[A]\na=1\n\n[B]\nb=1\n[a]\nlate=1\n[C]\nc=1\n";
    // The steps build on each other: they edit one text, so `expected` holds the effect of the
    // earlier steps too, and their order matters. In the first one a2 goes in before the blank
    // line and moves [B] from the fourth line to the fifth; an index left at the old place would
    // point to the blank line.
    const std::vector<Step> steps = {
        {"a key added to the first section moves the later ones",
         [](IniText& t) { ASSERT_TRUE(t.write("a", "a2", "2").ok()); },
         "[A]\na=1\na2=2\n\n[B]\nb=1\n[a]\nlate=1\n[C]\nc=1\n"},
        {"later sections still take their own keys",
         [](IniText& t) {
             ASSERT_TRUE(t.write("B", "b2", "2").ok());
             ASSERT_TRUE(t.write("c", "c2", "2").ok());
         },
         "[A]\na=1\na2=2\n\n[B]\nb=1\nb2=2\n[a]\nlate=1\n[C]\nc=1\nc2=2\n"},
        {"a key removed from the first section",
         [](IniText& t) { t.deleteKey("A", "a"); },
         "[A]\na2=2\n\n[B]\nb=1\nb2=2\n[a]\nlate=1\n[C]\nc=1\nc2=2\n"},
        {"a new section goes at the end and is found at once",
         [](IniText& t) {
             ASSERT_TRUE(t.write("D", "d", "1").ok());
             ASSERT_TRUE(t.write("d", "d2", "2").ok());
         },
         "[A]\na2=2\n\n[B]\nb=1\nb2=2\n[a]\nlate=1\n[C]\nc=1\nc2=2\n[D]\nd=1\nd2=2\n"},
        {"erasing removes both sections of the name; a write then makes a new one",
         [](IniText& t) {
             t.eraseSection("a");
             ASSERT_TRUE(t.write("C", "c3", "3").ok());
             ASSERT_TRUE(t.write("A", "new", "1").ok());
         },
         "[B]\nb=1\nb2=2\n[C]\nc=1\nc2=2\nc3=3\n[D]\nd=1\nd2=2\n[A]\nnew=1\n"},
    };
    IniText text = IniText::parse(start);
    EXPECT_EQ(text.read("A", "late"), std::nullopt) << "the first section of a name is the section";
    for (const Step& step : steps) {
        step.edit(text);
        // The exact text shows where a line went. The comparison with a fresh parse then shows
        // that the index of the edited text still leads to the same entries.
        EXPECT_EQ(text.render(), step.expected) << step.what;
        // Every key reads back from a fresh parse exactly as from the edited text.
        const IniText fresh = IniText::parse(text.render());
        EXPECT_EQ(fresh.sections(), text.sections()) << step.what;
        for (const std::string& section : fresh.sections()) {
            EXPECT_EQ(fresh.entries(section), text.entries(section)) << step.what << " [" << section << "]";
        }
    }
}

TEST_F(IniFileTest, ReadsUtf16AndEveryLineEnd) {
    const std::string lf = "[Data]\nName=Caf\xC3\xA9\nEmpty=\n\n[Other]\nx = 1 \n";
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"LF", lf},
        {"CR LF", replaceAll(lf, "\n", "\r\n")},
        {"lone CR", replaceAll(lf, "\n", "\r")},
        {"UTF-8 mark, lone CR", "\xEF\xBB\xBF" + replaceAll(lf, "\n", "\r")},
        {"UTF-16LE, CR LF", utf16(replaceAll(lf, "\n", "\r\n"), true)},
        {"UTF-16BE, CR LF", utf16(replaceAll(lf, "\n", "\r\n"), false)},
        {"UTF-16LE, lone CR", utf16(replaceAll(lf, "\n", "\r"), true)},
        {"UTF-16BE, LF", utf16(lf, false)},
        {"mixed ends", "[Data]\r\nName=Caf\xC3\xA9\rEmpty=\n\r[Other]\r\nx = 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.bytes);
        const IniFile ini(m_path);
        EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Data", "Other"}));
        EXPECT_EQ(ini.readSectionValues("Data"), (std::vector<std::string>{"Name=Caf\xC3\xA9", "Empty="}));
        EXPECT_EQ(ini.readInteger("Other", "x", 0), 1);
    }
}

// The file holds no LF at all, so an added line must end in a lone CR as well, both inside a
// section and for a new one. A single LF would leave the file with mixed ends.
TEST_F(IniFileTest, WritesKeepALoneCrFile) {
    put("; note\r[Data]\rA=1\r");
    ASSERT_TRUE(IniFile(m_path).writeString("Data", "B", "2").ok());
    ASSERT_TRUE(IniFile(m_path).writeString("New", "C", "3").ok());
    EXPECT_EQ(contents(), "; note\r[Data]\rA=1\rB=2\r[New]\rC=3\r");
}

// Every section a reader gives, from the start of the file.
std::vector<IniSection> readAll(const std::string& path) {
    auto reader = IniSectionReader::open(path);
    EXPECT_TRUE(reader.ok()) << (reader ? "" : reader.error().message);
    std::vector<IniSection> out;
    while (reader) {
        // The result has two layers: the outer one is false on an error, the inner one is empty at
        // the end of the file. Both end the loop, but only the error fails the test. A failed open
        // never enters the loop.
        auto section = reader->next();
        EXPECT_TRUE(section.ok());
        if (!section || !*section) {
            break;
        }
        out.push_back(std::move(**section));
    }
    return out;
}

TEST_F(IniFileTest, SectionReaderGivesWhatTheWholeTextReads) {
    constexpr std::size_t PIECE = IniSectionReader::READ_PIECE;
    // A first section long enough that the piece boundary falls where the case wants it.
    // splitAt bytes of `split` end the first piece.
    const auto across = [&](std::string_view split, std::size_t splitAt, std::string_view after) {
        // The head takes 9 bytes and the filler is cut to PIECE - 9 - splitAt, so exactly splitAt
        // bytes of `split` still fit into the first piece. With "\r\n" and 1, the CR is the last
        // byte of that piece and the LF opens the next; with 0, all of `split` falls into the
        // second.
        const std::string head = "[1]\nLong=";
        return head + std::string(PIECE - head.size() - splitAt, 'a') + std::string(split) + std::string(after);
    };
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"first of a name, keys once, nothing before the first header",
         "k=0\n[A]\nx=1\nX=2\n[b]\ny=\"q \"\n[a]\nx=9\n[c]\r\n"},
        {"CR LF split between pieces", across("\r\n", 1, "[2]\r\nk=v\r\n")},
        {"UTF-8 sequence split between pieces", across("\xE2\x82\xAC\n", 2, "[2]\nk=\xC3\xA9\n")},
        {"Windows-1252 past the first piece", across("\n", 0, "[2]\nk=caf\xE9\n")},
        {"UTF-16 CR LF split between pieces",
         utf16("[1]\r\nLong=" + std::string(PIECE / 2 - 11, 'a') + "\r\n[2]\r\nk=v\r\n", true)},
        {"no line end at the end", "[1]\nk=v"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.bytes);
        const IniText whole = IniText::parse(c.bytes);
        std::vector<std::string> firstNames;
        std::vector<std::string> seen;
        for (const IniSection& section : readAll(m_path)) {
            EXPECT_LE(section.offset, section.end);
            const std::string lower = platform::toLowerAscii(section.name);
            // The whole text knows only the first section of a name, so a repeat such as [a] after
            // [A] is passed over and not compared. Names are lowered first because they match
            // without regard to case.
            if (std::find(seen.begin(), seen.end(), lower) != seen.end()) {
                continue;
            }
            seen.push_back(lower);
            firstNames.push_back(section.name);
            EXPECT_EQ(section.entries, whole.entries(section.name)) << section.name;
        }
        EXPECT_EQ(firstNames, whole.sections());
    }
}

TEST_F(IniFileTest, SectionReaderSeeksBackToASection) {
    put(utf16("[A]\r\nx=1\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n", false));
    const std::vector<IniSection> all = readAll(m_path);
    ASSERT_EQ(all.size(), 3u);
    // Sections lie end to end, and the positions are bytes in the file, not characters: the mark
    // takes 2 bytes and each section 20, so the last one ends at 62, the file size.
    EXPECT_EQ(all[0].end, all[1].offset);
    EXPECT_EQ(all[2].end, fs::file_size(m_path));
    auto reader = IniSectionReader::open(m_path);
    ASSERT_TRUE(reader.ok());
    // The order goes to the last section, back to the first and on to the middle, so the reader
    // has to work again after it has come to the end. It must also keep the encoding it found, as
    // the later sections start well past the mark.
    for (const std::size_t i : {2, 0, 1}) {
        ASSERT_TRUE(reader->seek(all[i].offset).ok());
        auto again = reader->next();
        ASSERT_TRUE(again.ok() && again->has_value());
        EXPECT_EQ((*again)->name, all[i].name);
        EXPECT_EQ((*again)->entries, all[i].entries);
    }

    auto missing = IniSectionReader::open((m_dir / "none.ini").string());
    ASSERT_FALSE(missing.ok());
    // Here a missing file is an error with its own code, unlike in IniFile::load(), where it reads
    // as empty.
    EXPECT_EQ(missing.error().code, platform::files::ERROR_FILE_NOT_FOUND_CODE);
    auto folder = IniSectionReader::open(m_dir.string());
    // Some systems let a folder be opened and refuse only the read, so the failure may come from
    // either call.
    ASSERT_TRUE(!folder.ok() || !folder->next().ok());
}

} // namespace

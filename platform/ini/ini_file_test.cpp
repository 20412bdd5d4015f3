#include "platform/ini/ini_file.h"

#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::ini::IniFile;

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("ini-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "Snapwell.ini").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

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
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Data", "_Sites_"}));
    EXPECT_EQ(ini.readSection("data"), (std::vector<std::string>{"Proxy", "Title", "Single"}));
    EXPECT_EQ(ini.readSectionValues("Data"),
              (std::vector<std::string>{"Proxy=host:8080", "Title=  quoted  ", "Single=x"}));
    EXPECT_TRUE(ini.sectionExists("_SITES_"));
    EXPECT_TRUE(ini.valueExists("data", "title"));
    EXPECT_FALSE(ini.valueExists("data", "Late"));
}

TEST_F(IniFileTest, NumbersAndMissingFiles) {
    put("[N]\na=42\nb=-7\nc=12abc\nd=\ne=1\nf=0\n");
    const IniFile ini(m_path);
    EXPECT_EQ(ini.readInteger("N", "a", 5), 42);
    EXPECT_EQ(ini.readInteger("N", "b", 5), -7);
    EXPECT_EQ(ini.readInteger("N", "c", 5), 5);
    EXPECT_EQ(ini.readInteger("N", "d", 5), 5);
    EXPECT_EQ(ini.readInteger("N", "zz", 5), 5);
    EXPECT_TRUE(ini.readBool("N", "e", false));
    EXPECT_FALSE(ini.readBool("N", "f", true));
    EXPECT_TRUE(ini.readBool("N", "c", true));

    const IniFile missing((m_dir / "absent.ini").string());
    EXPECT_EQ(missing.readString("A", "b", "fallback"), "fallback");
    EXPECT_TRUE(missing.readSections().empty());
    EXPECT_FALSE(fs::exists(m_dir / "absent.ini"));
}

TEST_F(IniFileTest, WritesKeepEverythingElse) {
    struct Case {
        const char* what;
        std::string before;
        std::function<platform::Status(const IniFile&)> change;
        std::string after;
    };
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
        EXPECT_EQ(target.readString("A", "x", "d"), "d");
        const auto status = target.writeString("A", "x", "1");
        ASSERT_FALSE(status.ok());
        EXPECT_FALSE(status.error().message.empty());
    }
}

TEST_F(IniFileTest, CrashBeforeRenameKeepsTheOldFile) {
    put("[A]\nx=old\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::files::setBeforeRenameHook([](const std::string&) { ::_exit(42); });
        (void)IniFile(m_path).writeString("A", "x", "new");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    EXPECT_EQ(contents(), "[A]\nx=old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2); // and its copy
    ASSERT_TRUE(IniFile(m_path).writeString("A", "x", "later").ok());
    EXPECT_EQ(contents(), "[A]\nx=later\n");
    // The dead writer's copy is gone, and no lock file was left.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        EXPECT_EQ(entry.path().filename(), "Snapwell.ini");
    }
}

TEST_F(IniFileTest, ConcurrentWritersLoseNothing) {
    constexpr int WRITERS = 5;
    constexpr int EACH = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const IniFile ini(m_path);
            for (int i = 0; i < EACH; ++i) {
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
            EXPECT_EQ(ini.readInteger("S" + std::to_string(i % 3), "w" + std::to_string(w) + "_" + std::to_string(i), -1),
                      i);
        }
    }
    EXPECT_EQ(ini.readSections().size(), 3u);
}

TEST_F(IniFileTest, WindowsTextIsReadAsUtf8AndZerosEndValues) {
    put(std::string("[Caf\xE9]\r\nN\xE4me=\x80 5\r\nCut=abc\0def\r\n", 31));
    const IniFile ini(m_path);
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"Caf\xC3\xA9"}));
    EXPECT_EQ(ini.readString("Caf\xC3\xA9", "N\xC3\xA4me", ""), "\xE2\x82\xAC 5");
    EXPECT_EQ(ini.readString("Caf\xC3\xA9", "Cut", ""), "abc");
    EXPECT_EQ(ini.readSectionValues("Caf\xC3\xA9"),
              (std::vector<std::string>{"N\xC3\xA4me=\xE2\x82\xAC 5", "Cut=abc"}));
    // A write leaves the file in UTF-8; UTF-8 files are read as they are.
    ASSERT_TRUE(ini.writeString("Caf\xC3\xA9", "Neu", "\xC3\xBC").ok());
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
    fs::create_symlink(real / "Target.ini", link);
    int rewrites = 0;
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
    platform::files::setBeforeRenameHook({});
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(rewrites, 1);
    EXPECT_TRUE(fs::is_symlink(link));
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
        EXPECT_EQ(text.render(), step.expected) << step.what;
        // Every key reads back from a fresh parse exactly as from the edited text.
        const IniText fresh = IniText::parse(text.render());
        EXPECT_EQ(fresh.sections(), text.sections()) << step.what;
        for (const std::string& section : fresh.sections()) {
            EXPECT_EQ(fresh.entries(section), text.entries(section)) << step.what << " [" << section << "]";
        }
    }
}

} // namespace

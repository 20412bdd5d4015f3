/*
 * Runs the private-folder functions on real folders and reads back the modes and the error texts.
 * Each test works below a folder of its own that SetUp makes and TearDown removes. The umask and
 * the environment belong to the whole process, so tests change them through scope objects that put
 * the old value back even when an ASSERT leaves the test early.
 */
#include "platform/files/private_folder.h"

#include "platform/core/command_line.h"
#include "platform/files/atomic_file.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null value removes the variable for the scope, which is how a test shows the default used
    // when it is not set.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            // Copied at once, because the setenv below may overwrite the text getenv points to.
            m_old = old;
            m_had = true;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // m_had tells a variable that was set but empty from one that was not set, so the second
        // is removed again.
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Sets the process's umask for one scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a folder with one of
    // these does not pass as 0700.
    return st.st_mode & 07777U;
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test name keep runs at the same time out of each other's
        // folders.
        m_root = platform::test::runtimeFolder() /
                 ("private-folder-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_root);
        ::chmod(m_root.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_F(PrivateFolder, NewFoldersAre0700WhateverTheUmask) {
    // Mask 0 would leave a plain mkdir too open. Mask 0777 would leave no rights at all, so that
    // an ordinary user could not make "b" inside "a".
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        const fs::path top = m_root / ("mask-" + std::to_string(mask));
        const fs::path deep = top / "a" / "b";
        {
            ScopedUmask umask(mask);
            ASSERT_TRUE(makePrivateFolder(deep.string()).ok());
            // The parent exists by now, so this makes one folder, "c", through the other function.
            ASSERT_TRUE(makeFolders((top / "c").string()).ok());
        }
        for (const fs::path& made : {top, top / "a", deep, top / "c"}) {
            EXPECT_EQ(modeOf(made), 0700U) << made;
        }
    }
    // An existing folder keeps its mode.
    ::chmod(m_root.c_str(), 0711);
    ASSERT_TRUE(makePrivateFolder(m_root.string()).ok());
    EXPECT_EQ(modeOf(m_root), 0711U);
    ::chmod(m_root.c_str(), 0700);

    const fs::path file = m_root / "a-file";
    std::fclose(std::fopen(file.c_str(), "w"));
    // A path taken by a file cannot become a folder and must give an error.
    EXPECT_FALSE(makePrivateFolder(file.string()).ok());
}

TEST_F(PrivateFolder, CheckSaysWhatIsWrongWithAFolder) {
    const fs::path own = m_root / "own";
    fs::create_directories(own);
    const fs::path file = m_root / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    struct Case {
        const char* name;
        unsigned mode;
        const char* expected; // part of the error, or nullptr for no error
    };
    // The "own" rows share one folder and set its mode first. 0755 passes because others may read;
    // 0770 fails on the group's write bit and 0702 on that of others. The sticky bit in 01777 does
    // not excuse the open write bits.
    const Case cases[] = {
        {"own", 0700, nullptr},
        {"own", 0755, nullptr},
        {"own", 0770, "can be written by other users (mode 0770)"},
        {"own", 0702, "can be written by other users (mode 0702)"},
        {"own", 01777, "can be written by other users (mode 1777)"},
        {"file", 0600, "is not a folder"},
        {"missing", 0, "cannot use the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
        const fs::path path = m_root / c.name;
        // Mode 0 marks the row whose path does not exist, so there is nothing to chmod.
        if (c.mode != 0) {
            ::chmod(path.c_str(), c.mode);
        }
        const Status checked = checkPrivateFolder(path.string());
        if (!c.expected) {
            EXPECT_TRUE(checked.ok()) << checked.error().message;
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_NE(checked.error().message.find(c.expected), std::string::npos) << checked.error().message;
        }
    }

    // A folder of another user: as root one given to nobody, otherwise the root folder.
    fs::path foreign = "/";
    // Root owns "/", so a test run as root needs a folder given away; its mode 0700 leaves the
    // owner as the only fault.
    if (::geteuid() == 0) {
        foreign = m_root / "nobodys";
        fs::create_directories(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ::chmod(foreign.c_str(), 0700);
    }
    const Status checked = checkPrivateFolder(foreign.string());
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().message.find("not to "), std::string::npos) << checked.error().message;
    EXPECT_NE(checked.error().message.find("chown -R"), std::string::npos) << checked.error().message;
}

TEST_F(PrivateFolder, DefaultDataFolderIsTheUsersAndMadePrivate) {
    const std::string xdg = (m_root / "xdg").string();
    const std::string home = (m_root / "home").string();
    struct Case {
        const char* xdgValue;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {xdg.c_str(), xdg + "/pingrel"},
        {nullptr, home + "/.local/share/pingrel"},
        {"relative/folder", home + "/.local/share/pingrel"}, // only an absolute XDG folder counts
    };
    ScopedEnv homeEnv("HOME", home.c_str());
    // With no umask to help, the 0700 below can come only from the code under test.
    ScopedUmask umask(0);
    for (const Case& c : cases) {
        ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdgValue);
        // Asked before dataFolder runs, so the path must be right before the folder is there.
        EXPECT_EQ(platform::cli::defaultDataFolder("pingrel"), c.expected);
        auto folder = dataFolder("", "pingrel");
        ASSERT_TRUE(folder.ok()) << folder.error().message;
        EXPECT_EQ(*folder, c.expected);
        EXPECT_EQ(modeOf(c.expected), 0700U);
    }
}

TEST_F(PrivateFolder, ANamedDataFolderMustExistAndIsNeverMade) {
    const std::string missing = (m_root / "mistyped").string();
    auto result = dataFolder(missing, "pingrel");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the folder " + missing + " does not exist");
    // A mistyped name must not leave a new empty folder behind.
    EXPECT_FALSE(fs::exists(missing));

    const std::string file = (m_root / "a-file").string();
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_FALSE(dataFolder(file, "pingrel").ok());

    auto existing = dataFolder(m_root.string(), "pingrel");
    ASSERT_TRUE(existing.ok());
    EXPECT_EQ(*existing, m_root.string());
}

} // namespace
} // namespace platform::files

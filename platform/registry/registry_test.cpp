/*
 * Runs the registry's public calls against real hive files and checks result codes, the text on
 * file and the behaviour beside other writers. The fixture points REGISTRY_DIR at a temporary
 * folder of the test's own, which the first write creates. Because the cache is keyed by file
 * path, some tests copy a hive to a second folder and switch to it, which forces a fresh parse.
 * Forked children, a second thread and a lock taken by hand play the competing writers, and a hook
 * called before the rename lets tests stop or count rewrites.
 */
#include "platform/registry/registry.h"

#include "platform/files/atomic_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <atomic>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::registry;

// Binary mode keeps the bytes as they are for exact comparison; a file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep runs that go on at the same time out of each
        // other's folders.
        m_dir = fs::temp_directory_path() / ("registry-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process number may have left. The folder is not
        // made again here, so a test that places files itself must create it first.
        fs::remove_all(m_dir);
        useFolder(m_dir);
        ::unsetenv("REGISTRY_READONLY");
    }
    void TearDown() override {
        ::unsetenv("REGISTRY_READONLY");
        // remove_all cannot empty a folder its owner may not write to. This overload throws when
        // the folder is missing, so a test must have created it by now.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_dir);
    }
    // Takes effect with the next registry call, because registryFolder reads the variable each
    // time; hives cached under the old folder keep their own entries.
    static void useFolder(const fs::path& dir) { ::setenv("REGISTRY_DIR", dir.c_str(), 1); }

    // A failure is recorded but does not stop the test. The caller closes the handle.
    HKEY create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    // Runs `body` in a child process and returns its exit status.
    static int inChild(const std::function<int()>& body) {
        // The child leaves through _exit, so it skips TearDown, which would delete the folder the
        // parent is still using, and the destructors of static objects.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit status lies between 0 and 255, so -1 can only mean that the child was ended by a
        // signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path m_dir;
};

TEST_F(RegistryTest, ResultCodes) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Test");
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Test", "Name", "hello").ok());
    // With this subkey the key holds exactly one value and one subkey, so index 1 is the first
    // past the end in both enumeration cases, and deleting the key must be refused.
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Test\\Child", "x", "y").ok());
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    // The handle stays open while its key is deleted through the root, which the last case needs.
    HKEY doomed = create(HKEY_CURRENT_USER, "Software\\Doomed");
    ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Doomed"), ERROR_SUCCESS);

    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
    };
    const BYTE one[] = {1};
    // The calls run later, in the loop, so they see the handles opened above. Most of them would
    // alter the hive if they were wrongly let through, which the checks after the loop would show.
    const Case cases[] = {
        {"open a missing key",
         [&] {
             HKEY k = nullptr;
             return RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Missing", 0, KEY_READ, &k);
         },
         ERROR_FILE_NOT_FOUND},
        {"query a missing value", [&] { return RegQueryValueEx(key, "Nope", nullptr, nullptr, nullptr, nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return RegDeleteValue(key, "Nope"); }, ERROR_FILE_NOT_FOUND},
        {"delete a missing key", [&] { return RegDeleteKey(key, "Nope"); }, ERROR_FILE_NOT_FOUND},
        {"write through a read-only handle", [&] { return RegSetValueEx(readOnly, "v", 0, REG_BINARY, one, 1); },
         ERROR_ACCESS_DENIED},
        {"delete a value through a read-only handle", [&] { return RegDeleteValue(readOnly, "Name"); },
         ERROR_ACCESS_DENIED},
        {"create a subkey through a read-only handle",
         [&] {
             HKEY k = nullptr;
             return RegCreateKeyEx(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
         },
         ERROR_ACCESS_DENIED},
        {"delete a key that has subkeys", [&] { return RegDeleteKey(HKEY_CURRENT_USER, "Software\\Test"); },
         ERROR_ACCESS_DENIED},
        {"close a handle twice",
         [&] {
             // A handle of its own, so that closing it twice does not take away the one the other
             // cases share.
             HKEY k = create(HKEY_CURRENT_USER, "Software");
             RegCloseKey(k);
             return RegCloseKey(k);
         },
         ERROR_INVALID_HANDLE},
        {"a handle never opened", [&] { return RegDeleteValue(reinterpret_cast<HKEY>(std::uintptr_t{12}), "x"); },
         ERROR_INVALID_HANDLE},
        {"the performance root", [&] { return RegDeleteValue(HKEY_PERFORMANCE_DATA, "x"); }, ERROR_INVALID_HANDLE},
        {"no place for the handle", [&] { return RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"empty name for RegDeleteKey", [&] { return RegDeleteKey(key, ""); }, ERROR_INVALID_PARAMETER},
        {"path with a leading backslash",
         [&] {
             HKEY k = nullptr;
             return RegOpenKeyEx(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &k);
         },
         ERROR_INVALID_PARAMETER},
        {"path with an empty part",
         [&] {
             HKEY k = nullptr;
             // The literal stands for a, two backslashes and b, so the part between the
             // backslashes is empty.
             return RegCreateKeyEx(HKEY_CURRENT_USER, "a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"key name over 255 characters",
         [&] {
             HKEY k = nullptr;
             // 256 characters is the shortest name that breaks the limit of 255.
             const std::string name(256, 'k');
             return RegCreateKeyEx(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"value name with a line break", [&] { return RegSetValueEx(key, "a\nb", 0, REG_BINARY, one, 1); },
         ERROR_INVALID_PARAMETER},
        {"data buffer without size",
         [&] {
             BYTE b[4];
             return RegQueryValueEx(key, "Name", nullptr, nullptr, b, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"enumerate values past the end",
         [&] {
             char name[32];
             DWORD size = sizeof name;
             return RegEnumValue(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr);
         },
         ERROR_NO_MORE_ITEMS},
        {"enumerate keys past the end",
         [&] {
             char name[32];
             return RegEnumKey(key, 1, name, sizeof name);
         },
         ERROR_NO_MORE_ITEMS},
        {"a handle whose key was deleted", [&] { return RegSetValueEx(doomed, "v", 0, REG_BINARY, one, 1); },
         ERROR_KEY_DELETED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    // The failed calls changed nothing.
    auto names = values(HKEY_CURRENT_USER, "Software\\Test");
    ASSERT_TRUE(names.ok());
    // Only "Name" may be left: the refused calls tried to add "v" and a name with a line break,
    // and to delete "Name".
    ASSERT_EQ(names->size(), 1u);
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Test", "Name").valueOr(""), "hello");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
    // A predefined root was never opened, yet closing it counts as success.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SmallBuffersGiveMoreDataWithTheNeededSize) {
    HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Sizes");
    // Twelve characters plus the terminating zero are stored, which is where the 13 below comes
    // from.
    const std::string text = "twelve chars";
    ASSERT_EQ(RegSetValueEx(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    create(key, "AVeryLongSubkeyName");

    // Size-only query: no buffer, the size comes back with success.
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 13u);

    char small[4];
    // The size goes in as the buffer's capacity, 4, and must come back as the 13 bytes needed.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 13u);

    // `size` still holds 13 from the failed call and now serves as the capacity, the usual way to
    // retry. The lower-case name also checks that lookup ignores case.
    std::string exact(13, '?');
    ASSERT_EQ(RegQueryValueEx(key, "text", nullptr, nullptr, reinterpret_cast<BYTE*>(exact.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(exact, text + '\0');

    char name[8];
    DWORD nameSize = sizeof name;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 20u); // 19 characters and the zero

    BYTE data[4];
    DWORD dataSize = sizeof data;
    // The call before overwrote the size with 20, so it is set back to 8. "Text" fits into that
    // with its zero, which leaves the data buffer of 4 bytes as the one that is too small.
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 13u);

    DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxName,
                              &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    // The longest names are counted without a terminating zero, 19 and 4, while the longest data
    // counts its stored bytes, zero included.
    EXPECT_EQ(maxSubKey, 19u);
    EXPECT_EQ(valueCount, 1u);
    EXPECT_EQ(maxName, 4u);
    EXPECT_EQ(maxData, 13u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, OrderAndCaseOfNames) {
    HKEY key = create(HKEY_CURRENT_USER, "Software\\Order");
    for (const char* name : {"Zeta", "alpha", "Mid"}) {
        ASSERT_TRUE(writeString(key, "", name, name).ok());
    }
    // Values keep their creation order but subkeys are sorted by lower-case name: b, C, A must
    // come back as A, b, C, whereas plain byte order would give A, C, b.
    for (const char* name : {"b", "C", "A"}) {
        create(key, name);
    }
    // Rewriting through another case keeps the stored name and place.
    ASSERT_TRUE(writeString(key, "", "ALPHA", "changed").ok());

    // A fresh read of the file, as another process would make it.
    const fs::path copy = m_dir / "copy";
    fs::create_directories(copy);
    fs::copy_file(m_dir / "user.reg", copy / "user.reg");
    // The copy's path is not in the cache, so its file is parsed. The handle opened before goes on
    // working, since it names a root and a path and not a file.
    useFolder(copy);

    std::vector<std::string> valueNames;
    char name[64];
    for (DWORD i = 0;; ++i) {
        // Set again on each turn, because the call replaces the capacity with the length of the
        // name, without its zero.
        DWORD size = sizeof name;
        const LONG rc = RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(size, std::string(name).size());
        valueNames.push_back(name);
    }
    EXPECT_EQ(valueNames, (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "SOFTWARE\\ORDER", "alpha").valueOr(""), "changed");
    EXPECT_EQ(subKeyNames(HKEY_CURRENT_USER, "software\\order").valueOr({}),
              (std::vector<std::string>{"A", "b", "C"}));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveTheFile) {
    // Lengths are given explicitly so that zeros inside and at the end are part of the data:
    // "a\0bc\0\0" is 6 bytes. The entry without a final zero must come back without one as well.
    const std::vector<Value> stored = {
        {"", REG_SZ, std::string("default\0", 8)},
        {"quote\"and\\slash", REG_SZ, std::string("C:\\dir \"x\"\0", 11)},
        {"lines", REG_SZ, std::string("one\r\ntwo\0", 9)},
        {"expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
        {"number", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"bytes", REG_BINARY, std::string("\x00\xff\x10\x00", 4)},
        {"long", REG_BINARY, std::string(300, '\xab')},
        {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"none", REG_NONE, std::string()},
        {"unterminated", REG_SZ, std::string("abc")},
    };
    for (const auto& value : stored) {
        ASSERT_TRUE(writeValue(HKEY_CURRENT_USER, "Software\\Types", value).ok()) << value.name;
    }
    const fs::path copy = m_dir / "copy";
    fs::create_directories(copy);
    fs::copy_file(m_dir / "user.reg", copy / "user.reg");
    useFolder(copy);
    auto read = values(HKEY_CURRENT_USER, "Software\\Types");
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(stored[i].name);
        EXPECT_EQ((*read)[i].name, stored[i].name);
        EXPECT_EQ((*read)[i].type, stored[i].type);
        // Compares whole byte strings, so a zero that was added or dropped on the way through the
        // file would show.
        EXPECT_EQ((*read)[i].data, stored[i].data);
    }
    // The bytes 78 56 34 12 are stored lowest first and therefore read as 0x12345678.
    EXPECT_EQ(readDword(HKEY_CURRENT_USER, "Software\\Types", "number").valueOr(0), 0x12345678u);
    // The text comes back without its final zero, and %HOME% is left unexpanded.
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Types", "expand").valueOr(""), "%HOME%\\x");
    // The value has the four bytes of a number, so it is its type that gets refused, not its size.
    EXPECT_EQ(readDword(HKEY_CURRENT_USER, "Software\\Types", "bytes").error().code, ERROR_INVALID_PARAMETER);

    const std::string text = slurp(m_dir / "user.reg");
    // A search backwards from position 0 can only match at the start, so this checks that the file
    // begins with the header.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // Quotes and backslashes are escaped with a backslash in names and in data alike.
    EXPECT_NE(text.find("\"quote\\\"and\\\\slash\"=\"C:\\\\dir \\\"x\\\"\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"number\"=dword:12345678\n"), std::string::npos);
    // REG_EXPAND_SZ is type 2; it is written as hex bytes with the type in brackets, because a
    // plain quoted string means REG_SZ.
    EXPECT_NE(text.find("\"expand\"=hex(2):"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "user.reg").c_str(), &st), 0);
    // Only the owner may read or write the hive; the mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, ReadOnlyMachineHiveRefusesWrites) {
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, "Software\\Shared", "v", "machine").ok());
    struct Setup {
        const char* what;
        std::function<void()> apply;
    };
    // Two separate ways to make a hive read-only. The variable lists the root second and in lower
    // case, so splitting and case are covered too. The file mode works even when the tests run as
    // root, because hiveReadOnly looks at the owner's write bit itself.
    const Setup setups[] = {
        {"environment", [] { ::setenv("REGISTRY_READONLY", "HKEY_CLASSES_ROOT,hkey_local_machine", 1); }},
        {"file mode", [this] { fs::permissions(m_dir / "machine.reg", fs::perms::owner_read); }},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.what);
        setup.apply();
        const std::string before = slurp(m_dir / "machine.reg");
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_ACCESS_DENIED);
        const BYTE one[] = {1};
        // A predefined root has full rights, so this refusal comes from the hive and not from the
        // handle.
        EXPECT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, "x", 0, REG_BINARY, one, 1), ERROR_ACCESS_DENIED);
        const auto status = writeString(HKEY_LOCAL_MACHINE, "Software\\Shared", "v", "changed");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ERROR_ACCESS_DENIED);
        // Reading still works, and so does the user's hive.
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, "Software\\Shared", "v").valueOr(""), "machine");
        // The mode of machine.reg and the name in the variable concern one root only; the folder
        // itself stays writable.
        EXPECT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Shared", "v", "user").ok());
        EXPECT_EQ(slurp(m_dir / "machine.reg"), before);
        ::unsetenv("REGISTRY_READONLY");
        // Both ways are undone after each round, whichever was used, so neither can hide a failure
        // of the other.
        fs::permissions(m_dir / "machine.reg", fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(RegistryTest, CorruptFileIsRefusedAndKept) {
    struct Case {
        const char* what;
        std::string contents;
    };
    // buildTree itself turns down the sections of another root and the deletions, which are valid
    // in an import but have no place in a hive; the other cases break the syntax.
    const Case cases[] = {
        {"no header", "[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=\"b\"\n"},
        {"bad hex", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=hex:zz\n"},
        {"open quote", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=\"b\n"},
        {"another root", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n"},
        {"a deletion", "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software]\n"},
        {"value before key", "REGEDIT4\n\"a\"=\"b\"\n"},
    };
    // Nothing has been written through the registry yet, so the folder does not exist.
    fs::create_directories(m_dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block closes the stream, which puts the contents on file before the
            // registry reads them.
            std::ofstream out(m_dir / "machine.reg", std::ios::binary | std::ios::trunc);
            out << c.contents;
        }
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_BADDB);
        // The write has to fail while loading. Starting from an empty tree instead would replace
        // the damaged file and lose what could still be saved by hand.
        const auto status = writeString(HKEY_LOCAL_MACHINE, "Software", "a", "c");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, ERROR_BADDB);
        // The message must name the file, so that a user knows which one to repair.
        EXPECT_NE(status.error().message.find("machine.reg"), std::string::npos) << status.error().message;
        EXPECT_EQ(slurp(m_dir / "machine.reg"), c.contents);
    }
}

TEST_F(RegistryTest, CrashBeforeRenameKeepsTheOldFile) {
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Crash", "v", "old").ok());
    const std::string before = slurp(m_dir / "user.reg");
    const int status = inChild([] {
        // The hook is set in the child's memory only. It ends the process when the new copy is
        // written but not yet renamed over user.reg.
        platform::files::setBeforeRenameHook([](const std::string&) { ::_exit(42); });
        (void)writeString(HKEY_CURRENT_USER, "Software\\Crash", "v", "new");
        return 0;
    });
    // 42 proves that the hook was reached; 0 would mean that the write ran to its end.
    EXPECT_EQ(status, 42);
    EXPECT_EQ(slurp(m_dir / "user.reg"), before);
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Crash", "v").valueOr(""), "old");
    // The lock died with the child: the next write goes through and removes the child's leftover copy.
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Crash", "v", "later").ok());
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Crash", "v").valueOr(""), "later");
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        EXPECT_EQ(entry.path().filename(), "user.reg"); // no temporary copy, no lock file
    }
}

// Six processes add 30 values each to one key. A writer that changed its cached tree without
// reading the file again under the lock would wipe out what the others had added, and some of the
// 180 values would be missing.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int WRITERS = 6;
    constexpr int EACH = 30;
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Busy", "start", "0").ok());
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            HKEY key = nullptr;
            if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Busy", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
                ::_exit(1);
            }
            for (int i = 0; i < EACH; ++i) {
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                // Differs for each pair, as EACH is below 1000: writer 5 ends with 5029. A value
                // stored under the wrong name would therefore be noticed.
                const DWORD number = static_cast<DWORD>(w * 1000 + i);
                if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4) !=
                    ERROR_SUCCESS) {
                    ::_exit(2);
                }
            }
            ::_exit(0);
        }
        // Only the parent gets here, since a child leaves through _exit inside the block above.
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < WRITERS; ++w) {
        for (int i = 0; i < EACH; ++i) {
            const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            // The parent's cached tree predates the children's writes; the changed stamp makes
            // loadHive parse the file again.
            auto number = readDword(HKEY_CURRENT_USER, "Software\\Busy", name);
            ASSERT_TRUE(number.ok()) << name;
            EXPECT_EQ(*number, static_cast<DWORD>(w * 1000 + i));
        }
    }
}

TEST_F(RegistryTest, EnumerationDuringWritesIsConsistent) {
    constexpr int COUNT = 150;
    // Written before the fork, so the key exists when the reader opens it.
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Growing", "v0", "0").ok());
    const pid_t writer = ::fork();
    if (writer == 0) {
        for (int i = 1; i < COUNT; ++i) {
            if (!writeString(HKEY_CURRENT_USER, "Software\\Growing", "v" + std::to_string(i), std::to_string(i)).ok()) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Growing", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::size_t seen = 0;
    while (seen < static_cast<std::size_t>(COUNT)) {
        // One snapshot: always a prefix of the writer's sequence, with matching data.
        auto list = values(HKEY_CURRENT_USER, "Software\\Growing");
        ASSERT_TRUE(list.ok()) << list.error().message;
        // The list may grow between two reads but must not shrink, which would mean an older
        // version had come back.
        ASSERT_GE(list->size(), seen);
        for (std::size_t i = 0; i < list->size(); ++i) {
            // Values keep their creation order, so position i must hold the name and text of step
            // i; a mixture of two versions would break this.
            ASSERT_EQ((*list)[i].name, "v" + std::to_string(i));
            ASSERT_EQ((*list)[i].data, std::to_string(i) + '\0');
        }
        seen = list->size();
        // Index by index through the handle: every call succeeds until the end.
        for (DWORD i = 0;; ++i) {
            char name[32];
            DWORD nameSize = sizeof name;
            char data[32];
            DWORD dataSize = sizeof data;
            // The file may be replaced between two calls. The writer only appends, so index i
            // still means the same value, and the end simply moves further away.
            const LONG rc =
                RegEnumValue(key, i, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &dataSize);
            if (rc == ERROR_NO_MORE_ITEMS) {
                break;
            }
            ASSERT_EQ(rc, ERROR_SUCCESS);
            ASSERT_EQ(std::string(name), "v" + std::to_string(i));
            ASSERT_EQ(std::string(data), std::to_string(i));
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteTreeRemovesEveryLevel) {
    // Gives {1} two branches, one of them two levels deep, and a sibling {2} that must survive.
    ASSERT_TRUE(writeString(HKEY_CLASSES_ROOT, "CLSID\\{1}\\InprocServer32", "", "lib.so").ok());
    ASSERT_TRUE(writeDword(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Deep\\Deeper", "n", 3).ok());
    ASSERT_TRUE(writeString(HKEY_CLASSES_ROOT, "CLSID\\{2}", "", "other").ok());
    // RegDeleteKey refuses a key with subkeys; only deleteTree removes the levels below.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{1}"), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(deleteTree(HKEY_CLASSES_ROOT, "clsid\\{1}").ok());
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\{1}"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, "CLSID\\{2}"));
    // Deleting a second time reports a missing key rather than success.
    EXPECT_EQ(deleteTree(HKEY_CLASSES_ROOT, "CLSID\\{1}").error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readString(HKEY_CLASSES_ROOT, "CLSID\\{1}", "").error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::exists(m_dir / "classes.reg"));
}

// Holds the registry folder's lock the way a writer in another process does.
class ForeignWriter final {
public:
    // flock belongs to the open file description, so a folder opened separately conflicts with the
    // registry's own lock even within one process. No second process is needed.
    explicit ForeignWriter(const fs::path& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
    }
    ~ForeignWriter() { release(); }
    // Closing the only descriptor drops the lock. The -1 makes a second call, such as the one from
    // the destructor, do nothing.
    void release() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

TEST_F(RegistryTest, AStuckWriterElsewhereNeitherBlocksReadersNorWritersForever) {
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Stuck", "v", "before").ok());
    ForeignWriter stuck(m_dir);

    // A writer of this process waits for it (with a long limit) ...
    const auto waitsBefore = platform::files::lockWaitsBegun();
    std::thread writer(
        [&] { EXPECT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Stuck", "v", "after").ok()); });
    // The deadline turns a writer that never starts waiting into a failed check instead of an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The counter rises once a wait for the lock has begun. Polling it makes sure that the reads
    // below happen while the writer is really stuck.
    while (platform::files::lockWaitsBegun() == waitsBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(platform::files::lockWaitsBegun(), waitsBefore) << "the writer waits for the lock";
    // ... while readers go on.
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Stuck", "v").valueOr(""), "before");
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\Stuck"));
    // Must come before the join, as the writer can only finish once the lock is free.
    stuck.release();
    writer.join();
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Stuck", "v").valueOr(""), "after");

    // A wait past the limit fails with a clear error and changes nothing.
    const auto limit = platform::files::lockWaitLimit();
    // A short limit keeps the test quick; the writer above ran with the normal one.
    platform::files::setLockWaitLimit(std::chrono::milliseconds(100));
    ForeignWriter again(m_dir);
    auto refused = writeString(HKEY_CURRENT_USER, "Software\\Stuck", "v", "never");
    // Restored before the checks, because a failing ASSERT leaves the test at once and later tests
    // would inherit the short limit.
    platform::files::setLockWaitLimit(limit);
    ASSERT_FALSE(refused.ok());
    // lockFolder reports a lock it could not get as ERROR_CANTWRITE.
    EXPECT_EQ(refused.error().code, ERROR_CANTWRITE);
    EXPECT_EQ(refused.error().domain, platform::ErrorDomain::Win32);
    EXPECT_NE(refused.error().message.find("locked"), std::string::npos) << refused.error().message;
    // `again` still holds the lock here, so this also shows that reading does not need it.
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Stuck", "v").valueOr(""), "after");
}

TEST_F(RegistryTest, ABatchWritesEachHiveOnce) {
    int rewrites = 0;
    // Counts the replacements of user.reg by the name of the temporary copy, which contains the
    // hive's file name.
    platform::files::setBeforeRenameHook([&](const std::string& temp) {
        rewrites += temp.find("user.reg") != std::string::npos ? 1 : 0;
    });
    {
        WriteBatch batch;
        for (int row = 0; row < 1000; ++row) {
            const std::string key = "Software\\Rows\\Row" + std::to_string(row);
            for (int column = 0; column < 20; ++column) {
                // Makes 20,000 values in 1,000 keys. The number is row * 100 + column, so row 999
                // with column 19 holds 99919.
                ASSERT_TRUE(writeDword(HKEY_CURRENT_USER, key, "C" + std::to_string(column),
                                       static_cast<DWORD>(row * 100 + column))
                                .ok());
            }
        }
        // This thread reads its own changes before they are written.
        EXPECT_EQ(readDword(HKEY_CURRENT_USER, "Software\\Rows\\Row999", "c19").valueOr(0), 99919u);
        // Nothing may reach the file while the batch is open, although the read above already sees
        // the changes.
        EXPECT_EQ(rewrites, 0);
        // Committing by hand shows the result; the destructor that follows finds the batch done
        // and writes nothing more.
        EXPECT_TRUE(batch.commit().ok());
    }
    // The hook refers to the local counter, so it must be gone before the test returns.
    platform::files::setBeforeRenameHook({});
    EXPECT_EQ(rewrites, 1);
    // Another process reads every value from the file.
    EXPECT_EQ(inChild([] {
                  // Takes ten rows, 0, 111 and so on up to 999; row 111 must hold 11107 in C7.
                  // Exit status 1 means a wrong or missing value, 2 a wrong number of rows.
                  for (int row = 0; row < 1000; row += 111) {
                      auto v = readDword(HKEY_CURRENT_USER, "Software\\Rows\\Row" + std::to_string(row), "C7");
                      if (!v.ok() || *v != static_cast<DWORD>(row * 100 + 7)) {
                          return 1;
                      }
                  }
                  return subKeyNames(HKEY_CURRENT_USER, "Software\\Rows").valueOr({}).size() == 1000 ? 0 : 2;
              }),
              0);
}

TEST_F(RegistryTest, WritesGoThroughASymlinkedHive) {
    // Lies beside the test's folder, not inside it, so TearDown does not remove it and the test
    // does so itself.
    const fs::path elsewhere = m_dir.string() + "-real";
    fs::create_directories(elsewhere);
    fs::create_directories(m_dir);
    {
        // The unnamed stream is closed at the end of the statement, so the text is on file before
        // the registry looks at it.
        std::ofstream(elsewhere / "user.reg") << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Linked]\n\"a\"=\"1\"\n";
    }
    fs::create_symlink(elsewhere / "user.reg", m_dir / "user.reg");
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\Linked", "b", "2").ok());
    // A rename onto the link would put an ordinary file in its place and leave the real hive out
    // of date; the file it points to has to be replaced.
    EXPECT_TRUE(fs::is_symlink(m_dir / "user.reg"));
    const std::string real = slurp(elsewhere / "user.reg");
    // The older value must still be there beside the new one, which shows that the hive was read
    // through the link before it was rewritten.
    EXPECT_NE(real.find("\"a\"=\"1\""), std::string::npos);
    EXPECT_NE(real.find("\"b\"=\"2\""), std::string::npos);
    fs::remove_all(elsewhere);
}

TEST_F(RegistryTest, NonAsciiNamesAndValuesStayUtf8) {
    const std::string name = "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC";  // Grüß€
    const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"; // café 日本
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, "Software\\" + name, name, text).ok());
    // Name and text stand in the file as plain UTF-8 bytes between quotes, not as hex.
    EXPECT_NE(slurp(m_dir / "user.reg").find(name + "\"=\"" + text + "\""), std::string::npos);
    EXPECT_EQ(inChild([&] { return readString(HKEY_CURRENT_USER, "Software\\" + name, name).valueOr("") == text ? 0 : 1; }),
              0);
}

} // namespace

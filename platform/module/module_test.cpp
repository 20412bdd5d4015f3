/*
 * Exercises the module layer against real files: a small shared object named by MODULE_TEST_LIB,
 * junk and link files made in the temporary folder, and the running test program itself. The
 * loading tests go from load() through symbol() and the name look-ups to unload(), and check the
 * error numbers of refused paths. The trust test builds one folder holding a copy of the library,
 * then changes permission bits step by step, so its steps depend on their order and each must put
 * back the mode the next one expects.
 */
#include "platform/module/module.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace platform::module;

namespace {

TEST(ModuleLoad, LoadsByAbsolutePathAndFindsSymbols) {
    auto module = load(MODULE_TEST_LIB);
    ASSERT_TRUE(module) << module.error().message;
    auto answer = reinterpret_cast<int (*)()>(symbol(*module, "moduleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(symbol(*module, "noSuchFunction"), nullptr);
    // The default mapping is the file itself, so fileName() hands back the loader's own name
    // without resolving links.
    EXPECT_EQ(fileName(*module), fs::canonical(MODULE_TEST_LIB).string());
    EXPECT_EQ(fileNameOfAddress(reinterpret_cast<void*>(answer)), fs::canonical(MODULE_TEST_LIB).string());
    EXPECT_TRUE(unload(*module));
}

// Code 87 comes from load()'s own check that the path starts with '/', before the loader is asked;
// 126 means dlopen itself failed.
TEST(ModuleLoad, RefusesRelativePathsAndReportsLoaderErrors) {
    struct Case {
        std::string path;
        long code;
    } cases[] = {
        {"relative.so", 87},
        {"", 87},
        {"/nonexistent/folder/module.qvx", 126},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto module = load(c.path);
        ASSERT_FALSE(module);
        EXPECT_EQ(module.error().code, c.code);
        EXPECT_FALSE(module.error().message.empty());
    }
    // A file that is no shared object: the loader's reason comes back.
    fs::path junk = fs::temp_directory_path() / "platform_module_junk.so";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before load() opens it.
    std::ofstream(junk) << "not a module";
    auto module = load(junk.string());
    ASSERT_FALSE(module);
    EXPECT_NE(module.error().message.find("platform_module_junk.so"), std::string::npos);
    fs::remove(junk);
}

TEST(ModuleLoad, ProgramFileNameIsThisTest) {
    EXPECT_EQ(fs::path(programFileName()).filename(), "platform_module_test");
    EXPECT_EQ(fileName(nullptr), programFileName());
}

TEST(ModuleTrust, RefusesWritableOrForeignFilesAndFolders) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    fs::path folder = fs::temp_directory_path() / ("platform_module_trust_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::path file = folder / "x.qvx";
    fs::copy_file(MODULE_TEST_LIB, file, fs::copy_options::overwrite_existing);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    // The starting point must pass, or the refusals below would prove nothing about the added
    // bits.
    EXPECT_TRUE(checkTrusted(file.string()));
    EXPECT_TRUE(load(file.string(), Unloading::Allowed, Trust::OwnerOnly));

    struct Case {
        const char* name;
        fs::path target;
        fs::perms added;
    } cases[] = {
        {"group-writable module", file, fs::perms::group_write},
        {"world-writable module", file, fs::perms::others_write},
        {"world-writable folder", folder, fs::perms::others_write},
        {"group-writable folder", folder, fs::perms::group_write},
    };
    // Each case adds a single write bit to a trusted state and removes it again, so a refusal can
    // only come from that bit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(c.target, c.added, fs::perm_options::add);
        platform::Status trusted = checkTrusted(file.string());
        EXPECT_FALSE(trusted);
        if (!trusted) {
            // This wording belongs to the write-permission refusal; a wrong owner is reported as
            // "belongs to another user", which does not match.
            EXPECT_NE(trusted.error().message.find("other users"), std::string::npos) << trusted.error().message;
        }
        EXPECT_FALSE(load(file.string(), Unloading::Allowed, Trust::OwnerOnly));
        fs::permissions(c.target, c.added, fs::perm_options::remove);
    }
    // A sticky folder others may write (as /tmp) is no danger to the files of its owner.
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    EXPECT_TRUE(checkTrusted(file.string()));
    fs::permissions(folder, fs::perms::owner_all);

    // A link from a trusted folder to a module in an untrusted one is judged by where it points.
    fs::path open = folder / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    fs::copy_file(file, open / "y.qvx");
    fs::create_symlink(open / "y.qvx", folder / "y.qvx");
    // The link's own folder is 0700 and passes; the refusal comes from the resolved folder "open",
    // which is 0777 without the sticky bit.
    EXPECT_FALSE(checkTrusted((folder / "y.qvx").string()));
    fs::remove_all(folder);
}

} // namespace

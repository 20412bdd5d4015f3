#include "platform/files/open_folder.h"

#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path root = platform::test::runtimeFolder() / ("open-folder-" + std::to_string(::getpid()));
    Scratch() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Scratch() { fs::remove_all(root); }
};

TEST(OpenFolder, RefusesALinkOrAFileAsTheFolder) {
    Scratch scratch;
    fs::create_directories(scratch.root / "real");
    fs::create_directory_symlink(scratch.root / "real", scratch.root / "link");
    std::ofstream(scratch.root / "file") << "x";
    EXPECT_TRUE(OpenFolder::open(scratch.root / "real").ok());
    EXPECT_TRUE(OpenFolder::open(scratch.root / "link" / ".").ok()); // links before the last part are followed
    for (const char* refused : {"link", "file", "missing"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(OpenFolder::open(scratch.root / refused).ok());
    }
}

// The path swapped for a link after the folder was opened: files still go into the folder that
// was opened, none into the link's target, and the swap is seen.
TEST(OpenFolder, FilesGoIntoTheOpenedFolderWhateverItsPathBecomes) {
    Scratch scratch;
    const fs::path pictures = scratch.root / "pictures";
    const fs::path elsewhere = scratch.root / "elsewhere";
    fs::create_directories(pictures);
    fs::create_directories(elsewhere);
    auto folder = OpenFolder::open(pictures);
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder->stillAtPath());
    fs::rename(pictures, scratch.root / "moved");
    fs::create_directory_symlink(elsewhere, pictures);
    EXPECT_FALSE(folder->stillAtPath());

    auto made = folder->createUnique(".partial-", 0644);
    ASSERT_TRUE(made.ok());
    ASSERT_EQ(::write(made->fd, "pic", 3), 3);
    ::close(made->fd);
    EXPECT_EQ(made->name.rfind(".partial-", 0), 0u);
    EXPECT_EQ(made->name.size(), std::string(".partial-").size() + 6);
    EXPECT_EQ(folder->link(made->name, "a.jpg"), 0);
    EXPECT_EQ(folder->link(made->name, "a.jpg"), EEXIST); // never over a taken name
    const int reading = folder->openForReading("a.jpg");
    ASSERT_GE(reading, 0);
    char bytes[4] = {};
    EXPECT_EQ(::read(reading, bytes, sizeof bytes), 3);
    ::close(reading);
    folder->remove(made->name);

    // A file moved in by its path lands in the opened folder too; a link is not moved.
    std::ofstream(scratch.root / "decoded") << "picture";
    fs::create_symlink(scratch.root / "decoded", scratch.root / "decoded-link");
    EXPECT_FALSE(folder->moveInUnique(scratch.root / "decoded-link", ".partial-").ok());
    EXPECT_FALSE(folder->moveInUnique(scratch.root / "missing", ".partial-").ok());
    auto moved = folder->moveInUnique(scratch.root / "decoded", ".partial-");
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->rfind(".partial-", 0), 0u);
    EXPECT_FALSE(fs::exists(scratch.root / "decoded"));
    EXPECT_EQ(folder->link(*moved, "b.jpg"), 0);
    folder->remove(*moved);
    std::string text;
    std::ifstream(scratch.root / "moved" / "b.jpg") >> text;
    EXPECT_EQ(text, "picture");

    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::exists(scratch.root / "moved" / "a.jpg"));
    EXPECT_FALSE(fs::exists(scratch.root / "moved" / made->name));
}

} // namespace
} // namespace platform::files

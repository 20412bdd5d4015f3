/*
 * Drives moveFileNoReplace and moveToTrash against real files, then checks contents, inode numbers
 * and folder layout. The fixture gives each test a scratch folder with subfolders a and b and
 * points XDG_DATA_HOME into it, so files trashed from there stay out of the user's own trash. An
 * unchanged inode number proves a rename; the test across file systems looks at sizes and contents
 * instead, and needs /dev/shm to be another device than the scratch folder.
 */
#include "platform/files/file_moves.h"

#include "platform/core/test_requirement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::files;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a link would give its own inode and not its target's; 0 stands for a path that
// could not be read.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Follows links, unlike inodeOf, because what counts is the file system on which files under the
// path end up.
dev_t deviceOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

class FileMovesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time apart; the remove_all after it
        // clears what a killed run with the same id may have left.
        m_dir = fs::temp_directory_path() / ("file-moves-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "a");
        fs::create_directories(m_dir / "b");
        const char* old = std::getenv("XDG_DATA_HOME");
        // The value is copied because setenv may invalidate the pointer from getenv. Unset and
        // empty both become an empty string here, and TearDown unsets the variable for either.
        m_oldDataHome = old != nullptr ? old : "";
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }
    void TearDown() override {
        if (m_oldDataHome.empty()) {
            ::unsetenv("XDG_DATA_HOME");
        } else {
            ::setenv("XDG_DATA_HOME", m_oldDataHome.c_str(), 1);
        }
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
    std::string m_oldDataHome;
};

TEST_F(FileMovesTest, MoveNeverReplacesAnExistingFile) {
    writeAll(m_dir / "a/p.jpg", "new picture");
    writeAll(m_dir / "b/p.jpg", "older picture");
    auto refused = moveFileNoReplace((m_dir / "a/p.jpg").string(), (m_dir / "b/p.jpg").string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ERROR_ALREADY_EXISTS_CODE);
    EXPECT_EQ(readAll(m_dir / "a/p.jpg"), "new picture");
    EXPECT_EQ(readAll(m_dir / "b/p.jpg"), "older picture");

    // Taken before the move, since the old path is gone afterwards.
    const ino_t inode = inodeOf(m_dir / "a/p.jpg");
    ASSERT_TRUE(moveFileNoReplace((m_dir / "a/p.jpg").string(), (m_dir / "b/q.jpg").string()).ok());
    EXPECT_FALSE(fs::exists(m_dir / "a/p.jpg"));
    EXPECT_EQ(readAll(m_dir / "b/q.jpg"), "new picture");
    EXPECT_EQ(inodeOf(m_dir / "b/q.jpg"), inode) << "a move within one file system is a rename";

    // A missing source must fail without leaving an empty file at the destination.
    EXPECT_FALSE(moveFileNoReplace((m_dir / "a/gone.jpg").string(), (m_dir / "b/gone.jpg").string()).ok());
    EXPECT_FALSE(fs::exists(m_dir / "b/gone.jpg"));
}

TEST_F(FileMovesTest, TrashKeepsTheFileAndSaysWhereItCameFrom) {
    // The space and the percent sign must be escaped in the Path line (%20 and %25), while the
    // file in the trash keeps its plain name.
    const fs::path original = m_dir / "a/sun set%.jpg";
    writeAll(original, "first");
    const ino_t inode = inodeOf(original);
    auto trashed = moveToTrash(original.string());
    ASSERT_TRUE(trashed.ok()) << trashed.error().message;
    const fs::path trash = m_dir / "data/Trash";
    EXPECT_EQ(fs::path(*trashed), trash / "files/sun set%.jpg");
    EXPECT_FALSE(fs::exists(original));
    EXPECT_EQ(inodeOf(*trashed), inode) << "the file itself is moved, never unlinked and copied";
    const std::string info = readAll(trash / "info/sun set%.jpg.trashinfo");
    // rfind with position 0 can match only at the very start, so this checks a prefix.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (m_dir / "a").string() + "/sun%20set%25.jpg\nDeletionDate=", 0), 0u)
        << info;
    // 13 characters of "DeletionDate=", 19 of the time and one newline: the entry must end right
    // there.
    EXPECT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1) << "YYYY-MM-DDThh:mm:ss";

    // A second file of the same name gets an entry of its own; the first stays.
    writeAll(original, "second");
    auto again = moveToTrash(original.string());
    ASSERT_TRUE(again.ok());
    // The number goes after the whole name, extension included.
    EXPECT_EQ(fs::path(*again), trash / "files/sun set%.jpg.2");
    EXPECT_EQ(readAll(trash / "files/sun set%.jpg"), "first");
    EXPECT_EQ(readAll(*again), "second");
    EXPECT_TRUE(fs::exists(trash / "info/sun set%.jpg.2.trashinfo"));

    EXPECT_FALSE(moveToTrash((m_dir / "a/missing.jpg").string()).ok());
}

// A memory file system stands in for a second disk.
TEST_F(FileMovesTest, AcrossFileSystemsTheFileIsCopiedThenRemoved) {
    const fs::path other = fs::path("/dev/shm") / ("file-moves-" + std::to_string(::getpid()));
    SUITE_REQUIRE(fs::is_directory("/dev/shm") && deviceOf("/dev/shm") != deviceOf(m_dir),
                  "a memory file system at /dev/shm, apart from " << m_dir);
    fs::create_directories(other);
    // 3 << 20 is 3145728 bytes, so the size check below would notice a copy that stopped early.
    writeAll(m_dir / "a/p.jpg", std::string(3 << 20, 'x'));
    ASSERT_TRUE(moveFileNoReplace((m_dir / "a/p.jpg").string(), (other / "p.jpg").string()).ok());
    EXPECT_FALSE(fs::exists(m_dir / "a/p.jpg"));
    EXPECT_EQ(fs::file_size(other / "p.jpg"), 3u << 20);

    // The destination still holds the large file, so a refusal must leave both sides as they were,
    // also where a rename is impossible.
    writeAll(m_dir / "a/p.jpg", "kept");
    EXPECT_FALSE(moveFileNoReplace((m_dir / "a/p.jpg").string(), (other / "p.jpg").string()).ok());
    EXPECT_EQ(readAll(m_dir / "a/p.jpg"), "kept");
    EXPECT_EQ(fs::file_size(other / "p.jpg"), 3u << 20);

    // Deleting there goes to that file system's own trash, named relative to its top folder.
    auto trashed = moveToTrash((other / "p.jpg").string());
    ASSERT_TRUE(trashed.ok()) << trashed.error().message;
    // The form with the user id in the folder name applies when /dev/shm has no sticky .Trash of
    // its own.
    const fs::path ownTrash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(fs::path(*trashed).parent_path(), ownTrash / "files");
    // The name is taken from the result, as this trash may already hold a p.jpg from elsewhere and
    // the new entry would then be numbered.
    const std::string entry = fs::path(*trashed).filename().string();
    const std::string info = readAll(ownTrash / "info" / (entry + ".trashinfo"));
    EXPECT_NE(info.find("Path=" + other.filename().string() + "/p.jpg\n"), std::string::npos) << info;
    // This trash lies outside m_dir, so TearDown does not reach it. Just the two files made here
    // are removed, since the folder may hold other things of the user.
    fs::remove(*trashed);
    fs::remove(ownTrash / "info" / (entry + ".trashinfo"));
    fs::remove_all(other);
}

} // namespace

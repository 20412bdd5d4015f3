/*
 * Checks whole-file replacement, new-file writing, moves, folder syncing and lock taking against
 * real files in a scratch folder that the fixture makes and removes around each test. Crashes are
 * simulated by forking a child whose before-rename hook ends the process, after which the parent
 * inspects what is on disk. Failed folder syncs are provoked by using up the process's descriptors
 * from that same hook. The hook is shared by the whole process, so a test that sets it in the
 * parent must clear it again before its next write.
 */
#include "platform/files/atomic_file.h"
#include "platform/files/file_moves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::files;
using platform::Status;

// The process id in the folder name keeps test processes running at the same time apart. Forked
// children share the parent's folder and leave through _exit, so they never run TearDown under the
// parent.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("atomic-file-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left, so each test starts from
        // an empty folder.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    fs::path m_dir;
};

TEST_F(AtomicFileTest, ReplacesContentsAndSetsMode) {
    const auto file = path("a.txt");
    // A missing file is a successful result that holds no value, so ok() and has_value() have to
    // be checked separately.
    auto missing = readFile(file);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(replaceFile(file, "one", 0600).ok());
    ASSERT_TRUE(replaceFile(file, "two\n", 0600).ok());
    auto read = readFile(file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->value(), "two\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::chmod(file.c_str(), 0640);
    // Asks for 0600 while the file has 0640; KeepExisting must let the file's own mode win.
    ASSERT_TRUE(replaceFile(file, "three", 0600, ModeRule::KeepExisting).ok());
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicFileTest, WriteFailuresAreErrors) {
    struct Case {
        const char* what;
        std::string target;
        long code;
    };
    fs::create_directories(m_dir / "dir");
    // Each row pairs a target that cannot be replaced with the Win32 number expected for it: a
    // parent folder that does not exist, and a target name already taken by a folder.
    const Case cases[] = {
        {"missing folder", path("no/such/file.txt"), ERROR_PATH_NOT_FOUND_CODE},
        {"a folder in the way", path("dir"), ERROR_ACCESS_DENIED_CODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto status = replaceFile(c.target, "x", 0600);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, c.code);
        EXPECT_FALSE(status.error().message.empty());
    }
}

TEST_F(AtomicFileTest, NewFilesAreWrittenOnceAndNeverReplaceAnother) {
    const auto file = path("body");
    ASSERT_TRUE(writeNewFile(file, std::string(200000, 'b'), 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 200000);

    // The refused second write must leave the first contents whole, so the file is read back as
    // well as the error code checked.
    const auto again = writeNewFile(file, "other", 0600);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, ERROR_ALREADY_EXISTS_CODE);
    EXPECT_EQ(readFile(file)->value(), std::string(200000, 'b'));

    const auto missing = writeNewFile(path("no/such/body"), "x", 0600);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ERROR_PATH_NOT_FOUND_CODE);
}

TEST_F(AtomicFileTest, CrashBeforeRenameLeavesTheOldFile) {
    const auto file = path("keep.txt");
    ASSERT_TRUE(replaceFile(file, "old contents", 0600).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 42 proves the child reached the hook; had the hook not run, the child would
        // end with 0. _exit also skips the test framework's cleanup and reporting in the child.
        setBeforeRenameHook([](const std::string&) { ::_exit(42); });
        (void)replaceFile(file, "new contents", 0600);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    auto read = readFile(file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->value(), "old contents");
    // The next writer is not disturbed by the left-over temporary file.
    ASSERT_TRUE(replaceFile(file, "later", 0600).ok());
    EXPECT_EQ(readFile(file)->value(), "later");
}

TEST_F(AtomicFileTest, MoveFileReplacesTheTargetWhole) {
    const auto from = path("new.db");
    const auto to = path("live.db");
    ASSERT_TRUE(replaceFile(from, "new contents", 0600).ok());
    ASSERT_TRUE(replaceFile(to, "old contents", 0600).ok());

    // A crash just before the rename leaves both files as they were.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setBeforeRenameHook([](const std::string&) { ::_exit(42); });
        (void)moveFile(from, to);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(readFile(to)->value(), "old contents");
    EXPECT_EQ(readFile(from)->value(), "new contents");

    ASSERT_TRUE(moveFile(from, to).ok());
    EXPECT_EQ(readFile(to)->value(), "new contents");
    EXPECT_FALSE(fs::exists(from));

    // A source that does not exist must fail before the target is touched, so the target still has
    // the contents of the earlier move.
    const auto missing = moveFile(path("gone.db"), to);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ERROR_PATH_NOT_FOUND_CODE);
    EXPECT_EQ(readFile(to)->value(), "new contents");
}

TEST_F(AtomicFileTest, SyncFolderReportsAFolderItCannotOpen) {
    EXPECT_TRUE(syncFolder(m_dir.string()).ok());
    const Status missing = syncFolder(path("gone"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ERROR_PATH_NOT_FOUND_CODE);
    // The message has to name the folder, because the code alone does not tell the caller which
    // one failed.
    EXPECT_NE(missing.error().message.find(path("gone")), std::string::npos) << missing.error().message;
}

// Takes every free descriptor while it lives (under a lowered limit), so that the folder cannot
// be opened for its sync after the rename.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lower = m_saved;
        // Lowering the soft limit to at most 1024 bounds the loop below; a limit that is already
        // smaller is kept.
        lower.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &lower);
        // Each dup takes the lowest free descriptor until the limit makes it fail. Descriptor 0
        // must be open, or the first dup fails and nothing is taken.
        for (int fd; (fd = ::dup(0)) >= 0;) {
            m_taken.push_back(fd);
        }
    }
    ~DescriptorsTaken() {
        for (int fd : m_taken) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};

TEST_F(AtomicFileTest, ChangesWhoseFolderCannotBeSyncedAreNotReportedAsDone) {
    const struct {
        const char* what;
        std::function<Status()> change;
    } changes[] = {
        {"replace", [&] { return replaceFile(path("a.txt"), "new", 0600); }},
        {"move", [&] { return moveFile(path("from.txt"), path("a.txt")); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(replaceFile(path("a.txt"), "old", 0600).ok());
        ASSERT_TRUE(replaceFile(path("from.txt"), "new", 0600).ok());
        std::unique_ptr<DescriptorsTaken> taken;
        // The hook runs once the temporary or moved file is complete, so writing still has
        // descriptors to use. The rename needs none, and the folder's open after it is the step
        // that fails.
        setBeforeRenameHook([&](const std::string&) { taken = std::make_unique<DescriptorsTaken>(); });
        const Status done = c.change();
        // The hook refers to the local taken, so it must be gone before the next round's
        // replaceFile calls. The descriptors are then released so that readFile can open the file.
        setBeforeRenameHook(nullptr);
        taken.reset();
        ASSERT_FALSE(done.ok()) << "the folder was never synced";
        EXPECT_NE(done.error().message.find("may be lost in a crash"), std::string::npos) << done.error().message;
        // The change itself was made.
        EXPECT_EQ(readFile(path("a.txt"))->value_or(""), "new");
    }
}

TEST_F(AtomicFileTest, TryAcquireNeverWaitsForAHeldLock) {
    const auto lockPath = path("folder.lock");
    auto first = FileLock::tryAcquire(lockPath);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->has_value());
    // flock locks belong to an open file description, so a second open conflicts with the first
    // even inside one process, and no child is needed here.
    auto second = FileLock::tryAcquire(lockPath);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
    // Emptying the optional destroys the FileLock, which releases the lock for the third attempt.
    first->reset();
    auto third = FileLock::tryAcquire(lockPath);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value());
    EXPECT_FALSE(FileLock::tryAcquire(path("missing/folder.lock")).ok());

    // A lock file is never opened through a link: neither an existing file nor a new one is
    // touched where it leads.
    fs::create_symlink(path("a-file"), path("linked.lock"));
    // Opening this link with creation allowed would make the file it points to; the last check of
    // the test looks for exactly that file.
    fs::create_symlink(path("nowhere-yet"), path("dangling.lock"));
    ASSERT_TRUE(replaceFile(path("a-file"), "kept", 0600).ok());
    for (const char* name : {"linked.lock", "dangling.lock"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FileLock::tryAcquire(path(name)).ok());
        EXPECT_FALSE(FileLock::acquire(path(name)).ok());
    }
    EXPECT_EQ(readFile(path("a-file"))->value(), "kept");
    EXPECT_FALSE(fs::exists(path("nowhere-yet")));
}

} // namespace

#pragma once
// Files that several processes read and rewrite: a whole-file read, an atomic replacement
// (temporary file, fsync, rename, fsync of the folder) and an exclusive lock held on the file's
// folder, because a lock on the data file itself would be lost with the inode at each rename.
// Error codes are Win32 numbers, so callers can hand them on unchanged.

#include "platform/core/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// Win32 error numbers used for file failures.
constexpr long ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr long ERROR_PATH_NOT_FOUND_CODE = 3;
constexpr long ERROR_ACCESS_DENIED_CODE = 5;
constexpr long ERROR_WRITE_FAULT_CODE = 29;
constexpr long ERROR_READ_FAULT_CODE = 30;
constexpr long ERROR_LOCK_VIOLATION_CODE = 33;
constexpr long ERROR_DISK_FULL_CODE = 112;

// An errno value turned into an Error with the nearest Win32 number and a message naming what failed.
Error errnoError(int err, const std::string& what, long fallbackCode);

// Makes the changes of a folder's entries (a rename, a new or removed file) reach the disk, so a
// crash cannot undo them. A folder that cannot be opened or synced is an error.
Status syncFolder(const std::string& folder);

// The whole file, or nullopt when it does not exist. Any other failure is an error.
Result<std::optional<std::string>> readFile(const std::string& path);

// Replaces the file's contents all at once: readers see the old file or the new one, never a mix,
// and a crash at any point leaves the old file in place. New files get `mode`; an existing file
// keeps its mode when `rule` is KeepExisting. A symbolic link is written through: the file it
// leads to is replaced and the link stays. Temporary copies of this file left by a writer that
// died are removed. When the folder cannot be synced after the rename, the new contents are in
// place but may not outlast a crash: that is an error too.
enum class ModeRule { Force, KeepExisting };
Status replaceFile(const std::string& path, const std::string& contents, unsigned mode,
                   ModeRule rule = ModeRule::Force);

// Writes a new file (never an existing one: ERROR_ALREADY_EXISTS_CODE, and nothing written) of
// the contents with `mode`, and returns only once its data and its entry in the folder are on
// disk (fdatasync of the file, fsync of the folder). A failure removes what was written.
Status writeNewFile(const std::string& path, std::string_view contents, unsigned mode);

// A new file written piece by piece (the streaming form of writeNewFile): created at once (never
// over an existing one: ERROR_ALREADY_EXISTS_CODE) with `mode`, appended to, then finished, which
// with sync returns only once its data and its entry in the folder are on disk. A writer that is
// dropped or abandoned before it finished, or whose write failed, removes what it wrote.
class NewFileWriter final {
public:
    static Result<NewFileWriter> create(const std::string& path, unsigned mode);
    NewFileWriter(NewFileWriter&& other) noexcept;
    NewFileWriter& operator=(NewFileWriter&& other) noexcept;
    NewFileWriter(const NewFileWriter&) = delete;
    NewFileWriter& operator=(const NewFileWriter&) = delete;
    ~NewFileWriter();

    Status append(std::string_view data);
    // Closes the file; with sync, after fdatasync of the file and fsync of its folder.
    Status finish(bool sync);
    // Removes the unfinished file.
    void abandon();
    const std::string& path() const { return m_path; }

private:
    NewFileWriter(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    Status failed(const std::string& what, int err);
    std::string m_path;
    int m_fd = -1;
};

// Moves the file from over the file to (which may exist) in one atomic rename: readers see the old
// file or the moved one, never a mix. From's contents are synced first and the folder after, so
// neither a crash nor a power cut brings the old file back once this returns (when the folder
// cannot be synced the move is made but the error says it may not last). Both paths must lie in
// the same folder's file system.
Status moveFile(const std::string& from, const std::string& to);

// Creates the folder and its parents (mode 0700 for new ones, whatever the umask: see
// makePrivateFolder); each new folder's entry is synced to disk in its parent.
Status makeFolders(const std::string& path);

// The file a path leads to after following symbolic links (the path itself when it is none; the
// target also when it does not exist yet).
std::string resolveLinks(const std::string& path);

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);

// How long a writer waits for another process's lock before it gives up with
// ERROR_LOCK_VIOLATION_CODE (10 s unless changed; tests shorten it).
std::chrono::milliseconds lockWaitLimit();
void setLockWaitLimit(std::chrono::milliseconds limit);
// How many waits for another holder's lock the writers of this process have begun.
unsigned long long lockWaitsBegun();

// An exclusive lock (flock), held until the object goes away. Waits at most lockWaitLimit().
class FileLock final {
public:
    // A lock on a lock file (made when missing; a symbolic link in its place is refused).
    static Result<FileLock> acquire(const std::string& lockPath);
    // A lock on a folder itself: every writer of the folder's shared files takes it, and no lock
    // file is left beside them.
    static Result<FileLock> acquireFolder(const std::string& folder);
    // Takes the lock only when nobody holds it: nothing when another holder has it.
    static Result<std::optional<FileLock>> tryAcquire(const std::string& lockPath);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes over a descriptor that already holds its lock.
    static FileLock fromDescriptor(int fd) { return FileLock(fd); }

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Test hook: runs after the temporary file (replaceFile) or the moved file (moveFile) is complete
// and synced, just before the rename, so a test can simulate a crash at the worst moment. Empty
// function to remove.
void setBeforeRenameHook(std::function<void(const std::string& tempPath)> hook);

} // namespace platform::files

/*
 * Writes, moves and locks files so that a reader finds the old or the new contents and a crash
 * does not leave half a file. Replacing writes a temporary file beside the target, syncs it,
 * renames it over the target and then syncs the folder; that order is what makes it durable.
 * NewFileWriter creates files that must not exist yet and removes them unless they are finished.
 * FileLock excludes other writers through flock, waiting up to a limit shared by the whole
 * process. System errors are turned into Win32 numbers by errnoError.
 */
#include "platform/files/atomic_file.h"

#include "platform/files/file_moves.h"
#include "platform/files/private_folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::files {


namespace {
// Errors made here carry Win32 numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Win32};
} // namespace

namespace {

// Guards g_beforeRename, both while it is replaced and while it runs.
std::mutex g_hookMutex;
std::function<void(const std::string&)> g_beforeRename;
// Makes the names of temporary files differ between threads and calls of one process; the process
// id does so between processes.
std::atomic<unsigned> g_tempCounter{0};

std::atomic<long long> g_lockWaitMs{10000};
// Counts each wait once, however many rounds it takes.
std::atomic<unsigned long long> g_lockWaitsBegun{0};

// Longest chain of symbolic links followed (as the kernel's own limit).
constexpr int MAX_LINK_DEPTH = 40;

// A write may take fewer bytes than asked, so the rest is offered again until none is left. On
// failure errno is left as write set it, for the caller to report.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The hook runs with g_hookMutex held. It must not call setBeforeRenameHook, replaceFile or
// moveFile, which would lock the same mutex again.
void runBeforeRenameHook(const std::string& path) {
    std::lock_guard lock(g_hookMutex);
    if (g_beforeRename) {
        g_beforeRename(path);
    }
}

// Removes "<name>.tmp-<pid>-<n>" files beside `path` whose writing process no longer runs.
void removeLeftoverTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const auto slash = path.rfind('/');
    // For "/x/data.txt" the prefix is "data.txt.tmp-", so temporaries of other files in the folder
    // do not match.
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const std::string_view rest = name.substr(prefix.size());
        long pid = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        // In "data.txt.tmp-4711-3" the rest is "4711-3": parsing gives 4711 and stops at the dash.
        // Names without a number, without a dash after it or with a pid of zero or less are left
        // alone; kill gives such pids a special meaning.
        if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) {
            continue;
        }
        // Signal 0 sends nothing and just asks whether the process exists. Another error, such as
        // EPERM for another user's process, means it runs, so its file is kept.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Takes over fd: it ends up in the returned lock or is closed on failure. The lock is polled
// without blocking because flock itself has no time limit.
Result<FileLock> lockDescriptor(int fd, const std::string& what) {
    const auto limit = std::chrono::milliseconds(g_lockWaitMs.load());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return FileLock::fromDescriptor(fd);
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return errnoError(err, "cannot lock " + what, ERROR_WRITE_FAULT_CODE);
        }
        // The pause is 1 ms in the first round only; it then grows 2, 4, 8, 16, 32 and stays at
        // 50, so a wait is counted once.
        if (pause == std::chrono::milliseconds(1)) {
            ++g_lockWaitsBegun;
        }
        // Checked after an attempt, so even a limit of zero tries the lock once.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return makeError(ERROR_LOCK_VIOLATION_CODE,
                             what + " is locked by another writer, which has not let go of it for " +
                                 std::to_string(limit.count()) + " ms; try again later");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace

// Purely textual: "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows links in the last component of the path; links among the parent folders are left to the
// kernel. A path that does not exist is returned as it is, so a dangling link leads to the place
// where its target would be created.
std::string resolveLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        // The size of a link is the length of its target; some file systems report 0, and then the
        // largest path length is used.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0) {
            return current;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the folder of the link: "/x/a" pointing to "v2/a" becomes
        // "/x/v2/a". A link without a folder in its path needs no prefix.
        current = target.front() == '/' || current.find('/') == std::string::npos ? target
                                                                                  : folderOf(current) + "/" + target;
    }
    return current;
}

// A new name or a rename is an entry in the folder, and syncing the file itself does not make that
// entry durable.
Status syncFolder(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return errnoError(errno, "cannot open the folder " + folder + " to sync it", ERROR_WRITE_FAULT_CODE);
    }
    const int synced = ::fsync(dirFd);
    // Saved at once because close may change errno.
    const int err = errno;
    ::close(dirFd);
    if (synced != 0) {
        return errnoError(err, "cannot sync the folder " + folder, ERROR_WRITE_FAULT_CODE);
    }
    return {};
}

namespace {
// A change made in place whose folder could not be synced: it may not outlast a crash.
Status unsynced(const std::string& done, const Status& synced) {
    // Keeps the error number of the sync, while the text says that the change itself has taken
    // place.
    return makeError(synced.error().code, done + ", but the change may be lost in a crash: " + synced.error().message);
}
} // namespace

std::chrono::milliseconds lockWaitLimit() { return std::chrono::milliseconds(g_lockWaitMs.load()); }

void setLockWaitLimit(std::chrono::milliseconds limit) { g_lockWaitMs.store(limit.count()); }

unsigned long long lockWaitsBegun() { return g_lockWaitsBegun.load(); }

// The fallback code is used for errors without a case of their own, so callers pass a read or a
// write fault to suit what they were doing.
Error errnoError(int err, const std::string& what, long fallbackCode) {
    long code = fallbackCode;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        code = ERROR_PATH_NOT_FOUND_CODE;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        code = ERROR_ACCESS_DENIED_CODE;
        break;
    case ENOSPC:
    case EDQUOT:
        code = ERROR_DISK_FULL_CODE;
        break;
    default:
        break;
    }
    return makeError(code, what + ": " + std::strerror(err));
}

Result<std::optional<std::string>> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // A missing file is a result and not an error: the optional is empty. An existing
            // empty file gives an empty string instead.
            return std::optional<std::string>{};
        }
        return errnoError(errno, "cannot open " + path, ERROR_READ_FAULT_CODE);
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            return errnoError(err, "cannot read " + path, ERROR_READ_FAULT_CODE);
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(out)};
}

Status replaceFile(const std::string& linkOrPath, const std::string& contents, unsigned mode, ModeRule rule) {
    // The link itself stays in place and its target is replaced; renaming onto the link would turn
    // it into a plain file.
    const std::string path = resolveLinks(linkOrPath);
    removeLeftoverTemporaries(path);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            return makeError(ERROR_ACCESS_DENIED_CODE, "cannot write " + path + ": it is a folder");
        }
        if (rule == ModeRule::KeepExisting) {
            // Keeps the permission bits along with set-user-id, set-group-id and sticky. The mode
            // argument then serves just for a file that does not exist yet.
            mode = existing.st_mode & 07777;
        }
    }
    const std::string folder = folderOf(path);
    // Beside the target, because rename cannot move a file from one file system to another.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_tempCounter.fetch_add(1));
    // O_EXCL refuses a name already taken. The file is readable by its owner alone until fchmod
    // gives it the final mode, which the umask does not reduce.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errnoError(errno, "cannot create a file in " + folder, ERROR_WRITE_FAULT_CODE);
    }
    const auto fail = [&](const std::string& what) {
        // Saved first, since close and unlink may overwrite the error to be reported.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Status(errnoError(err, what, ERROR_WRITE_FAULT_CODE));
    };
    if (!writeAll(fd, contents.data(), contents.size())) {
        return fail("cannot write " + temp);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        return fail("cannot set the mode of " + temp);
    }
    // Must come before the rename: otherwise a crash could leave the new name on a file whose data
    // had not reached the disk.
    if (::fsync(fd) != 0) {
        return fail("cannot sync " + temp);
    }
    // The descriptor must not be closed a second time after a failed close, so this path does not
    // use fail().
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errnoError(err, "cannot write " + temp, ERROR_WRITE_FAULT_CODE);
    }
    // At this point the temporary is complete and the target still has its old contents.
    runBeforeRenameHook(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errnoError(err, "cannot replace " + path, ERROR_WRITE_FAULT_CODE);
    }
    // The rename is not undone here; the error tells the caller that the new contents are in place
    // but may not be durable.
    if (auto synced = syncFolder(folder); !synced) {
        return unsynced(path + " was replaced", synced);
    }
    return {};
}

Result<NewFileWriter> NewFileWriter::create(const std::string& path, unsigned mode) {
    // O_EXCL leaves an existing file untouched, and no writer exists then that could remove it.
    // Unlike in replaceFile, the umask applies to mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        if (errno == EEXIST) {
            return makeError(ERROR_ALREADY_EXISTS_CODE, "cannot create " + path + ": it exists");
        }
        return errnoError(errno, "cannot create " + path, ERROR_WRITE_FAULT_CODE);
    }
    return NewFileWriter(path, fd);
}

// The source is left with -1, so its destructor does not close or delete the file that now belongs
// to the new writer.
NewFileWriter::NewFileWriter(NewFileWriter&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

NewFileWriter& NewFileWriter::operator=(NewFileWriter&& other) noexcept {
    if (this != &other) {
        // An unfinished file held by this writer is deleted before the other one is taken over.
        abandon();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// A writer dropped before finish() removes its file, so an early return leaves no partial file
// behind.
NewFileWriter::~NewFileWriter() { abandon(); }

void NewFileWriter::abandon() {
    if (m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
        ::unlink(m_path.c_str());
    }
}

// The error number is passed in because abandon() may change errno. After it the writer is closed,
// and further calls report that the file is no longer open.
Status NewFileWriter::failed(const std::string& what, int err) {
    abandon();
    return errnoError(err, what, ERROR_WRITE_FAULT_CODE);
}

Status NewFileWriter::append(std::string_view data) {
    if (m_fd < 0) {
        return makeError(ERROR_WRITE_FAULT_CODE, "cannot write " + m_path + ": it is no longer open");
    }
    if (!writeAll(m_fd, data.data(), data.size())) {
        return failed("cannot write " + m_path, errno);
    }
    return {};
}

// Without sync the file is closed and kept, but its contents may not outlast a crash. With sync, a
// failure at any step removes the file, so the caller sees a complete file or none.
Status NewFileWriter::finish(bool sync) {
    if (m_fd < 0) {
        return makeError(ERROR_WRITE_FAULT_CODE, "cannot write " + m_path + ": it is no longer open");
    }
    if (sync && ::fdatasync(m_fd) != 0) {
        return failed("cannot write " + m_path, errno);
    }
    if (::close(m_fd) != 0) {
        const int err = errno;
        // Cleared even though close failed, so that the destructor does not close the number
        // again; it may belong to another file by then.
        m_fd = -1;
        ::unlink(m_path.c_str());
        return errnoError(err, "cannot write " + m_path, ERROR_WRITE_FAULT_CODE);
    }
    // From here the destructor no longer deletes the file.
    m_fd = -1;
    if (!sync) {
        return {};
    }
    if (auto synced = syncFolder(folderOf(m_path)); !synced) {
        ::unlink(m_path.c_str());
        return synced;
    }
    return {};
}

Status writeNewFile(const std::string& path, std::string_view contents, unsigned mode) {
    auto file = NewFileWriter::create(path, mode);
    if (!file) {
        return file.error();
    }
    if (auto s = file->append(contents); !s) {
        return s;
    }
    // Both earlier returns drop the writer, and its destructor removes whatever had been created.
    return file->finish(true);
}

// Syncs the contents under the old name first, so the new name cannot appear after a crash without
// its data. An existing file at the destination is replaced. Both paths must be on one file
// system, since there is no fallback to copying.
Status moveFile(const std::string& from, const std::string& to) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errnoError(errno, "cannot open " + from, ERROR_READ_FAULT_CODE);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return errnoError(err, "cannot sync " + from, ERROR_WRITE_FAULT_CODE);
    }
    ::close(fd);
    runBeforeRenameHook(from);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return errnoError(errno, "cannot move " + from + " to " + to, ERROR_WRITE_FAULT_CODE);
    }
    if (auto synced = syncFolder(folderOf(to)); !synced) {
        return unsynced(from + " was moved to " + to, synced);
    }
    return {};
}

Status makeFolders(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    return makePrivateFolder(path);
}

// The lock file is created when missing and stays after release; its existence does not mean that
// it is locked. O_NOFOLLOW makes the open fail on a symbolic link. Since flock belongs to the open
// file, two calls within one process exclude each other as well.
Result<FileLock> FileLock::acquire(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errnoError(errno, "cannot open the lock file " + lockPath, ERROR_WRITE_FAULT_CODE);
    }
    return lockDescriptor(fd, lockPath);
}

// Locks the folder itself, so no lock file has to be created in it.
Result<FileLock> FileLock::acquireFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errnoError(errno, "cannot open the folder " + folder, ERROR_WRITE_FAULT_CODE);
    }
    return lockDescriptor(fd, "the folder " + folder);
}

// Tells three outcomes apart: a lock, an empty optional when another holder has it, and an error
// when the file cannot be opened or locked. It does not wait and does not count as a wait.
Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errnoError(errno, "cannot open the lock file " + lockPath, ERROR_WRITE_FAULT_CODE);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        ::close(fd);
        if (err == EWOULDBLOCK) {
            return std::optional<FileLock>();
        }
        return errnoError(err, "cannot lock " + lockPath, ERROR_WRITE_FAULT_CODE);
    }
    return std::optional<FileLock>(FileLock(fd));
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // Closing the descriptor releases the lock held so far before the other one is taken over.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

// Closing releases the lock. A moved-from object holds -1 and releases nothing.
FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// An empty function removes the hook. The call waits while a hook is running, because both use the
// same mutex.
void setBeforeRenameHook(std::function<void(const std::string& tempPath)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_beforeRename = std::move(hook);
}

} // namespace platform::files

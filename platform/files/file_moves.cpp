/*
 * Moves files to names that must not exist yet, and moves files into the user's trash. Both go
 * through renameNoReplace, which reports a taken name instead of overwriting it, and then sync the
 * folders of the new and old names. A plain move that crosses file systems falls back to copying
 * and removing the original. The trash avoids that case by choosing a trash folder on the file's
 * own device. Failures come back as Win32 numbers, either chosen directly or mapped from errno.
 */
#include "platform/files/file_moves.h"

#include "platform/files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::files {

namespace {

[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Win32};

// Names tried in the trash before giving up: "name", "name.2" ... "name.999".
constexpr int MAX_TRASH_NAME_TRIES = 999;
constexpr std::size_t COPY_BLOCK = 1 << 20;

// Returns 0 or an errno value, and the callers branch on it: EEXIST means the name is taken, EXDEV
// that the two paths lie on different file systems.
int renameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // ENOSYS means the kernel lacks the call and EINVAL can mean the file system lacks the flag,
    // so only these two go on to the hard link. Any other error is the real answer.
    if (errno != ENOSYS && errno != EINVAL) {
        return errno;
    }
#endif
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

// The text after the last slash: "/a/b.txt" gives "b.txt", and a path ending in a slash gives an
// empty name.
std::string namePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Syncs the folders of a moved file's new and old names; `done` says what was done, for an error
// saying the move may not outlast a crash.
Status syncMove(const std::string& to, const std::string& from, const std::string& done) {
    // The new name's folder comes first, so the old name's removal is not forced to disk ahead of
    // the entry that replaces it. The first failure ends the loop.
    for (const std::string* path : {&to, &from}) {
        if (auto synced = syncFolder(folderOf(*path)); !synced) {
            return makeError(synced.error().code,
                             done + ", but the move may be lost in a crash: " + synced.error().message);
        }
    }
    return {};
}

// Works in an order that keeps a whole file on disk throughout: copy, sync the data, sync the new
// entry, and only then remove the original. Any failure up to and including that removal deletes
// the copy and leaves the original.
Status copyThenRemove(const std::string& from, const std::string& to) {
    // With O_NOFOLLOW a symbolic link fails to open, so its target is never copied in its place.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        return errnoError(errno, "cannot open " + from, ERROR_READ_FAULT_CODE);
    }
    struct stat st {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that
    // will be read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return makeError(ERROR_ACCESS_DENIED_CODE, from + " is not a plain file");
    }
    // O_EXCL keeps the no-replace rule for the copy too. The mask 07777 passes on the permission,
    // set-id and sticky bits without the file type, and the umask still applies.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        if (err == EEXIST) {
            return makeError(ERROR_ALREADY_EXISTS_CODE, to + " exists already");
        }
        return errnoError(err, "cannot create " + to, ERROR_WRITE_FAULT_CODE);
    }
    std::string block(COPY_BLOCK, '\0');
    bool ok = true;
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            err = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        // A write may take only part of the block: if 4096 of 1048576 bytes go out, the next write
        // starts at offset 4096 with 1044480 left.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                // A write that takes nothing sets no errno, so it is reported as a full disk
                // rather than with a stale value.
                err = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    if (ok && ::fsync(out) != 0) {
        ok = false;
        err = errno;
    }
    ::close(in);
    // Closing can still report a write error, so it counts as a failed copy; an error found
    // earlier is kept as the first cause.
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(to.c_str());
        return errnoError(err, "cannot copy " + from + " to " + to, ERROR_WRITE_FAULT_CODE);
    }
    if (auto synced = syncFolder(folderOf(to)); !synced) {
        // The copy's entry may not last: keep the original.
        ::unlink(to.c_str());
        return synced;
    }
    if (::unlink(from.c_str()) != 0) {
        // Both copies are whole; keep the original rather than report a move that half happened.
        const int unlinkError = errno;
        ::unlink(to.c_str());
        return errnoError(unlinkError, "cannot remove " + from, ERROR_ACCESS_DENIED_CODE);
    }
    // From here the copy is the only file left, so a failed sync is reported but the copy must not
    // be removed.
    if (auto synced = syncFolder(folderOf(from)); !synced) {
        return makeError(synced.error().code, from + " was copied to " + to +
                                                  " and removed, but the removal may be lost in a crash: " +
                                                  synced.error().message);
    }
    return {};
}

// RFC 2396 escaping of a path for a .trashinfo file: every byte but unreserved ones and '/'.
std::string escapePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned so that those above 127 give table indexes from 0 to 15. A
    // space (0x20) becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return path;
    }
    return std::string(buffer) + "/" + path;
}

// The device of the path, or of its nearest existing parent.
dev_t deviceOf(std::string path) {
    struct stat st {};
    // The trash folder may not have been made yet, so the walk goes up to the first parent that
    // exists, whose file system new folders would land on.
    while (::stat(path.c_str(), &st) != 0) {
        if (path == "/" || path.empty()) {
            return 0;
        }
        path = folderOf(path);
    }
    return st.st_dev;
}

// The top folder of the file system holding the folder: the last parent on the same device.
std::string topFolderOf(const std::string& folder, dev_t device) {
    std::string top = folder;
    // With a file system mounted at /mnt/usb, the folder /mnt/usb/docs first climbs to /mnt/usb,
    // then stops because /mnt is on another device.
    while (top != "/") {
        const std::string up = folderOf(top);
        struct stat st {};
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) {
            break;
        }
        top = up;
    }
    return top;
}

// Uses lstat, so a symbolic link to a folder is refused even when the user owns what it leads to.
bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The trash of a file system other than the home one, made when missing; "" when none is usable.
std::string topTrashFolder(const std::string& top) {
    const std::string base = top == "/" ? "" : top;
    const std::string uid = std::to_string(::getuid());
    const std::string shared = base + "/.Trash";
    struct stat st {};
    // The shared folder counts only when it is a real folder with the sticky bit, which keeps
    // users from removing each other's entries. Otherwise the user's own folder is tried: for user
    // 1000 on /mnt/usb, /mnt/usb/.Trash-1000.
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        const std::string mine = shared + "/" + uid;
        // An existing folder is the normal case after the first deletion, so EEXIST is accepted
        // and the ownership check decides.
        if ((::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) && isOwnFolder(mine)) {
            return mine;
        }
    }
    const std::string own = base + "/.Trash-" + uid;
    if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && isOwnFolder(own)) {
        return own;
    }
    return {};
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

// Continues after short writes and interrupts until all the text is out. False can mean that part
// of it was written, so the caller removes the file.
bool writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Status moveFileNoReplace(const std::string& from, const std::string& to) {
    struct stat st {};
    // lstat finds a symbolic link itself, even a dangling one, so a link is moved as a link within
    // one file system.
    if (::lstat(from.c_str(), &st) != 0) {
        return errnoError(errno, "cannot find " + from, ERROR_FILE_NOT_FOUND_CODE);
    }
    const int err = renameNoReplace(from, to);
    if (err == 0) {
        return syncMove(to, from, from + " was moved to " + to);
    }
    if (err == EEXIST) {
        return makeError(ERROR_ALREADY_EXISTS_CODE, to + " exists already");
    }
    if (err == EXDEV) {
        // The copy takes plain files only, so a folder or a symbolic link cannot be moved to
        // another file system this way.
        return copyThenRemove(from, to);
    }
    return errnoError(err, "cannot move " + from + " to " + to, ERROR_WRITE_FAULT_CODE);
}

std::string homeTrashFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME is used; an unset, empty or relative one falls through to
    // HOME.
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/Trash";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

Result<std::string> moveToTrash(const std::string& path) {
    const std::string full = absolutePath(path);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
        return errnoError(errno, "cannot find " + full, ERROR_FILE_NOT_FOUND_CODE);
    }
    std::string trash = homeTrashFolder();
    std::string shownPath = full;
    // A rename works only within one file system, so the home trash is used only when it is on the
    // file's device.
    if (deviceOf(trash) != st.st_dev) {
        // For /mnt/usb/docs/a.txt with the top folder /mnt/usb, cutting 8 + 1 characters leaves
        // docs/a.txt as the recorded path.
        const std::string top = topFolderOf(folderOf(full), st.st_dev);
        trash = topTrashFolder(top);
        if (trash.empty()) {
            return makeError(ERROR_ACCESS_DENIED_CODE, "no trash folder can take " + full);
        }
        // Entries of a file system's own trash name the file relative to its top folder.
        shownPath = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
    }
    for (const char* part : {"/files", "/info"}) {
        if (auto made = makeFolders(trash + part); !made) {
            return made.error();
        }
    }
    const std::string name = namePart(full);
    const std::string info = "[Trash Info]\nPath=" + escapePath(shownPath) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 1; attempt <= MAX_TRASH_NAME_TRIES; ++attempt) {
        const std::string entry = attempt == 1 ? name : name + "." + std::to_string(attempt);
        const std::string infoPath = trash + "/info/" + entry + ".trashinfo";
        // The entry is claimed by its info file, made first, as the freedesktop trash requires.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errnoError(errno, "cannot write " + infoPath, ERROR_WRITE_FAULT_CODE);
        }
        // The record is synced before the file moves, so a crash after the move does not leave a
        // trashed file without its original path.
        const bool written = writeWhole(fd, info) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.c_str());
            return makeError(ERROR_WRITE_FAULT_CODE, "cannot write " + infoPath);
        }
        const std::string target = trash + "/files/" + entry;
        // The files folder can hold this name without a matching info file. The claim is then
        // withdrawn and the next numbered name tried, while any other error ends the search.
        const int err = renameNoReplace(full, target);
        if (err == 0) {
            // When only this sync fails, the file is already in the trash, so its info file is
            // left in place.
            if (auto synced = syncMove(target, full, full + " was moved to the trash"); !synced) {
                return synced.error();
            }
            return target;
        }
        ::unlink(infoPath.c_str());
        if (err != EEXIST) {
            return errnoError(err, "cannot move " + full + " to the trash", ERROR_WRITE_FAULT_CODE);
        }
    }
    return makeError(ERROR_ALREADY_EXISTS_CODE, "the trash holds too many files named " + name);
}

} // namespace platform::files

/*
 * Owns one folder descriptor and hands it to the calls that make, name and remove entries.
 * createUnique and moveInUnique both draw names through takeUniqueName, where the system call
 * itself claims the name, so nothing can slip in between a check and its use. A file made under
 * such a name can be filled, linked to its final name and then removed under the first. An m_fd of
 * -1 marks an object that holds no folder.
 */
#include "platform/files/open_folder.h"

#include "platform/files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::files {

Result<OpenFolder> OpenFolder::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link as the last part: ELOOP; a file: ENOTDIR.
        return errnoError(errno, "cannot open the folder " + path, ERROR_PATH_NOT_FOUND_CODE);
    }
    // From here the object owns the descriptor, and its destructor closes it.
    OpenFolder folder;
    folder.m_path = path;
    folder.m_fd = fd;
    return folder;
}

OpenFolder::~OpenFolder() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The source is left with -1, so the descriptor is closed once, by the new owner.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// Device and inode together identify a folder, and the inode cannot be reused while the descriptor
// is open. stat follows links, so a link leading back to this same folder still counts.
bool OpenFolder::stillAtPath() const {
    struct stat held {};
    struct stat now {};
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::stat(m_path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

namespace {

// Tries prefix and six random characters with take(name) until it succeeds (0) or fails otherwise
// than with EEXIST (that errno; EEXIST after 100 tries).
template <typename Take>
int takeUniqueName(const std::string& prefix, std::string& name, Take take) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // sizeof counts the closing zero: 63 - 2 = 61, the index of the last of the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    // Starting with EEXIST lets the loop run the first time, and is what remains when all tries
    // meet taken names.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i) {
            name += letters[pick(random)];
        }
        error = take(name);
    }
    return error;
}

} // namespace

Result<OpenFolder::NewFile> OpenFolder::createUnique(const std::string& prefix, unsigned mode) const {
    std::string name;
    int fd = -1;
    const int error = takeUniqueName(prefix, name, [&](const std::string& candidate) {
        // The umask still applies to the mode: 0644 under a umask of 077 makes a file with 0600.
        fd = ::openat(m_fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? 0 : errno;
    });
    if (error != 0) {
        return errnoError(error, "cannot create a file in " + m_path, ERROR_WRITE_FAULT_CODE);
    }
    return NewFile{std::move(name), fd};
}

Result<std::string> OpenFolder::moveInUnique(const std::string& path, const std::string& prefix) const {
    struct stat st {};
    // lstat looks at the entry itself, so a link is refused even when it leads to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        return errnoError(error, "cannot move " + path + " into " + m_path, ERROR_WRITE_FAULT_CODE);
    }
    std::string name;
    const int error = takeUniqueName(prefix, name, [&](const std::string& candidate) {
        // A taken name gives EEXIST and so another draw; other errors, such as EXDEV, end the
        // search at once.
        return ::renameat2(AT_FDCWD, path.c_str(), m_fd, candidate.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
    if (error != 0) {
        return errnoError(error, "cannot move " + path + " into " + m_path, ERROR_WRITE_FAULT_CODE);
    }
    return name;
}

int OpenFolder::link(const std::string& from, const std::string& to) const {
    // Both names lead to the same inode, so a file filled beforehand appears under its new name
    // complete. With flag 0, a link given as from is not followed.
    return ::linkat(m_fd, from.c_str(), m_fd, to.c_str(), 0) == 0 ? 0 : errno;
}

// The caller owns the descriptor and closes it.
int OpenFolder::openForReading(const std::string& name) const {
    return ::openat(m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// The result is dropped, so a name already gone is passed over silently; with flag 0 a subfolder
// is not removed.
void OpenFolder::remove(const std::string& name) const { ::unlinkat(m_fd, name.c_str(), 0); }

} // namespace platform::files

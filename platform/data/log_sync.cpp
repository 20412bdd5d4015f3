#include "platform/data/log_sync.h"

#include "platform/data/database.h"
#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::data::detail {

namespace {

constexpr DomainErrors makeError{ErrorDomain::Jet};

// fdatasync (or fsync, for a folder) of the file at path; ENOENT is reported as such.
int syncPath(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int rc = folder ? ::fsync(fd) : ::fdatasync(fd);
    const int err = rc == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

} // namespace

Status LogDurability::syncThrough(long long commit) {
    {
        std::lock_guard lock(m_mutex);
        if (m_synced >= commit) {
            return {};
        }
    }
    // Outside the lock: a commit made while another thread's sync runs starts its own at once
    // instead of waiting for that one to end (the disk may serve both with one flush).
    const long long through = m_committed.load();
    const std::string log = m_path + "-wal";
    const int err = syncPath(log, false);
    if (err != 0 && err != ENOENT) {
        return makeError(jet::DISK_ERROR, "The log of '" + m_path + "' could not be written to disk: " +
                                              files::errnoError(err, log, jet::DISK_ERROR).message);
    }
    std::lock_guard lock(m_mutex);
    if (err == 0 && !m_folderSynced) {
        // A log made by this connection must also be found after a power cut.
        const std::string folder = files::folderOf(m_path);
        if (const int folderErr = syncPath(folder, true); folderErr != 0) {
            return makeError(jet::DISK_ERROR, "The folder of '" + m_path + "' could not be written to disk: " +
                                                  files::errnoError(folderErr, folder, jet::DISK_ERROR).message);
        }
        m_folderSynced = true;
    }
    m_synced = std::max(m_synced, through);
    return {};
}

} // namespace platform::data::detail

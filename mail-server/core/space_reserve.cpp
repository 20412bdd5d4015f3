/*
 * Holds disk room in a file of exactly SPACE_RESERVE_BYTES and judges from that file and the free
 * space whether mail may be stored. The file is the only state: every call looks at the disk
 * afresh, so nothing has to be kept in step between calls. Room is given up by deleting the file,
 * which giveLogRoomBack does only after a checkpoint has failed to empty the log. It is taken
 * again only when the disk has the reserve's size and a margin free.
 */
#include "mail-server/core/space_reserve.h"

#include "platform/data/database.h"
#include "platform/files/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

namespace fs = std::filesystem;

namespace {

// The reserve's size, or nothing when there is no regular file of that name (a link is not
// followed: it is no reserve).
std::optional<std::uintmax_t> reserveSize(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(st.st_size);
}

} // namespace

platform::Status makeSpaceReserve(const std::string& folder) {
    const fs::path path = fs::path(folder) / SPACE_RESERVE_FILE;
    // A regular file of any other size, such as one cut short by a kill, goes on to be emptied and
    // written anew.
    if (reserveSize(path) == SPACE_RESERVE_BYTES) {
        return {};
    }
    // Never through a link: the data folder's entries are the server's own files.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return platform::files::errnoError(errno, "The space reserve " + path.string() + " cannot be made",
                                           platform::files::ERROR_WRITE_FAULT_CODE);
    }
    // O_NOFOLLOW refuses only links; a device would still open, so the type is checked on the
    // descriptor itself before anything is truncated.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return platform::Error{platform::files::ERROR_ACCESS_DENIED_CODE,
                               "The space reserve " + path.string() + " is no ordinary file; it is left alone."};
    }
    // Zeros written out, so the file system really allocates the room.
    const std::vector<char> zeros(64 * 1024, '\0');
    bool written = ::ftruncate(fd, 0) == 0;
    for (std::size_t at = 0; written && at < SPACE_RESERVE_BYTES;) {
        const ssize_t n = ::write(fd, zeros.data(), zeros.size());
        // A signal that came before any byte was written is no failure: at stays as it is and the
        // chunk is written again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        at += written ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that the descriptor is closed after a failed write too; its own result
    // counts because some file systems report a lack of space only there.
    written = ::close(fd) == 0 && written;
    if (written) {
        return {};
    }
    ::unlink(path.c_str());
    return platform::Error{platform::data::jet::DISK_FULL, "Not enough space on disk for the space reserve."};
}

bool releaseSpaceReserve(const std::string& folder) {
    std::error_code ec;
    // False both when no file was there and when removing it failed: either way no room was
    // gained.
    return fs::remove(fs::path(folder) / SPACE_RESERVE_FILE, ec);
}

bool hasSpaceReserve(const std::string& folder) {
    return reserveSize(fs::path(folder) / SPACE_RESERVE_FILE) == SPACE_RESERVE_BYTES;
}

bool roomForMail(const std::string& folder) {
    if (hasSpaceReserve(folder)) {
        return true;
    }
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    // When the free space cannot be read, mail is still accepted; otherwise 4 MiB (half of 8 MiB)
    // must be free.
    return ec || space.available >= SPACE_KEPT_FREE;
}

bool diskIsShort(const std::string& folder) {
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    // The limit is 8 + 1 = 9 MiB. An unreadable free space does not count as short.
    return !ec && space.available < SPACE_RESERVE_BYTES + SPACE_RESERVE_MARGIN;
}

bool giveLogRoomBack(platform::data::Database& db, const std::string& folder) {
    const auto emptied = [&] {
        auto rs = db.openRecordset("PRAGMA wal_checkpoint(TRUNCATE)", platform::data::RecordsetType::Snapshot);
        // The first column is 1 when a reader kept part of the log.
        if (!rs || rs->eof()) {
            return false;
        }
        auto busy = rs->field(0);
        return busy && busy->toLong() == 0;
    };
    // The order matters: the reserve is touched only when the first checkpoint did not empty the
    // log, and without a reserve a second try would find no more room than the first.
    if (emptied() || !releaseSpaceReserve(folder)) {
        return false;
    }
    (void)emptied();
    // True says that the reserve is gone, not that the second checkpoint succeeded.
    return true;
}

bool restoreSpaceReserve(const std::string& folder) {
    std::error_code ec;
    // Anything under the name stops it, a link or a file of the wrong size included;
    // symlink_status looks at the entry itself.
    if (hasSpaceReserve(folder) || fs::exists(fs::symlink_status(fs::path(folder) / SPACE_RESERVE_FILE, ec))) {
        return false;
    }
    const auto space = fs::space(folder, ec);
    // Here an unreadable free space means no, unlike in roomForMail: the reserve must not take
    // room that may be missing.
    if (ec || space.available < SPACE_RESERVE_BYTES + SPACE_RESERVE_MARGIN) {
        return false;
    }
    return makeSpaceReserve(folder).ok();
}

} // namespace mail

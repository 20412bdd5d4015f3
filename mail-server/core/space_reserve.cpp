#include "mail-server/core/space_reserve.h"

#include "platform/data/database.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace mail {

namespace fs = std::filesystem;

platform::Status makeSpaceReserve(const std::string& folder) {
    const fs::path path = fs::path(folder) / SPACE_RESERVE_FILE;
    std::error_code ec;
    if (fs::file_size(path, ec) == SPACE_RESERVE_BYTES && !ec) {
        return {};
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Zeros written out, so the file system really allocates the room.
        const std::vector<char> zeros(64 * 1024, '\0');
        for (std::size_t written = 0; out && written < SPACE_RESERVE_BYTES; written += zeros.size()) {
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        out.flush();
        if (out) {
            return {};
        }
    }
    fs::remove(path, ec);
    return platform::Error{platform::data::jet::DISK_FULL, "Not enough space on disk for the space reserve."};
}

bool releaseSpaceReserve(const std::string& folder) {
    std::error_code ec;
    return fs::remove(fs::path(folder) / SPACE_RESERVE_FILE, ec);
}

bool hasSpaceReserve(const std::string& folder) {
    std::error_code ec;
    return fs::file_size(fs::path(folder) / SPACE_RESERVE_FILE, ec) == SPACE_RESERVE_BYTES && !ec;
}

bool roomForMail(const std::string& folder) {
    if (hasSpaceReserve(folder)) {
        return true;
    }
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    return ec || space.available >= SPACE_KEPT_FREE;
}

bool diskIsShort(const std::string& folder) {
    std::error_code ec;
    const auto space = fs::space(folder, ec);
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
    if (emptied() || !releaseSpaceReserve(folder)) {
        return false;
    }
    (void)emptied();
    return true;
}

bool restoreSpaceReserve(const std::string& folder) {
    std::error_code ec;
    if (hasSpaceReserve(folder) || fs::exists(fs::path(folder) / SPACE_RESERVE_FILE, ec)) {
        return false;
    }
    const auto space = fs::space(folder, ec);
    if (ec || space.available < SPACE_RESERVE_BYTES + SPACE_RESERVE_MARGIN) {
        return false;
    }
    return makeSpaceReserve(folder).ok();
}

} // namespace mail

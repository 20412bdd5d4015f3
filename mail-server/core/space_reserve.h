#pragma once
// Disk space held back for deleting mail. SQLite needs room to delete (its log grows with every
// changed page), so on a full disk users could not free space. A file of SPACE_RESERVE_BYTES in
// the data folder holds that room; a deletion that fails for space releases it and tries again,
// one message at a time, and the reserve is made again once deleting has given room back.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <cstddef>
#include <string>


namespace mail {

inline constexpr const char* SPACE_RESERVE_FILE = "tarvexmail.reserve";
inline constexpr const char* SPACE_RESERVE_RELEASED_TEXT =
    "The disk is full: the space reserve was released so that mail can be deleted";
inline constexpr std::size_t SPACE_RESERVE_BYTES = 8 * 1024 * 1024;
// After a kill on a full disk the reserve makes room for writing the database's log back, which
// the layer keeps within LOG_LIMIT_BYTES and the last transaction.
static_assert(SPACE_RESERVE_BYTES >= 2 * platform::data::LOG_LIMIT_BYTES,
              "the reserve must cover writing back the database's log with room to spare");
// Room that must stay free beside a reserve made again while the server runs.
inline constexpr std::size_t SPACE_RESERVE_MARGIN = 1024 * 1024;

// Makes the reserve when it is missing (at start, when there is room); a file that cannot be
// written whole is removed again.
platform::Status makeSpaceReserve(const std::string& folder);

// True when the reserve is there.
bool hasSpaceReserve(const std::string& folder);

// Whether new mail may be stored: while the reserve is there, or, without it, while the disk
// still has SPACE_KEPT_FREE free (that room then serves as the reserve for the next full disk).
inline constexpr std::size_t SPACE_KEPT_FREE = SPACE_RESERVE_BYTES / 2;
bool roomForMail(const std::string& folder);

// True when the disk has less free room than a reserve and SPACE_RESERVE_MARGIN: what deleting
// freed inside the database is then of use to new mail only once the database's log has given
// its room back.
bool diskIsShort(const std::string& folder);

// Copies the database's log into the database and empties it, so its room goes back to the disk
// and what deleting freed serves new mail. Copying may itself need room (pages that a run killed
// on a full disk left in the log only): then the reserve is released for it. True when it was.
bool giveLogRoomBack(platform::data::Database& db, const std::string& folder);

// Removes the reserve; true when there was one to release.
bool releaseSpaceReserve(const std::string& folder);

// Makes the reserve again when it is missing and the disk has room for it and SPACE_RESERVE_MARGIN
// more (mail was deleted since it was released); true when it was made now.
bool restoreSpaceReserve(const std::string& folder);

} // namespace mail

#pragma once
// Disk space held back for deleting mail. SQLite needs room to delete (its log grows with every
// changed page), so on a full disk users could not free space. A file of SPACE_RESERVE_BYTES in
// the data folder holds that room; a deletion that fails for space releases it and tries again.

#include "platform/core/result.h"

#include <cstddef>
#include <string>

namespace mail {

inline constexpr const char* SPACE_RESERVE_FILE = "tarvexmail.reserve";
inline constexpr std::size_t SPACE_RESERVE_BYTES = 8 * 1024 * 1024;

// Makes the reserve when it is missing (at start, when there is room); a file that cannot be
// written whole is removed again.
platform::Status makeSpaceReserve(const std::string& folder);

// Removes the reserve; true when there was one to release.
bool releaseSpaceReserve(const std::string& folder);

} // namespace mail

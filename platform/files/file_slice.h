#pragma once
// Reading part of a file into memory with a limit: for readers of outside files (pictures) that
// must never map a file another program may cut, nor read more than they can hold.

#include "platform/core/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::files {

struct SliceOptions {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;    // 0: to the end of the file
    std::uint64_t maxBytes = 0;  // files (or slices) of this many bytes or more are refused; 0: no limit
    bool followLinks = true;     // false: a symbolic link as the last part of the path is refused
};

// The bytes of the slice. A missing file, a link refused, a file or slice at the limit, an offset
// past the end and a read failure are errors; an empty slice is an error too (nothing to read).
Result<std::vector<std::uint8_t>> readFileSlice(const std::string& path, const SliceOptions& options);

// The target of a symbolic link as written in it, or an error when the path is no link.
Result<std::string> readLink(const std::string& path);

} // namespace platform::files

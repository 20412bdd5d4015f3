#pragma once
// The yEnc blocks of a downloaded article checked against what their end lines announce: the size
// of the block and its CRC-32 ("pcrc32=" for a part of a larger file, "crc32=" for a whole file).
// The decoder library does not check these sums, so a body damaged in transit would otherwise be
// saved as a good picture.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scanner {

// CRC-32 as yEnc (and zip) uses it; start with 0 and feed the bytes piece by piece.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

struct YencCheck {
    bool damaged = false;
    std::string why; // what did not match, for the report
};

// Reads the article file once; a block without an end line or without sums is left to the decoder.
YencCheck CheckYencBlocks(const std::string& articleFile);

// A decoded yEnc file checked against what its articles announce for the file of that name: the
// whole size ("size=" of =ybegin), the whole CRC-32 ("crc32=" of =yend) and each part's CRC-32
// over its range ("pcrc32=" with =ypart's begin and end). Catches a decoder that read the
// encoded lines otherwise than they were sent. Nothing announced: not damaged.
YencCheck CheckDecodedYenc(const std::vector<std::string>& articleFiles, const std::string& name,
                           const std::string& decodedFile);

} // namespace scanner

#pragma once
// Decoding of a fetched JPEG picture into 24-bit RGB rows for display (libjpeg). A broken file
// never ends the process: the library's fatal errors come back as an Error, and so do its warnings
// that the data was cut short or corrupt (rows it made up are no picture). Pictures above a pixel
// bound are refused before any row is decoded.

#include "platform/core/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace snapwell {

// Largest picture decoded (width x height); a web camera's still is far smaller.
constexpr std::uint64_t MAX_PICTURE_PIXELS = 40'000'000;
// Largest picture file read.
constexpr std::size_t MAX_PICTURE_FILE_BYTES = 64u * 1024u * 1024u;

// Error codes: the data is no picture we can show, or the file could not be read.
constexpr long ERROR_NOT_A_PICTURE = 13;      // ERROR_INVALID_DATA
constexpr long ERROR_PICTURE_UNREADABLE = 30; // ERROR_READ_FAULT

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // rows top-down, 3 bytes (red, green, blue) per pixel, no padding
};

platform::Result<RgbPicture> decodeJpeg(const std::string& bytes,
                                        std::uint64_t maxPixels = MAX_PICTURE_PIXELS);
// ERROR_PICTURE_UNREADABLE when the file cannot be read (or is over MAX_PICTURE_FILE_BYTES),
// ERROR_NOT_A_PICTURE when it is not a JPEG picture that can be shown.
platform::Result<RgbPicture> decodeJpegFile(const std::string& fileName,
                                            std::uint64_t maxPixels = MAX_PICTURE_PIXELS);

} // namespace snapwell

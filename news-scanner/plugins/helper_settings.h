#pragma once
// Window settings kept in ini files: numbers, colours, fonts and whole sections.

#include "news-scanner/plugins/item_array.h"
#include "platform/gfx/painter.h"

#include <cstdint>
#include <string>

namespace pixhaul {

// The parts of a font the settings keep.
struct LOGFONT {
    std::int32_t lfHeight = 0;
    std::int32_t lfWeight = 0;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    char lfFaceName[32] = {};
};

// "%d". False when the file cannot be written.
bool WriteIniInt(const char* section, const char* key, int value, const std::string& file);
// "%03u %03u %03u" as red, green and blue.
bool WriteIniColor(const char* section, const char* key, platform::gfx::Color color, const std::string& file);
// The fallback for an empty or missing value; parts that are missing count as 0.
platform::gfx::Color ReadIniColor(const char* section, const char* key, platform::gfx::Color fallback,
                                  const std::string& file);
// "height:weight:flags:face", flags holding italic, underline, strike-out and character set in
// its four bytes from the lowest.
bool WriteIniFont(const char* section, const char* key, const LOGFONT& font, const std::string& file);
// Starts from the given font and replaces the parts the value has (the face cut to 31 bytes).
void ReadIniFont(const char* section, const char* key, LOGFONT& font, const std::string& file);
// Replaces the whole section with the "key=value" lines of the list (an empty list removes the
// section). False, with the file unchanged, for a line without '=' or when it cannot be written.
bool WriteIniSection(const char* section, const StringList& lines, const std::string& file);
// The section's lines as "key=value" in file order, replacing the list's contents; false for an
// empty or missing section.
bool ReadIniSection(const char* section, StringList& lines, const std::string& file);

} // namespace pixhaul

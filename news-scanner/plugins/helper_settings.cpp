/*
 * Stores integers, colours, fonts and whole sections as text values in an ini file and turns them
 * back. Every function builds its own IniFile from the path it is given, so nothing is kept
 * between calls and each read looks the value up again. The writers reduce the outcome to a bool.
 * The readers treat an empty value as absent: a colour then comes from the fallback, and a font
 * stays as the caller filled it.
 */
#include "news-scanner/plugins/helper_settings.h"

#include "platform/ini/ini_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace pixhaul {

namespace gfx = platform::gfx;
using platform::ini::IniFile;

bool WriteIniInt(const char* section, const char* key, int value, const std::string& file) {
    return IniFile(file).writeString(section, key, std::to_string(value)).ok();
}

bool WriteIniColor(const char* section, const char* key, gfx::Color color, const std::string& file) {
    char text[16];
    // Three components of up to 255 take 11 characters with their blanks, plus the terminator, so
    // 16 bytes are enough.
    std::snprintf(text, sizeof text, "%03u %03u %03u", static_cast<unsigned>(gfx::GetRValue(color)),
                  static_cast<unsigned>(gfx::GetGValue(color)), static_cast<unsigned>(gfx::GetBValue(color)));
    return IniFile(file).writeString(section, key, text).ok();
}

gfx::Color ReadIniColor(const char* section, const char* key, gfx::Color fallback, const std::string& file) {
    const std::string text = IniFile(file).readString(section, key, "");
    if (text.empty()) {
        return fallback;
    }
    unsigned parts[3] = {0, 0, 0};
    // Parts that sscanf does not reach keep their 0, so "255 128" gives blue 0. Text that starts
    // with no number gives black, because the fallback is for empty text only.
    std::sscanf(text.c_str(), "%u %u %u", &parts[0], &parts[1], &parts[2]);
    return gfx::RGB(static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2]));
}

bool WriteIniFont(const char* section, const char* key, const LOGFONT& font, const std::string& file) {
    // The flags are stored as a signed number, so a character set of 128 or more makes them
    // negative: italic 1 with character set 204 is written as -872415231. ReadIniFont reverses
    // this by casting back to unsigned.
    const std::uint32_t flags = static_cast<std::uint32_t>(font.lfItalic) |
                                static_cast<std::uint32_t>(font.lfUnderline) << 8 |
                                static_cast<std::uint32_t>(font.lfStrikeOut) << 16 |
                                static_cast<std::uint32_t>(font.lfCharSet) << 24;
    // strnlen stops at the array's end, so a face that fills all 32 bytes without a terminator is
    // still read within bounds.
    const std::string face(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
    const std::string text = std::to_string(font.lfHeight) + ":" + std::to_string(font.lfWeight) + ":" +
                             std::to_string(static_cast<std::int32_t>(flags)) + ":" + face;
    return IniFile(file).writeString(section, key, text).ok();
}

void ReadIniFont(const char* section, const char* key, LOGFONT& font, const std::string& file) {
    std::string text = IniFile(file).readString(section, key, "");
    if (text.size() > 255) {
        text.resize(255);
    }
    if (text.empty()) {
        return;
    }
    // Three numbers, then the face name, which may itself hold ':'.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Stops after the third colon, so "-12:400:0:A:B" leaves "A:B" as the face.
    while (parts.size() < 3) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    const std::string rest = text.substr(start);
    if (parts.size() == 3) {
        // An empty face, as in "-12:400:0:", keeps the caller's face name.
        if (!rest.empty()) {
            const std::size_t length = std::min(rest.size(), sizeof font.lfFaceName - 1);
            std::memcpy(font.lfFaceName, rest.data(), length);
            font.lfFaceName[length] = '\0';
        }
    } else {
        parts.push_back(rest); // a value of numbers only, the last without its colon
    }
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        char* end = nullptr;
        const long value = std::strtol(parts[i].c_str(), &end, 10);
        // An empty part or one with trailing characters, such as "12px", is skipped and its field
        // keeps the caller's value. Without the first test an empty part would be read as 0.
        if (parts[i].empty() || *end != '\0') {
            continue;
        }
        if (i == 0) {
            font.lfHeight = static_cast<std::int32_t>(value);
        } else if (i == 1) {
            font.lfWeight = static_cast<std::int32_t>(value);
        } else {
            const auto flags = static_cast<std::uint32_t>(value);
            font.lfItalic = static_cast<std::uint8_t>(flags);
            font.lfUnderline = static_cast<std::uint8_t>(flags >> 8);
            font.lfStrikeOut = static_cast<std::uint8_t>(flags >> 16);
            font.lfCharSet = static_cast<std::uint8_t>(flags >> 24);
        }
    }
}

bool WriteIniSection(const char* section, const StringList& lines, const std::string& file) {
    std::vector<std::pair<std::string, std::string>> entries;
    // All lines are checked before the file is touched. The first '=' splits a line, so "a=b=c" is
    // key "a" with value "b=c"; a null line or an empty key fails the call.
    for (int i = 0; i < lines.GetCount(); ++i) {
        const std::string_view line = lines.GetAt(i) ? lines.GetAt(i) : "";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return false;
        }
        entries.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return IniFile(file)
        .update([&](platform::ini::IniText& text) -> platform::Status {
            // Erasing first makes keys that are not in the list disappear.
            text.eraseSection(section);
            for (const auto& [key, value] : entries) {
                if (platform::Status status = text.write(section, key, value); !status.ok()) {
                    return status;
                }
            }
            return {};
        })
        .ok();
}

bool ReadIniSection(const char* section, StringList& lines, const std::string& file) {
    lines.Clear();
    for (const std::string& line : IniFile(file).readSectionValues(section)) {
        lines.AddCopy(line.c_str());
    }
    return lines.GetCount() > 0;
}

} // namespace pixhaul

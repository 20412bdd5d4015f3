#pragma once
// The suite's text encoding: inside the suite all text is UTF-8. Text from files that come from
// Windows (registry exports, ini files) is UTF-8 when it is valid UTF-8, and Windows-1252 (the
// Western code page) otherwise; "Unicode" files are UTF-16LE.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Windows-1252 bytes as UTF-8. The five bytes the code page leaves unassigned become the control
// characters of the same number, as Windows converts them.
std::string windows1252ToUtf8(std::string_view bytes);

// UTF-16LE bytes as UTF-8; unpaired surrogates become U+FFFD, an odd last byte is dropped.
std::string utf16leToUtf8(std::string_view bytes);

// Text from a file made on Windows: kept when it is valid UTF-8, else decoded from Windows-1252.
std::string textFromWindows(std::string_view bytes);

void appendUtf8(std::string& out, std::uint32_t codePoint);

} // namespace platform

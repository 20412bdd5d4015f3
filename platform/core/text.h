#pragma once
// Cleaning of outside text before it goes into a reply, a header, a log line or a file name.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Text from outside made safe for one line: control characters (CR and LF among them) become
// spaces, and the result is cut to at most maxBytes bytes (never inside a UTF-8 sequence).
std::string cleanLine(std::string_view text, std::size_t maxBytes = 200);

// Text for a terminal: escape sequences (CSI, OSC, and two-byte ESC forms), C1 controls and every
// other control character are removed, apart from line feeds and tabs, so text from outside
// cannot move the cursor, retitle the window or recolour what follows.
std::string stripTerminalControls(std::string_view text);

// A file name from outside, reduced to one plain name inside its folder: path separators,
// control characters and characters Windows forbids become '_', leading dots and blanks are
// dropped, and "", "." or ".." become "_". At most maxBytes bytes.
std::string safeFileName(std::string_view name, std::size_t maxBytes = 200);

// ASCII-only case folding and comparison, as the programs' protocol and database texts need.
std::string toUpperAscii(std::string_view text);
std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigit(char c);

// Leading and trailing blanks (space, tab, CR, LF) removed.
std::string_view trim(std::string_view text);

} // namespace platform

#pragma once
// The helper routines for numbers, sizes, dates, small text copies, name patterns, unique names,
// file descriptions ("descript.ion") and the stopwatch.

#include "platform/registry/registry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pixhaul {

// How the user's locale writes numbers.
struct NumberStyle {
    std::string thousands = ",";
    std::string grouping;     // sizes of the digit groups from the right, as the C library gives them
    std::string decimal = ".";
};
// The user's locale (the environment's), read once.
const NumberStyle& UserNumberStyle();

// "%d" with the locale's digit grouping.
std::string FormatNumber(int value, const NumberStyle& style = UserNumberStyle());
// An unsigned 64-bit value given as its low and high words, grouped likewise.
std::string FormatNumber64(std::uint32_t low, std::uint32_t high, const NumberStyle& style = UserNumberStyle());
// "999 bytes", "1.0 KB", "12.5 MB", "2.0 GB" with the locale's decimal separator.
std::string FormatByteSize(std::int64_t count, const NumberStyle& style = UserNumberStyle());
// The first occurrence of the locale's decimal separator becomes '.', then the C library converts
// the number ("1,5" is 1.5 in a German locale; text that is no number gives 0).
double ParseLocaleDouble(std::string text, const NumberStyle& style = UserNumberStyle());
// A last-write time (100 ns since 1601, UTC) as the local short date, with the time of day
// without seconds after a blank when asked ("" for a time before 1601 or past year 9999).
std::string FormatFileTime(const platform::registry::FILETIME& time, bool withTime);
// "March 4, 2024", "March 2024", "March", "2024" (English month names; invalid parts left out).
std::string FormatDateText(int year, int month, int day);

// '*' any run (also empty), '?' any one character, the rest exactly (case-sensitive).
bool MatchWildcard(const std::string& text, const std::string& pattern);
// MatchWildcard plus sets in brackets ("[a-c]", "[!x]") and '\' taking the next character as it is.
bool MatchPattern(const std::string& text, const std::string& pattern);
// The path with its extension replaced (or added, or with an empty one removed).
std::string ChangeExtension(const std::string& path, const std::string& extension);
// The first free name: picture.jpg, picture_2.jpg, picture_3.jpg ... (separator 0 means '_').
std::string MakeUniqueFileName(const std::string& path, char separator = 0);
// h = c × (h + 1) over the characters (upper-cased when asked), modulo the modulus.
std::uint32_t HashString(const char* text, std::uint32_t modulus, bool ignoreCase);
// The floor of the square root.
std::uint32_t IntegerSqrt(std::uint32_t value);
// Copies at most size-1 characters, always terminated, upper-cased (nothing for size <= 0).
void CopyUpper(char* destination, const char* source, int size);
// Skips leading double quotes and copies up to the next one or the end; false with an empty
// buffer when size <= 0 or the text does not fit.
bool CopyUnquoted(const char* source, char* buffer, int size);
// Removes every blank in place.
void RemoveSpaces(std::string& text);

// The description of a file in its folder's "descript.ion"; none when there is none.
std::optional<std::string> ReadFileDescription(const std::string& path);
// Sets (or with an empty text removes) the file's entry; the description file goes when no entry
// is left. False when it cannot be written.
bool WriteFileDescription(const std::string& path, const std::string& description);

// A stopwatch for timing by hand: start it, then read "N ms".
void StartStopwatch();
std::string StopwatchText();

} // namespace pixhaul

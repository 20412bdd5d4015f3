/*
 * Helpers that format numbers, sizes and dates, match wildcards, derive file names, hash and copy
 * strings, and keep file descriptions in a "descript.ion" file beside the described file. Number
 * output and parsing depend on a NumberStyle passed in by the caller, and UserNumberStyle supplies
 * the one from the user's locale. Descriptions are read and written through the same entry parser,
 * so both see the same names. The state kept between calls is that cached style and the
 * stopwatch's start time, which StartStopwatch must set before StopwatchText gives a meaningful
 * figure.
 */
#include "news-scanner/plugins/helper_texts.h"

#include "platform/data/variant.h"
#include "platform/dates/dates.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace pixhaul {
namespace {

// Inserts the thousands separator into a run of digits (with an optional leading '-').
std::string Group(const std::string& digits, const NumberStyle& style) {
    const bool negative = !digits.empty() && digits[0] == '-';
    const std::string number = negative ? digits.substr(1) : digits;
    std::vector<std::string> groups;
    std::size_t end = number.size();
    std::size_t g = 0;
    int size = 0;
    // Cuts groups from the right. Each byte of the grouping string is the size of the next group,
    // and the last one repeats when the string runs out: sizes 3 and 2 turn 1234567 into "567",
    // "34", "12", joined as 12,34,567 with a comma.
    while (end > 0) {
        if (g < style.grouping.size()) {
            size = static_cast<unsigned char>(style.grouping[g++]);
        }
        // A size of 0 or CHAR_MAX means no further grouping. An empty grouping string leaves the
        // size at 0, so the number comes out in one piece.
        if (size <= 0 || size == CHAR_MAX || static_cast<std::size_t>(size) >= end) {
            groups.push_back(number.substr(0, end));
            break;
        }
        groups.push_back(number.substr(end - static_cast<std::size_t>(size), static_cast<std::size_t>(size)));
        end -= static_cast<std::size_t>(size);
    }
    std::string text = negative ? "-" : "";
    // The groups were collected from right to left, so they are joined backwards, with no
    // separator after the last.
    for (std::size_t i = groups.size(); i-- > 0;) {
        text += groups[i];
        if (i > 0) {
            text += style.thousands;
        }
    }
    return text;
}

constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// Matches the whole of t against the whole of p, with case mattering. '*' stands for any run of
// characters, even none, and '?' for exactly one. With sets on, "[a-f]", "[!a-f]" and a backslash
// before a literal character work too.
bool MatchFrom(const char* t, const char* p, bool sets) {
    while (*p) {
        if (*p == '*') {
            while (*p == '*') {
                ++p;
            }
            if (!*p) {
                return true;
            }
            // Tries the rest of the pattern at every remaining position, beginning with an empty
            // run for the star.
            for (; *t; ++t) {
                if (MatchFrom(t, p, sets)) {
                    return true;
                }
            }
            // The text is used up here and p stands on something other than a star, which still
            // needs a character, so this gives false.
            return MatchFrom(t, p, sets);
        }
        if (!*t) {
            return false;
        }
        if (*p == '?') {
            ++p;
        } else if (sets && *p == '[') {
            const char* q = p + 1;
            const bool negate = *q == '!';
            if (negate) {
                ++q;
            }
            bool found = false;
            bool first = true;
            // A ']' directly after "[" or "[!" is a member of the set and does not close it.
            while (*q && (*q != ']' || first)) {
                first = false;
                // A '-' forms a range only with a character after it that is not the closing
                // bracket, so "[a-]" matches 'a' or '-'.
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    found = found || (*t >= q[0] && *t <= q[2]);
                    q += 3;
                } else {
                    found = found || *t == *q;
                    ++q;
                }
            }
            if (*q != ']' || found == negate) {
                return false; // no closing bracket, or no match
            }
            p = q + 1;
        } else {
            // A backslash at the very end of the pattern has nothing to escape and stands for
            // itself.
            if (sets && *p == '\\' && p[1]) {
                ++p;
            }
            if (*p != *t) {
                return false;
            }
            ++p;
        }
        ++t;
    }
    // The pattern is used up, so it matches only if the text is too: "ab" does not match "abc".
    return !*t;
}

// One line of a description file, with the quotes around the name removed. The description still
// holds any extended data.
struct Entry {
    std::string name;
    std::string description;
};

fs::path DescriptionFileOf(const std::string& path) { return fs::path(path).parent_path() / "descript.ion"; }

// The entries of a description file: a name (quoted when it holds blanks), blanks, the rest.
std::vector<Entry> ReadEntries(const fs::path& file) {
    std::vector<Entry> entries;
    // A file that cannot be opened gives no lines and so an empty list. Binary mode leaves the
    // '\r' in place, to be stripped below.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Entry e;
        std::size_t at = 0;
        if (!line.empty() && line[0] == '"') {
            const std::size_t close = line.find('"', 1);
            // The line "my file.txt" in quotes followed by A note gives the name my file.txt and
            // the description A note. Without a closing quote the rest of the line is the name and
            // the description is empty.
            e.name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            at = close == std::string::npos ? line.size() : close + 1;
        } else {
            at = std::min(line.find(' '), line.size());
            e.name = line.substr(0, at);
        }
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        e.description = line.substr(at);
        // Empty lines and lines that begin with a blank have no name and are dropped, so they also
        // vanish when WriteFileDescription rewrites the file.
        if (!e.name.empty()) {
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

bool SameName(const std::string& a, const std::string& b) {
    // The size test comes first because std::equal reads as many characters from b as a has. The
    // unsigned char parameters keep bytes above 127 within the range tolower accepts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::atomic<std::int64_t> g_stopwatchStart {0};

std::int64_t NowMs() {
    // The steady clock is unaffected by changes to the system time. Its epoch is arbitrary, so
    // only differences between two readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

const NumberStyle& UserNumberStyle() {
    // Built on the first call and kept for the life of the process, so later changes to the
    // environment's locale have no effect.
    static const NumberStyle style = [] {
        NumberStyle s;
        try {
            // This constructor throws before any field of s is set, so the style returned after a
            // failure is the default one.
            const std::locale user("");
            const auto& facet = std::use_facet<std::numpunct<char>>(user);
            s.thousands = std::string(1, facet.thousands_sep());
            s.grouping = facet.grouping();
            s.decimal = std::string(1, facet.decimal_point());
        } catch (const std::exception&) {
            // an environment naming a locale the machine lacks: the C conventions
        }
        return s;
    }();
    return style;
}

double ParseLocaleDouble(std::string text, const NumberStyle& style) {
    if (!style.decimal.empty() && style.decimal != ".") {
        // Only the first decimal sign is replaced: with ',' as the sign, "3,5" is read as 3.5.
        if (auto at = text.find(style.decimal); at != std::string::npos) {
            text.replace(at, style.decimal.size(), ".");
        }
    }
    // The C library's own conversion, independent of the process's locale.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // Empty text, text that starts with no number and a value out of range all give 0. Text after
    // the number is ignored, so "12 px" gives 12.
    return in.fail() ? 0.0 : value;
}

std::string FormatFileTime(const platform::registry::FILETIME& time, bool withTime) {
    constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
    constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;
    // A FILETIME counts 100-nanosecond ticks from 1601 in UTC. 116444736000000000 ticks are
    // 11644473600 seconds, which become 0, the start of 1970.
    const std::uint64_t ticks = static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    const std::time_t seconds =
        static_cast<std::time_t>(static_cast<std::int64_t>(ticks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970);
    std::tm local {};
    // A time that cannot be converted or a year of more than four digits gives an empty string.
    if (!localtime_r(&seconds, &local) || local.tm_year + 1900 > 9999) {
        return {};
    }
    platform::data::DateParts parts;
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    const platform::data::OleDate date = platform::data::makeOleDate(parts);
    std::string text = platform::dates::formatShortDate(date);
    if (withTime) {
        const std::string clock = platform::dates::formatTimeOfDay(date); // HH:mm:ss
        text += ' ';
        // Cuts at the last colon to drop the seconds: "14:05:09" becomes "14:05".
        text += clock.substr(0, clock.rfind(':'));
    }
    return text;
}

std::string FormatNumber(int value, const NumberStyle& style) { return Group(std::to_string(value), style); }

std::string FormatNumber64(std::uint32_t low, std::uint32_t high, const NumberStyle& style) {
    // Joins the two halves as an unsigned value, so the result has no minus sign: high 1 and low 0
    // give 4294967296.
    const std::uint64_t value = static_cast<std::uint64_t>(high) << 32 | low;
    return Group(std::to_string(value), style);
}

std::string FormatByteSize(std::int64_t count, const NumberStyle& style) {
    char text[64];
    // Each unit takes over at 1000 of the one before, while the divisors are powers of 1024. So
    // 999 stays "999 bytes", 1000 becomes "1.0 KB" and 1024000 becomes "1.0 MB". Negative counts
    // also end here, as bytes.
    if (count < 1000) {
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(count));
        return text;
    }
    double value = 0;
    const char* unit = nullptr;
    if (count < 1024000) {
        value = static_cast<double>(count) / 1024.0;
        unit = " KB";
    } else if (count < 1048576000) {
        value = static_cast<double>(count) / 1048576.0;
        unit = " MB";
    } else {
        value = static_cast<double>(count) / 1073741824.0;
        unit = " GB";
    }
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    if (style.decimal != ".") {
        if (std::size_t dot = number.find('.'); dot != std::string::npos) {
            number.replace(dot, 1, style.decimal);
        }
    }
    return number + unit;
}

std::string FormatDateText(int year, int month, int day) {
    std::string text;
    const bool hasMonth = month >= 1 && month <= 12;
    // A day counts only together with a valid month and is checked against 31, not against the
    // month's length. For 2024, month 3 and day 5 give "March 5, 2024", day 0 gives "March 2024",
    // and month 0 gives "2024" whatever the day.
    const bool hasDay = hasMonth && day >= 1 && day <= 31;
    if (hasMonth) {
        text = MONTHS[month - 1];
    }
    if (hasDay) {
        text += " " + std::to_string(day);
    }
    if (year != 0) {
        text += (hasDay ? ", " : hasMonth ? " " : "") + std::to_string(year);
    }
    return text;
}

bool MatchWildcard(const std::string& text, const std::string& pattern) {
    // Without sets, '[' and the backslash are ordinary characters.
    return MatchFrom(text.c_str(), pattern.c_str(), false);
}

bool MatchPattern(const std::string& text, const std::string& pattern) {
    return MatchFrom(text.c_str(), pattern.c_str(), true);
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" with "txt" becomes "a.b/c.txt".
    // The extension is passed without its dot, and an empty one removes the old extension.
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasDot ? path.substr(0, dot) : path;
    return extension.empty() ? base : base + "." + extension;
}

std::string MakeUniqueFileName(const std::string& path, char separator) {
    const char sep = separator == 0 ? '_' : separator;
    std::string candidate = path;
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing still counts as a
    // taken name.
    while (fs::exists(fs::symlink_status(candidate, error))) {
        const fs::path p(candidate);
        const std::string name = p.filename().string();
        const std::size_t dot = name.find_last_of('.');
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        std::string stem = name.substr(0, dot == std::string::npos ? name.size() : dot);
        std::size_t digits = stem.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1]))) {
            --digits;
        }
        long number = 2;
        // A number is counted up only if the separator stands before it: "photo_7.jpg" leads to
        // "photo_8.jpg", while "img12.jpg" leads to "img12_2.jpg".
        if (digits < stem.size() && digits > 0 && stem[digits - 1] == sep) {
            // At most nine digits are converted, which keeps stol from throwing and the addition
            // from overflowing even a 32-bit long.
            number = std::stol(stem.substr(digits, 9)) + 1;
            stem.resize(digits - 1);
        }
        candidate = (p.parent_path() / (stem + sep + std::to_string(number) + extension)).string();
    }
    return candidate;
}

std::uint32_t HashString(const char* text, std::uint32_t modulus, bool ignoreCase) {
    if (text == nullptr || modulus == 0) {
        return 0;
    }
    std::uint32_t h = 0;
    for (const char* c = text; *c; ++c) {
        const auto ch = static_cast<unsigned char>(ignoreCase ? std::toupper(static_cast<unsigned char>(*c)) : *c);
        // Unsigned arithmetic wraps on overflow, which is well defined. "AB" gives 65 * 1 = 65,
        // then 66 * 66 = 4356, so a modulus of 100 returns 56.
        h = ch * (h + 1);
    }
    return h % modulus;
}

std::uint32_t IntegerSqrt(std::uint32_t value) {
    std::uint32_t root = 0;
    // Finds the root rounded down, one binary digit at a time, from the highest power of four in
    // 32 bits. For 10, bit 4 leaves value 6 and root 4; bit 1 then fits, as 6 >= 5, and makes the
    // root 3.
    for (std::uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

void CopyUpper(char* destination, const char* source, int size) {
    if (size <= 0) {
        return;
    }
    int i = 0;
    // The size includes the terminator, so longer text is cut: a size of 4 turns "hello" into
    // "HEL".
    for (; i < size - 1 && source[i]; ++i) {
        destination[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(source[i])));
    }
    destination[i] = '\0';
}

bool CopyUnquoted(const char* source, char* buffer, int size) {
    if (size <= 0) {
        return false;
    }
    // Skips all leading quotes, then takes the text up to the next quote or the end, so whatever
    // follows a closing quote is ignored.
    while (*source == '"') {
        ++source;
    }
    const char* end = std::strchr(source, '"');
    const std::size_t length = end ? static_cast<std::size_t>(end - source) : std::strlen(source);
    // Text that does not fit together with its terminator is refused, not cut, and leaves an empty
    // string in the buffer.
    if (length >= static_cast<std::size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, source, length);
    buffer[length] = '\0';
    return true;
}

void RemoveSpaces(std::string& text) { text.erase(std::remove(text.begin(), text.end(), ' '), text.end()); }

std::optional<std::string> ReadFileDescription(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    // The first entry with the name wins. A file without an entry gives nullopt, which differs
    // from an entry whose description is empty.
    for (const Entry& e : ReadEntries(DescriptionFileOf(path))) {
        if (SameName(e.name, name)) {
            // Extended data begins at the first character of code 4.
            return e.description.substr(0, e.description.find('\x04'));
        }
    }
    return std::nullopt;
}

bool WriteFileDescription(const std::string& path, const std::string& description) {
    const fs::path file = DescriptionFileOf(path);
    const std::string name = fs::path(path).filename().string();
    std::vector<Entry> entries = ReadEntries(file);
    auto own = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return SameName(e.name, name); });
    // An entry is a single line, so the description ends at its first line break. If nothing is
    // left, the file's entry is removed.
    const std::string text = description.substr(0, description.find_first_of("\r\n"));
    if (text.empty()) {
        if (own != entries.end()) {
            entries.erase(own);
        }
    } else if (own != entries.end()) {
        // This replaces the entry's extended data as well; the other entries keep theirs, since
        // ReadEntries does not cut it off.
        own->description = text;
    } else {
        entries.push_back({name, text});
    }
    std::error_code error;
    if (entries.empty()) {
        // Removing a file that does not exist is no error, so clearing a description that was
        // never there succeeds.
        fs::remove(file, error);
        return !error;
    }
    std::string contents;
    for (const Entry& e : entries) {
        // Names with blanks need the quotes, or ReadEntries would end the name at the first blank.
        contents += e.name.find(' ') != std::string::npos ? "\"" + e.name + "\"" : e.name;
        contents += " " + e.description + "\r\n";
    }
    return static_cast<bool>(platform::files::replaceFile(file.string(), contents, 0644));
}

void StartStopwatch() { g_stopwatchStart.store(NowMs()); }

// Reading does not stop or reset the clock, so repeated calls each give the time since the last
// start.
std::string StopwatchText() { return std::to_string(NowMs() - g_stopwatchStart.load()) + " ms"; }

} // namespace pixhaul

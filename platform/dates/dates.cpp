/*
 * Turns typed text into OLE dates and back, following the short date pattern of the pinned or
 * system locale. The locale's pattern is first reduced to numeric fields plus their order; reading
 * uses the order and writing uses the text. It is worked out afresh on each use, so a newly pinned
 * locale takes effect at the next call. Parsing tries a lone time of day first, then a date with
 * an optional time behind it. The pinned name is the only state shared between calls, and a mutex
 * guards it.
 */
#include "platform/dates/dates.h"

#include "platform/core/text.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform::dates {

using platform::data::DateParts;
using platform::data::dateParts;
using platform::data::makeOleDate;

namespace {

constexpr int TYPE_MISMATCH = 13;
// Two-digit years: 30..99 are 1930..1999, 00..29 are 2000..2029.
constexpr int TWO_DIGIT_YEAR_PIVOT = 30;
constexpr double SECONDS_PER_DAY = 86400.0;

std::mutex g_mutex;
std::string g_pinnedLocale;

enum class Order { DMY, MDY, YMD };

struct Pattern {
    std::string text; // with a four-digit year
    Order order = Order::YMD;
};

const Pattern ISO_PATTERN{"yyyy-MM-dd", Order::YMD};

// The short date pattern of the locale, reduced to day, month and year numbers. Locales whose
// pattern names months by name, or has no number for one of the three, use the ISO form.
Pattern patternOf(const QLocale& locale) {
    if (locale.language() == QLocale::C) {
        return ISO_PATTERN;
    }
    const std::string qt = locale.dateFormat(QLocale::ShortFormat).toStdString();
    // Also matches "MMMM", since both spell the month as a word that the digit reader could not
    // take.
    if (qt.find("MMM") != std::string::npos) {
        return ISO_PATTERN;
    }
    Pattern out;
    std::string order;
    for (std::size_t i = 0; i < qt.size();) {
        const char c = qt[i];
        std::size_t run = 1;
        while (i + run < qt.size() && qt[i + run] == c) {
            ++run;
        }
        // A run of y of any length becomes four, so "M/d/yy" turns into "M/d/yyyy" and the century
        // is always written out.
        if (c == 'y') {
            out.text += "yyyy";
        } else if (c == 'd' || c == 'M') {
            out.text.append(std::min<std::size_t>(run, 2), c);
        } else if (c == '\'') {
            // quoted literal: copied without its quotes
            const std::size_t end = qt.find('\'', i + 1);
            // Without a closing quote the rest of the pattern counts as literal, and the index
            // moves to the end so that the loop stops.
            out.text += qt.substr(i + 1, (end == std::string::npos ? qt.size() : end) - i - 1);
            i = end == std::string::npos ? qt.size() : end + 1;
            continue;
        } else {
            out.text.append(run, c);
        }
        // Only the first appearance of a letter counts, so "dd.MM.yyyy" gives "dMy".
        if ((c == 'd' || c == 'M' || c == 'y') && order.find(c) == std::string::npos) {
            order += c;
        }
        i += run;
    }
    if (order == "dMy") {
        out.order = Order::DMY;
    } else if (order == "Mdy") {
        out.order = Order::MDY;
    } else if (order == "yMd") {
        out.order = Order::YMD;
    } else {
        // Reached when a field is missing or the sequence is one that the date reader has no case
        // for, such as "ydM".
        return ISO_PATTERN;
    }
    return out;
}

Pattern currentPattern() {
    std::string pinned;
    {
        // The name is copied under the lock and the locale is looked up after its release, so the
        // lock is held only briefly.
        std::lock_guard lock(g_mutex);
        pinned = g_pinnedLocale;
    }
    return patternOf(pinned.empty() ? QLocale::system() : QLocale(QString::fromStdString(pinned)));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to maxDigits digits; returns the number of digits read.
std::size_t readNumber(std::string_view& text, int& out, std::size_t maxDigits) {
    // Consumes the digits it reads from the caller's view. With no digit it returns 0, sets out to
    // 0 and leaves the text as it was. Callers ask for at most four digits, so the value cannot
    // overflow.
    std::size_t n = 0;
    int value = 0;
    while (n < text.size() && n < maxDigits && isDigit(text[n])) {
        value = value * 10 + (text[n] - '0');
        ++n;
    }
    text.remove_prefix(n);
    out = value;
    return n;
}

bool validTime(int h, int m, int s) { return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59; }

// "h:mm[:ss]" filling the whole text.
bool readTime(std::string_view text, int& h, int& m, int& s) {
    h = m = s = 0;
    if (readNumber(text, h, 2) == 0 || text.empty() || text.front() != ':') {
        return false;
    }
    text.remove_prefix(1);
    // Minutes need exactly two digits, unlike the hour: "9:05" is read and "9:5" is refused.
    if (readNumber(text, m, 2) != 2) {
        return false;
    }
    if (!text.empty()) {
        if (text.front() != ':') {
            return false;
        }
        text.remove_prefix(1);
        if (readNumber(text, s, 2) != 2) {
            return false;
        }
    }
    return text.empty() && validTime(h, m, s);
}

bool isSeparator(char c) { return c == '/' || c == '.' || c == '-'; }

// Three numbers joined by date separators, filling the whole text.
bool readDate(std::string_view text, const Pattern& pattern, DateParts& out) {
    int n[3] = {0, 0, 0};
    std::size_t digits[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        digits[i] = readNumber(text, n[i], 4);
        if (digits[i] == 0) {
            return false;
        }
        if (i < 2) {
            // Any of the separators is accepted whatever the locale uses, so "31/12/2024" also
            // reads under "dd.MM.yyyy". A fifth digit in a number fails here too.
            if (text.empty() || !isSeparator(text.front())) {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1); // "31.12.2024." as some locales end it
    }
    if (!text.empty()) {
        return false;
    }
    Order order = pattern.order;
    // Decided by the count of digits typed, not by the value: "2024/12/31" is year first even
    // where the locale puts the month first.
    if (digits[0] == 4) {
        order = Order::YMD; // an ISO date in any locale
    }
    int year = 0, month = 0, day = 0;
    std::size_t yearDigits = 0;
    switch (order) {
    case Order::DMY:
        day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
        break;
    case Order::MDY:
        month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
        break;
    case Order::YMD:
        year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
        break;
    }
    // The indexes pick the month and day fields, which are 1 and 2 when the year leads and
    // otherwise 0 and 1. Neither may have more than two digits, and a three-digit year is refused
    // as ambiguous.
    if (digits[order == Order::YMD ? 1 : 0] > 2 || digits[order == Order::YMD ? 2 : 1] > 2 || yearDigits == 3) {
        return false;
    }
    // Typed 29 becomes 2029 and 30 becomes 1930. A year typed as "0029" has four digits, is not
    // shifted and is refused by the range check below.
    if (yearDigits <= 2) {
        year += year < TWO_DIGIT_YEAR_PIVOT ? 2000 : 1900;
    }
    if (year < 100 || month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    DateParts p;
    p.year = year, p.month = month, p.day = day, p.hour = p.minute = p.second = 0;
    // The range check lets day 31 through for every month, so the date is converted to a day
    // number and back, and must return unchanged.
    const DateParts back = dateParts(makeOleDate(p));
    if (back.day != day || back.month != month) {
        return false; // 30 February
    }
    out = p;
    return true;
}

std::string twoDigits(int v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

// The whole seconds of a date's time of day, rounded as stored dates carry binary fractions.
long long secondsOfDay(OleDate date) {
    // Floor rather than truncation keeps the fraction from going negative before the epoch: -1.25
    // leaves 0.75, which is 64800 seconds. Rounding can yield a full 86400, which callers have to
    // handle.
    const double days = std::floor(date.value);
    return std::llround((date.value - days) * SECONDS_PER_DAY);
}

} // namespace

void setDateLocale(std::string_view name) {
    std::lock_guard lock(g_mutex);
    g_pinnedLocale = name;
}

std::string shortDatePattern() { return currentPattern().text; }

std::optional<OleDate> parseTimeOfDay(std::string_view text) {
    if (text.size() > DATE_TEXT_MAX) {
        return std::nullopt;
    }
    int h = 0, m = 0, s = 0;
    if (!readTime(trim(text), h, m, s)) {
        return std::nullopt;
    }
    // The divisor is a double, so the fraction survives: 18:00 is 64800 / 86400 = 0.75.
    return OleDate{(h * 3600 + m * 60 + s) / SECONDS_PER_DAY};
}

platform::Result<OleDate> CDate(std::string_view input) {
    auto mismatch = [] { return platform::makeError(TYPE_MISMATCH, "Type mismatch"); };
    if (input.size() > DATE_TEXT_MAX) {
        return mismatch();
    }
    const std::string_view text = trim(input);
    // Trying the time first cannot swallow a date, because a time needs a colon after its first
    // one or two digits.
    if (auto time = parseTimeOfDay(text)) {
        return *time;
    }
    // The T admits the ISO form "2024-12-31T18:00". Without either character the position is npos
    // and the whole text is taken as the date.
    const std::size_t blank = text.find_first_of(" T");
    const std::string_view datePart = text.substr(0, blank);
    DateParts p;
    if (!readDate(datePart, currentPattern(), p)) {
        return mismatch();
    }
    if (blank != std::string_view::npos) {
        // Once a divider was found a valid time must follow, so "2024-12-31T" is a mismatch rather
        // than midnight.
        if (!readTime(trim(text.substr(blank + 1)), p.hour, p.minute, p.second)) {
            return mismatch();
        }
    }
    return makeOleDate(p);
}

bool IsDate(std::string_view text) { return CDate(text).ok(); }

std::string formatShortDate(OleDate date) {
    const Pattern pattern = currentPattern();
    const DateParts p = dateParts(OleDate{std::floor(date.value)});
    std::string out;
    const std::string& f = pattern.text;
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        std::size_t run = 1;
        while (i + run < f.size() && f[i + run] == c) {
            ++run;
        }
        if (c == 'd') {
            out += run >= 2 ? twoDigits(p.day) : std::to_string(p.day);
        } else if (c == 'M') {
            out += run >= 2 ? twoDigits(p.month) : std::to_string(p.month);
        } else if (c == 'y') {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%04d", p.year);
            out += buffer;
        } else {
            out.append(run, c);
        }
        i += run;
    }
    return out;
}

std::string formatTimeOfDay(OleDate date) {
    long long seconds = secondsOfDay(date);
    // The last half second of a day rounds up to 86400, which would print as 24:00:00; it wraps to
    // midnight instead. The day is not moved here.
    if (seconds >= 86400) {
        seconds = 0;
    }
    const int h = static_cast<int>(seconds / 3600);
    const int m = static_cast<int>(seconds / 60 % 60);
    const int s = static_cast<int>(seconds % 60);
    return twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
}

std::string formatGeneralDate(OleDate date) {
    // Values below zero do not count as bare times and are written as dates.
    if (date.value >= 0.0 && date.value < 1.0) {
        return formatTimeOfDay(date);
    }
    const long long seconds = secondsOfDay(date);
    // Both ends count as midnight, and rounding picks the nearer day. For 45657.999999 the seconds
    // round to 86400, so the short date of day 45658 is written without a time.
    if (seconds == 0 || seconds == 86400) {
        return formatShortDate(OleDate{std::round(date.value)});
    }
    return formatShortDate(date) + " " + formatTimeOfDay(date);
}

OleDate addMonths(OleDate date, int months) {
    const double day = std::floor(date.value);
    const double fraction = date.value - day;
    DateParts p = dateParts(OleDate{day});
    // Counts months from year 0 with January as 0, so that division and remainder carry across
    // years. March 2024 less one month is 24288 + 2 - 1 = 24289, giving year 2024 and remainder 1,
    // February; its leap year then limits day 31 to 29.
    const int index = p.year * 12 + (p.month - 1) + months;
    p.year = index / 12;
    p.month = index % 12 + 1;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
    const int last = DAYS[p.month - 1] + (p.month == 2 && leap ? 1 : 0);
    p.day = std::min(p.day, last);
    p.hour = p.minute = p.second = 0;
    // The original fraction is added back instead of going through hours and seconds, so parts of
    // a second are not rounded away.
    return OleDate{makeOleDate(p).value + fraction};
}

} // namespace platform::dates

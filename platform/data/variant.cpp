/*
 * Holds one database value of a changing kind and converts it between text, numbers, dates and
 * bytes. Dates are OLE dates, a double counting days from 1899-12-30 with the time of day as the
 * fraction; the helpers at the top turn them into calendar parts and back by way of days from
 * 1970. A Variant keeps its kind in m_type, which decides whether m_int, m_double or m_bytes holds
 * the value, so each conversion looks at the kind first. Conversions report no errors: what can't
 * be converted gives zero, false, an empty result or a default date.
 */
#include "platform/data/variant.h"

#include "platform/core/result.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform::data {


namespace {
// Errors made here carry Jet numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Jet};
} // namespace

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year. 2 January 2000
    // thus belongs to year 1999: era 4, year 399 of it, day 307, which comes to 10958 days after
    // 1970-01-01.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; year -1
    // lands in era -1 and yoe stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months from March on repeat a pattern of 153 days in five months; April, one month in, gives
    // 155 / 5 = 31 days before it.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void civilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 1460, a 29 February, would otherwise
    // give year 4; less one it gives 1459 / 365 = 3.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a March-based year, so their calendar year is one higher.
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

const long long OLE_EPOCH_FROM_UNIX = 25569; // 1899-12-30 is 25569 days before 1970-01-01

// Takes at most maxDigits digits off the front of text. Further digits stay there and make the
// caller's next separator or end check fail. Callers ask for four at most, so an int can't
// overflow.
bool readNumber(std::string_view& text, int& out, std::size_t maxDigits) {
    std::size_t n = 0;
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    if (n == 0) {
        return false;
    }
    std::from_chars(text.data(), text.data() + n, out);
    text.remove_prefix(n);
    return true;
}

// Leaves text untouched when the character differs, so a caller can try another separator next.
bool readChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

} // namespace

// Doesn't check its parts: a day past the month's end runs on into the next month, which
// parseOleDate relies on. 18:00 on 2 January 2000 gives 36527 + 0.75.
OleDate makeOleDate(const DateParts& p) {
    const long long days = daysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) +
                           OLE_EPOCH_FROM_UNIX;
    const double seconds = p.hour * 3600.0 + p.minute * 60.0 + p.second;
    return OleDate{static_cast<double>(days) + seconds / 86400.0};
}

DateParts dateParts(OleDate date) {
    DateParts p;
    double day = std::floor(date.value);
    long long secs = std::llround((date.value - day) * 86400.0);
    // Rounding to whole seconds can reach a full day: 36527.999999 rounds to 86400 seconds and
    // must become 00:00:00 of day 36528, not hour 24.
    if (secs >= 86400) {
        day += 1;
        secs -= 86400;
    }
    civilFromDays(static_cast<long long>(day) - OLE_EPOCH_FROM_UNIX, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

// Local time, in whole seconds. The tm fields count years from 1900 and months from 0, hence the
// two corrections.
OleDate oleNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return makeOleDate({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec});
}

OleDate oleToday() { return OleDate{std::floor(oleNow().value)}; }

// Reads year-month-day or month/day/year, the first separator deciding which, then optionally a
// time whose seconds may be left out. The whole text must be used up, and out is written only on
// success. Years are taken as written, so 1/2/99 is in the year 99.
bool parseOleDate(std::string_view text, OleDate& out) {
    DateParts p;
    int a = 0, b = 0, c = 0;
    if (!readNumber(text, a, 4)) {
        return false;
    }
    if (readChar(text, '-')) {
        if (!readNumber(text, b, 2) || !readChar(text, '-') || !readNumber(text, c, 2)) {
            return false;
        }
        p.year = a, p.month = b, p.day = c;
    } else if (readChar(text, '/')) {
        if (!readNumber(text, b, 2) || !readChar(text, '/') || !readNumber(text, c, 4)) {
            return false;
        }
        p.month = a, p.day = b, p.year = c;
    } else {
        return false;
    }
    p.hour = p.minute = p.second = 0;
    if (readChar(text, ' ') || readChar(text, 'T')) {
        if (!readNumber(text, p.hour, 2) || !readChar(text, ':') || !readNumber(text, p.minute, 2)) {
            return false;
        }
        if (readChar(text, ':') && !readNumber(text, p.second, 2)) {
            return false;
        }
    }
    if (!text.empty() || p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 ||
        p.second > 59) {
        return false;
    }
    // A day past the month's end (30 February) is no date.
    const DateParts back = dateParts(makeOleDate(p));
    // 2001-02-30 comes back as 2 March, so the differing day or month gives it away.
    if (back.day != p.day || back.month != p.month) {
        return false;
    }
    out = makeOleDate(p);
    return true;
}

// The time is written even at midnight, and parseOleDate reads this form back for four-digit
// years.
std::string formatOleDate(OleDate date) {
    const DateParts p = dateParts(date);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

// A null pointer becomes empty text, not a Null value.
Variant::Variant(const char* text) : m_type(VariantType::Text), m_bytes(text ? text : "") {}
Variant::Variant(std::string text) : m_type(VariantType::Text), m_bytes(std::move(text)) {}
Variant::Variant(std::string_view text) : m_type(VariantType::Text), m_bytes(text) {}
Variant::Variant(int value) : m_type(VariantType::Long), m_int(value) {}
Variant::Variant(long value) : m_type(VariantType::Long), m_int(value) {}
Variant::Variant(long long value) : m_type(VariantType::Long), m_int(value) {}
Variant::Variant(double value) : m_type(VariantType::Double), m_double(value) {}
Variant::Variant(bool value) : m_type(VariantType::Boolean), m_int(value ? 1 : 0) {}
Variant::Variant(OleDate date) : m_type(VariantType::Date), m_double(date.value) {}

// Built as a Long and then relabelled; the kind matters, since operator== never finds an Integer
// equal to a Long.
Variant Variant::integer(int value) {
    Variant v(value);
    v.m_type = VariantType::Integer;
    return v;
}

Variant Variant::binary(std::vector<unsigned char> bytes) {
    Variant v;
    v.m_type = VariantType::Binary;
    v.m_bytes.assign(bytes.begin(), bytes.end());
    return v;
}

std::string Variant::toText() const {
    switch (m_type) {
    case VariantType::Null:
        return {};
    case VariantType::Text:
    case VariantType::Binary:
        return m_bytes;
    case VariantType::Integer:
    case VariantType::Long:
        return std::to_string(m_int);
    case VariantType::Boolean:
        return m_int ? "True" : "False";
    case VariantType::Double: {
        char buf[64];
        // Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
        std::snprintf(buf, sizeof buf, "%.15g", m_double);
        return buf;
    }
    case VariantType::Date:
        return formatOleDate(OleDate{m_double});
    }
    return {};
}

long Variant::toLong() const {
    switch (m_type) {
    case VariantType::Integer:
    case VariantType::Long:
    case VariantType::Boolean:
        return static_cast<long>(m_int);
    // 2.5 gives 2 and 3.5 gives 4 in the default rounding mode. A date rounds too, so 36527.75
    // becomes the next day, 36528.
    case VariantType::Double:
    case VariantType::Date:
        // Whole numbers round half to even, as the programs' conversions do.
        return static_cast<long>(std::nearbyint(m_double));
    case VariantType::Text: {
        long out = 0;
        const std::string_view t = m_bytes;
        // Reads only the leading number and ignores the rest: "12abc" gives 12, and "2.9" gives 2,
        // where the Double 2.9 gives 3. A leading blank, no digits or a number out of range leaves
        // 0.
        std::from_chars(t.data(), t.data() + t.size(), out);
        return out;
    }
    default:
        return 0;
    }
}

double Variant::toDouble() const {
    switch (m_type) {
    case VariantType::Integer:
    case VariantType::Long:
    case VariantType::Boolean:
        return static_cast<double>(m_int);
    case VariantType::Double:
    case VariantType::Date:
        return m_double;
    case VariantType::Text: {
        double out = 0;
        // Expects a point as the decimal sign whatever the locale, and like toLong stops at the
        // first character that doesn't fit.
        std::from_chars(m_bytes.data(), m_bytes.data() + m_bytes.size(), out);
        return out;
    }
    default:
        return 0;
    }
}

bool Variant::toBool() const {
    if (m_type == VariantType::Text) {
        // Text counts as true only in these spellings, so "2" is false although the number 2 is
        // true.
        return m_bytes == "1" || m_bytes == "-1" || m_bytes == "True" || m_bytes == "true" || m_bytes == "TRUE";
    }
    return toDouble() != 0;
}

OleDate Variant::toDate() const {
    if (m_type == VariantType::Text) {
        OleDate d;
        return parseOleDate(m_bytes, d) ? d : OleDate{};
    }
    // Numbers are taken as day counts: the Long 36527 is 2 January 2000.
    return OleDate{toDouble()};
}

std::vector<unsigned char> Variant::toBinary() const {
    // Kinds other than Binary give the characters of their text, so the Long 12 becomes the two
    // bytes '1' and '2', and Null gives none.
    const std::string t = m_type == VariantType::Binary ? m_bytes : toText();
    return {t.begin(), t.end()};
}

bool Variant::operator==(const Variant& o) const {
    // Nothing is converted before comparing: the Text "1" and the Long 1 differ.
    if (m_type != o.m_type) {
        return false;
    }
    switch (m_type) {
    case VariantType::Null:
        return true;
    case VariantType::Text:
    case VariantType::Binary:
        return m_bytes == o.m_bytes;
    case VariantType::Double:
    case VariantType::Date:
        return m_double == o.m_double;
    default:
        return m_int == o.m_int;
    }
}

} // namespace platform::data

namespace platform::data {

// The view points into this Variant without copying, so it must not outlive it or a change to it.
// Kinds without bytes give an empty view, not their text.
std::string_view Variant::bytes() const {
    return (m_type == VariantType::Text || m_type == VariantType::Binary) ? std::string_view(m_bytes) : std::string_view();
}

} // namespace platform::data

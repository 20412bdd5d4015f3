/*
 * Turns the text of a date header into UTC seconds in one pass from left to right. A cursor hands
 * out words, numbers and single characters, and the parser asks for them in header order: day
 * name, day, month, year, time, zone. The first part that does not fit ends the parse without a
 * value. The calendar date then becomes a day count, to which the time is added and from which the
 * zone offset is taken.
 */
#include "news-scanner/scanner/article_date.h"

#include <array>
#include <cctype>
#include <string>

namespace scanner {

namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Counting years from March puts the leap day last, so January and February belong to the year
    // before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are shifted first to round down.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // March counts as month 0. The formula gives the days before a month: for April, (153 * 1 + 2)
    // / 5 = 31.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days. For 1970-01-01 the era is 4 and the day of the era 135080, so
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Each reading call skips blanks first, and a failed one consumes nothing else. The text is only
// viewed, so it must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}
    void skipBlanks() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }
    std::string word() {
        skipBlanks();
        std::string out;
        while (m_at < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[m_at])) != 0) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(m_text[m_at++])));
        }
        return out;
    }
    // Digits as a number and how many there were (0: none).
    std::pair<int, int> number(int most) {
        skipBlanks();
        int value = 0;
        int count = 0;
        // The digit limit also keeps the value within an int; further digits stay for the next
        // call.
        while (m_at < m_text.size() && count < most && std::isdigit(static_cast<unsigned char>(m_text[m_at])) != 0) {
            value = value * 10 + (m_text[m_at++] - '0');
            ++count;
        }
        return {value, count};
    }
    bool take(char c) {
        skipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool peekDigit() {
        skipBlanks();
        return m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])) != 0;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

std::optional<std::int64_t> ParseArticleDate(std::string_view text) {
    static constexpr std::array<const char*, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    Reader in(text);
    if (!in.peekDigit()) {
        if (in.word().empty() || !in.take(',')) {
            return std::nullopt; // a day name, then a comma
        }
    }
    const auto [day, dayDigits] = in.number(2);
    const std::string monthName = in.word();
    int month = 0;
    for (std::size_t m = 0; m < months.size(); ++m) {
        if (monthName == months[m]) {
            month = static_cast<int>(m) + 1;
        }
    }
    auto [year, yearDigits] = in.number(4);
    if (dayDigits == 0 || day < 1 || day > 31 || month == 0 || yearDigits < 2) {
        return std::nullopt;
    }
    // The number of digits decides, not the value: 49 means 2049, 50 means 1950 and 126 means
    // 2026, but 0026 stays year 26.
    if (yearDigits == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (yearDigits == 3) {
        year += 1900;
    }
    const auto [hour, hourDigits] = in.number(2);
    if (hourDigits == 0 || !in.take(':')) {
        return std::nullopt;
    }
    const auto [minute, minuteDigits] = in.number(2);
    int second = 0;
    if (in.take(':')) {
        const auto [s, secondDigits] = in.number(2);
        if (secondDigits == 0) {
            return std::nullopt;
        }
        second = s;
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (minuteDigits == 0 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    // The zone: +hhmm or -hhmm, a US zone name, or anything else taken as UTC.
    std::int64_t offset = 0;
    if (const bool east = in.take('+'); east || in.take('-')) {
        const auto [zone, zoneDigits] = in.number(4);
        if (zoneDigits != 4) {
            return std::nullopt;
        }
        // +0130 becomes 90 minutes, or 5400 seconds, and is subtracted below, so 13:30 +0130 is
        // 12:00 UTC.
        offset = (zone / 100 * 60 + zone % 100) * 60 * (east ? 1 : -1);
    } else {
        static const std::array<std::pair<const char*, int>, 8> named = {
            {{"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}}};
        const std::string zone = in.word();
        for (const auto& [name, hours] : named) {
            if (zone == name) {
                offset = std::int64_t{hours} * 3600;
            }
        }
    }
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

} // namespace scanner

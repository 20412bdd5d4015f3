#include "settings_conversion.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"

#include <array>
#include <map>
#include <unordered_set>
#include <vector>

namespace convert {

namespace reg = platform::registry;
using platform::Error;
using platform::makeError;
using platform::Result;
using platform::Status;

namespace {

// 1 January 1970 as a date serial.
constexpr std::int64_t UNIX_EPOCH_SERIAL = 25569;

struct YearMonth {
    std::int64_t year;
    unsigned month;
};

// Proleptic Gregorian calendar arithmetic on days since 1 January 1970 (eras of 400 years).
YearMonth civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // March is 0
    const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month};
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<std::uint64_t>(year - era * 400);
    const std::uint64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string quoted(std::string_view text) {
    return "\"" + platform::cleanLine(text) + "\"";
}

Error invalidData(std::string message) {
    return makeError(ERROR_INVALID_DATA_CODE, std::move(message));
}

// How one registry value becomes the text of its ini key.
enum class ValueKind { Flag, Number, Amount, Text };

struct Setting {
    std::string_view valueName;
    std::string_view section;
    std::string_view key;
    ValueKind kind;
};

// In this order: the keys are written as the values are found.
constexpr std::array<Setting, 7> SETTINGS{{
    {"Start", "Custom", "Enabled", ValueKind::Flag},
    {"Duration", "Custom", "Duration", ValueKind::Number},
    {"Recv", "Custom", "Recv", ValueKind::Amount},
    {"Xmit", "Custom", "Xmit", ValueKind::Amount},
    {"Reconnect", "Custom", "Reconnect", ValueKind::Flag},
    {"Options", "Options", "Main", ValueKind::Text},
    {"Options2", "Options", "Details", ValueKind::Text},
}};

std::uint64_t littleEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

std::string typeName(reg::DWORD type) {
    switch (type) {
    case reg::REG_NONE:
        return "REG_NONE";
    case reg::REG_SZ:
        return "REG_SZ";
    case reg::REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case reg::REG_BINARY:
        return "REG_BINARY";
    case reg::REG_DWORD:
        return "REG_DWORD";
    case reg::REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    default:
        return "type " + std::to_string(type);
    }
}

Error wrongType(const reg::Value& value, std::string_view expected) {
    return invalidData("The registry value " + quoted(value.name) + " is " + typeName(value.type) + " of " +
                       std::to_string(value.data.size()) + " bytes, not " + std::string(expected) +
                       "; the conversion stopped there.");
}

// The text the ini key receives for a registry value, or why the value cannot be converted.
Result<std::string> iniText(const Setting& setting, const reg::Value& value) {
    switch (setting.kind) {
    case ValueKind::Flag:
    case ValueKind::Number: {
        if (value.type != reg::REG_DWORD || value.data.size() != 4) {
            return wrongType(value, "REG_DWORD");
        }
        const auto number = static_cast<std::uint32_t>(littleEndian(value.data));
        if (setting.kind == ValueKind::Flag) {
            return std::string(number != 0 ? "1" : "0");
        }
        // A DWORD is read back by the statistics program as a signed 32-bit number.
        return std::to_string(static_cast<std::int32_t>(number));
    }
    case ValueKind::Amount:
        if (value.type != reg::REG_BINARY || value.data.size() != 8) {
            return wrongType(value, "REG_BINARY of 8 bytes");
        }
        return formatAmount(static_cast<std::int64_t>(littleEndian(value.data)));
    case ValueKind::Text: {
        if (value.type != reg::REG_SZ && value.type != reg::REG_EXPAND_SZ) {
            return wrongType(value, "REG_SZ or REG_EXPAND_SZ");
        }
        // A registry text ends at its first zero, as the system's own reading gives it.
        std::string text = value.data.substr(0, value.data.find('\0'));
        if (text.find_first_of("\r\n") != std::string::npos) {
            return invalidData(
                "The registry value " + quoted(value.name) +
                " holds a line break, which an ini file cannot keep; the conversion stopped there.");
        }
        return text;
    }
    }
    return invalidData("unknown setting kind");
}

// A value as an ini line must hold it to read back the same: in quotes when blanks at its ends or
// quotes around it would otherwise be lost on reading.
std::string storedValue(const std::string& value) {
    const bool quoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (quoted || platform::trim(value).size() != value.size()) {
        return "\"" + value + "\"";
    }
    return value;
}

class KeyHandle final {
public:
    explicit KeyHandle(reg::HKEY key) : m_key(key) {}
    ~KeyHandle() { reg::RegCloseKey(m_key); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    reg::HKEY get() const { return m_key; }

private:
    reg::HKEY m_key;
};

} // namespace

std::optional<std::int32_t> parseDateSerial(std::string_view text) {
    if (text.empty() || text.size() > DATE_SERIAL_MAX_TEXT) {
        return std::nullopt;
    }
    std::size_t pos = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') {
        ++pos;
    }
    std::int64_t whole = 0;
    std::size_t digits = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos, ++digits) {
        whole = whole * 10 + (text[pos] - '0');
        if (whole > MAX_DATE_SERIAL + std::int64_t{1}) {
            return std::nullopt; // stop before the number can overflow
        }
    }
    // The fraction follows a point, or a comma where the file was written under a comma locale.
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        for (++pos; pos < text.size() && isDigit(text[pos]); ++pos, ++digits) {
        }
    }
    if (digits == 0 || pos != text.size()) {
        return std::nullopt;
    }
    // The fraction is the time of day on either side of day 0, so the day is the whole part.
    const std::int64_t day = negative ? -whole : whole;
    if (day < MIN_DATE_SERIAL || day > MAX_DATE_SERIAL) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(day);
}

std::string MonthFileName(std::int32_t daySerial) {
    const YearMonth ym = civilFromDays(daySerial - UNIX_EPOCH_SERIAL);
    const std::int64_t first = daysFromCivil(ym.year, ym.month, 1) + UNIX_EPOCH_SERIAL;
    return "data/" + std::to_string(first) + ".dat";
}

std::string formatAmount(std::int64_t tenThousandths) {
    constexpr int MAX_DIGITS = 15;
    constexpr std::uint64_t SCALE = 10000;
    // The magnitude in unsigned arithmetic, so the most negative number has one too.
    std::uint64_t magnitude = tenThousandths < 0 ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                                 : static_cast<std::uint64_t>(tenThousandths);
    int digits = 1;
    for (std::uint64_t rest = magnitude / 10; rest != 0; rest /= 10) {
        ++digits;
    }
    if (digits > MAX_DIGITS) {
        // At most 19 digits, so the dropped part is below 10^4 and the result still fits.
        std::uint64_t unit = 1;
        for (int i = MAX_DIGITS; i < digits; ++i) {
            unit *= 10;
        }
        const std::uint64_t dropped = magnitude % unit;
        magnitude -= dropped;
        if (dropped * 2 >= unit) {
            magnitude += unit;
        }
    }
    std::string text = std::to_string(magnitude / SCALE);
    std::string fraction = std::to_string(magnitude % SCALE + SCALE).substr(1);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    if (!fraction.empty()) {
        text += "." + fraction;
    }
    return tenThousandths < 0 ? "-" + text : text;
}

namespace {

// Where a month's day sections lie in details.ini: runs of sections one after the other.
struct Run {
    std::uint64_t offset;
    std::uint64_t end;
};

// Writes one month file from its runs of details.ini, once: the first section of each name, the
// first occurrence of each key, keys with empty values left out.
Status writeMonth(platform::ini::IniSectionReader& details, const std::string& folder,
                  const std::string& monthName, const std::vector<Run>& runs) {
    const platform::ini::IniFile month(folder + "/" + monthName);
    auto written = month.update([&](platform::ini::IniText& text) {
        std::unordered_set<std::string> seen; // a name comes again only within its month
        for (const Run& run : runs) {
            if (Status s = details.seek(run.offset); !s) {
                return s;
            }
            for (;;) {
                auto section = details.next();
                if (!section) {
                    return Status(section.error());
                }
                if (!*section || (*section)->offset >= run.end) {
                    break;
                }
                if (!seen.insert(platform::toLowerAscii((*section)->name)).second) {
                    continue;
                }
                for (const auto& [key, value] : (*section)->entries) {
                    if (value.empty()) {
                        continue;
                    }
                    if (auto s = text.write((*section)->name, key, storedValue(value)); !s.ok()) {
                        return s;
                    }
                }
            }
        }
        return Status();
    });
    if (!written.ok()) {
        return makeError(written.error().code, monthName + " cannot be written: " + written.error().message);
    }
    return {};
}

} // namespace

Status splitDetails(const std::string& folder) {
    const std::string detailsPath = folder + "/details.ini";
    auto details = platform::ini::IniSectionReader::open(detailsPath);
    if (!details) {
        if (details.error().code == platform::files::ERROR_FILE_NOT_FOUND_CODE) {
            return {};
        }
        return makeError(details.error().code, "details.ini cannot be read: " + details.error().message);
    }
    // details.ini may be larger than memory: a first pass notes where each month's sections lie,
    // up to the first section that is no date; then each month file is built from its own
    // sections alone and written once.
    std::vector<std::string> months;
    std::map<std::string, std::vector<Run>> runsOf;
    std::optional<Error> stop;
    for (;;) {
        auto section = details->next();
        if (!section) {
            return makeError(section.error().code, "details.ini cannot be read: " + section.error().message);
        }
        if (!*section) {
            break;
        }
        const auto day = parseDateSerial((*section)->name);
        if (!day) {
            stop = invalidData("The section [" + platform::cleanLine((*section)->name) +
                               "] of details.ini is not a date serial between 1 January 100 and 31 December "
                               "9999; the conversion stopped there.");
            break;
        }
        const std::string monthName = MonthFileName(*day);
        auto& runs = runsOf[monthName];
        if (runs.empty()) {
            months.push_back(monthName);
        }
        if (!runs.empty() && runs.back().end == (*section)->offset) {
            runs.back().end = (*section)->end;
        } else {
            runs.push_back({(*section)->offset, (*section)->end});
        }
    }
    if (!months.empty()) {
        // Said here, where a month file needs it, with the reason the folder could not be made.
        if (auto made = platform::files::makeFolders(folder + "/data"); !made) {
            return makeError(made.error().code, months.front() + " cannot be written: " + made.error().message);
        }
    }
    for (const std::string& monthName : months) {
        if (Status s = writeMonth(*details, folder, monthName, runsOf[monthName]); !s) {
            return s;
        }
    }
    if (stop) {
        return *stop;
    }
    return {};
}

Status copyRegistrySettings(const std::string& folder) {
    const std::string keyName = "HKEY_LOCAL_MACHINE\\" + std::string(TRAFFLO_KEY);
    reg::HKEY opened = nullptr;
    // Reading needs no more than the right to read: a read-only registry must still convert.
    const reg::LONG rc = reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, std::string(TRAFFLO_KEY).c_str(), 0,
                                           reg::KEY_READ, &opened);
    if (rc == reg::ERROR_FILE_NOT_FOUND) {
        return {};
    }
    if (rc != reg::ERROR_SUCCESS) {
        return makeError(rc, "The registry key " + keyName + " cannot be read: " + reg::lastErrorText());
    }
    const KeyHandle key(opened);
    const platform::ini::IniFile trafflo(folder + "/trafflo.ini");
    for (const Setting& setting : SETTINGS) {
        auto value = reg::readValue(key.get(), "", setting.valueName);
        if (!value.ok()) {
            if (value.error().code == reg::ERROR_FILE_NOT_FOUND) {
                continue;
            }
            return makeError(value.error().code, "The registry value " + quoted(setting.valueName) +
                                                     " cannot be read: " + value.error().message);
        }
        auto text = iniText(setting, *value);
        if (!text.ok()) {
            return text.error();
        }
        if (auto written = trafflo.writeString(setting.section, setting.key, *text); !written.ok()) {
            return makeError(written.error().code,
                             "trafflo.ini cannot be written: " + written.error().message);
        }
    }
    return {};
}

Status convertSettings(const std::string& folder) {
    // A folder that cannot be made (a file in the way, no right to write) fails at the first month
    // file instead, saying why; without one to write the run goes on.
    (void)platform::files::makeFolders(folder + "/data");
    if (auto split = splitDetails(folder); !split.ok()) {
        return split;
    }
    return copyRegistrySettings(folder);
}

} // namespace convert

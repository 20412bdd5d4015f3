/*
 * Turns the one Options row into typed settings for the server's start. The load walks the row
 * once: texts are trimmed, numbers go through a range check and rounding, then unusable values are
 * replaced by defaults. A column that cannot be read or a number too large for its setting stops
 * the load with an error, while the two dialling options read last fall back instead.
 */
#include "mail-server/core/server_settings.h"

#include "platform/core/text.h"
#include "platform/data/database.h"

#include <cmath>

namespace mail {

using platform::Error;
using platform::Result;
using namespace platform::data;

namespace {

constexpr long INT16_LIMIT = 32767;
constexpr long INT32_LIMIT = 2147483647;

struct NumberField {
    const char* column;
    long limit;
};

// NULL reads as 0, so the caller decides whether 0 is acceptable for that column.
Result<long> wholeNumber(Recordset& rs, const NumberField& f) {
    auto value = rs.field(f.column);
    if (!value) {
        return value.error();
    }
    if (value->isNull()) {
        return 0L;
    }
    const double d = value->toDouble();
    // A coarse check before the conversion, because turning NaN, infinity or a far too large
    // double into a long is undefined.
    if (!std::isfinite(d) || d > static_cast<double>(f.limit) + 0.5 || d < -static_cast<double>(f.limit) - 1.5) {
        return Error{6, std::string("Overflow: ") + f.column + " does not fit its setting."};
    }
    const long n = roundHalfEven(d);
    // Rounding can still step over the limit: with 32767, a stored 32767.4 gives 32767 and passes,
    // but 32767.5 goes to the even 32768 and fails.
    if (n > f.limit || n < -f.limit - 1) {
        return Error{6, std::string("Overflow: ") + f.column + " does not fit its setting."};
    }
    return n;
}

Result<std::string> trimmedText(Recordset& rs, const char* column) {
    auto value = rs.field(column);
    if (!value) {
        return value.error();
    }
    return std::string(platform::trim(value->toText()));
}

} // namespace

// Texts were trimmed at load, so a value of spaces counts as unset. AdminPassword is not part of
// the test.
bool ServerSettings::configured() const {
    return !DunName.empty() && !DunUserName.empty() && !DunPassword.empty() && !SmtpServer.empty() &&
           !AdminName.empty();
}

// nearbyint follows the current rounding mode, whose default sends halves to the even neighbour.
long roundHalfEven(double value) { return static_cast<long>(std::nearbyint(value)); }

Result<LoadedSettings> loadServerSettings(Database& db) {
    auto rs = db.openRecordset("Options", RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return Error{jet::NO_CURRENT_RECORD, "No current record."};
    }
    LoadedSettings loaded;
    ServerSettings& s = loaded.settings;
    const std::pair<const char*, std::string*> texts[] = {
        {"System_Admin", &s.AdminName},     {"System_Password", &s.AdminPassword},
        {"DUN_Name", &s.DunName},           {"DUN_UserName", &s.DunUserName},
        {"DUN_Password", &s.DunPassword},   {"SMTP_Server", &s.SmtpServer},
    };
    for (const auto& [column, target] : texts) {
        auto text = trimmedText(*rs, column);
        if (!text) {
            return text.error();
        }
        *target = std::move(*text);
    }
    auto schedule = rs->field("DUN_Schedule_Type");
    if (!schedule) {
        return schedule.error();
    }
    s.DunScheduleType = schedule->isNull() ? "0" : schedule->toText();

    const std::pair<NumberField, long*> numbers[] = {
        {{"DUN_Max_Retries", INT16_LIMIT}, nullptr},
        {{"Send_Receive", INT16_LIMIT}, nullptr},
        {{"Batch_Size", INT16_LIMIT}, nullptr},
        {{"Max_Size", INT32_LIMIT}, &s.MaxSize},
    };
    // Holds the numbers whose fields are int and so cannot be written through a long pointer. The
    // index is shared with the table above, so those three entries must stay first and in this
    // order.
    long small[3] = {};
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        auto n = wholeNumber(*rs, numbers[i].first);
        if (!n) {
            return n.error();
        }
        if (numbers[i].second != nullptr) {
            *numbers[i].second = *n;
        } else {
            small[i] = *n;
        }
    }
    s.DunMaxRetries = static_cast<int>(small[0]);
    s.SendReceive = static_cast<int>(small[1]);
    s.BatchSize = static_cast<int>(small[2]);
    // NULL was read as 0 and therefore also ends up as 1.
    if (s.SendReceive < 1 || s.SendReceive > 3) {
        s.SendReceive = 1;
    }
    if (s.MaxSize < 1) {
        s.MaxSize = DEFAULT_MAX_SIZE;
    }

    // A missing column, an overflow and a negative number all take the warning path; none of them
    // fails the load.
    auto interval = wholeNumber(*rs, {"Dial_Interval", INT16_LIMIT});
    if (interval && *interval >= 0) {
        s.DialInterval = static_cast<int>(*interval);
    } else {
        // Read as 0 it would turn into a daily dial: the repeating schedule stays off instead.
        s.DialInterval = DIAL_INTERVAL_UNUSABLE;
        loaded.warnings.push_back("Dial interval out of range; repeating dial is off until it is set again");
    }
    // A column that cannot be read leaves dialling at start off.
    auto onStartup = rs->field("Dial_On_Startup");
    s.DialOnStartup = onStartup && onStartup->toBool();
    return loaded;
}

} // namespace mail

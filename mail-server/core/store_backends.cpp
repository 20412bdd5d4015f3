#include "mail-server/core/store_backends.h"

#include "mail-server/core/message_commits.h"
#include "mail-server/core/store_internal.h"

#include <memory>

namespace mail {

using namespace stores;

namespace stores {

// The server's group commits, made at the first use.
MessageCommits& messageCommits(ServerContext& ctx) {
    if (!ctx.messageCommits) {
        ctx.messageCommits = std::make_shared<MessageCommits>(ctx);
    }
    return *ctx.messageCommits;
}

// The first column of the first row of a one-row query, or Null when there is no row.
Result<Variant> lookUp(Database& db, std::string_view sql, const std::vector<Variant>& params) {
    auto rs = db.openRecordset(sql, RecordsetType::Snapshot, params);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return Variant();
    }
    return rs->field(0);
}

} // namespace stores

Status addServerUsage(Database& db, UsageCounter counter, std::size_t count) {
    const bool sent = counter == UsageCounter::MailsSent;
    const Variant today(oleToday());
    // Plain statements: the day's row is touched by every stored message.
    auto rs = db.openRecordset(sent ? "SELECT Total_Mails_Sent FROM ServerUsage WHERE [Date] = ?"
                                    : "SELECT Total_Mails_Received FROM ServerUsage WHERE [Date] = ?",
                               RecordsetType::Snapshot, {today});
    if (!rs) {
        return rs.error();
    }
    const bool found = !rs->eof();
    long before = 0;
    if (found) {
        auto value = rs->field(0);
        if (!value) {
            return value.error();
        }
        before = value->toLong();
    }
    rs->close();
    const Variant total(before + static_cast<long>(count));
    if (!found) {
        auto n = db.execute(sent ? "INSERT INTO ServerUsage ([Date], Total_Mails_Sent) VALUES (?, ?)"
                                 : "INSERT INTO ServerUsage ([Date], Total_Mails_Received) VALUES (?, ?)",
                            {today, total});
        return n ? Status() : Status(n.error());
    }
    auto n = db.execute(sent ? "UPDATE ServerUsage SET Total_Mails_Sent = ? WHERE [Date] = ?"
                             : "UPDATE ServerUsage SET Total_Mails_Received = ? WHERE [Date] = ?",
                        {total, today});
    return n ? Status() : Status(n.error());
}

} // namespace mail

/*
 * Gives the administration windows their common database, text and form steps, with failures
 * handed back as results or, for the period boxes, shown to the user. A viewer lets its data
 * control read, then calls noteReading to fix the highest id, and later readingChanged to compare
 * the table with what the control holds. Both build their SQL from one ReadRows, so its condition
 * and params must stay the same between the two calls. The other functions keep no state and work
 * on what they are given.
 */
#include "mail-server/administration/admin_support.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_text.h"
#include "mail-server/core/server_context.h"
#include "mail-server/administration/report_period.h"
#include "platform/core/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/message_box.h"

namespace mail {

using namespace platform::data;

void bindMailDatabase(ServerContext& ctx, platform::ui::DataControl& data) {
    data.setDatabaseName(ctx.dbs.mailDbPath);
    data.setConnect(connectString(ctx.dbs.password));
}

namespace {

// The id placeholder comes before those of the condition, so the caller must pass its value first.
// With idField "Id" and condition "A = ? OR B = ?" the result is " WHERE [Id] <= ? AND (A = ? OR B
// = ?)"; without the parentheses the OR would let in rows above the highest id.
std::string whereClause(const ReadRows& rows, bool upToHighest) {
    std::string where;
    if (upToHighest) {
        where = "[" + rows.idField + "] <= ?";
    }
    if (!rows.condition.empty()) {
        where += (where.empty() ? "(" : " AND (") + rows.condition + ")";
    }
    return where.empty() ? "" : " WHERE " + where;
}

platform::Result<long> scalarOf(Database& db, const std::string& sql, const std::vector<Variant>& params) {
    auto rs = db.openRecordset(sql, RecordsetType::Snapshot, params);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return 0L;
    }
    auto value = rs->field(0);
    if (!value) {
        return value.error();
    }
    // Max over no rows gives one row holding Null, which counts as 0 here.
    return value->isNull() ? 0L : value->toLong();
}

} // namespace

platform::Status noteReading(Database& db, ReadRows& rows) {
    auto highest = scalarOf(db, "SELECT Max([" + rows.idField + "]) FROM [" + rows.table + "]" + whereClause(rows, false),
                            rows.params);
    if (!highest) {
        return highest.error();
    }
    rows.highestId = *highest;
    return {};
}

bool readingChanged(Database& db, const ReadRows& rows, platform::ui::DataControl& data) {
    Recordset& shown = data.Recordset();
    if (!shown.isOpen()) {
        return true;
    }
    // The highest id goes first, to match the placeholder order of whereClause.
    std::vector<Variant> params{Variant(rows.highestId)};
    params.insert(params.end(), rows.params.begin(), rows.params.end());
    auto left = scalarOf(db, "SELECT Count(*) FROM [" + rows.table + "]" + whereClause(rows, true), params);
    auto held = shown.recordCount();
    // With 5 rows held up to id 12, one deletion leaves 4 and reports a change, while a new row 13
    // is not counted. A count that fails reports no change.
    return left && held && *left != *held;
}

std::string messageHeadline(std::string_view message) {
    const std::vector<HeaderField> fields = headerFields(message);
    std::string headline;
    for (const char* name : {"From", "Subject"}) {
        // The names are the outer loop, so From comes before Subject whatever their order in the
        // message; of repeated fields the first wins.
        for (const auto& field : fields) {
            if (platform::equalsIgnoreCase(field.name, name)) {
                headline += (headline.empty() ? "" : "  ") + field.name + ": " + field.value;
                break;
            }
        }
    }
    if (!headline.empty()) {
        return headline;
    }
    // RFC 5321 4.4 trace fields, and the delivery fields local agents add beside them.
    for (const auto& field : fields) {
        bool trace = false;
        for (const char* name : {"Received", "Return-Path", "Delivered-To", "X-Original-To"}) {
            trace = trace || platform::equalsIgnoreCase(field.name, name);
        }
        if (!trace) {
            return field.name + ": " + field.value;
        }
    }
    // Without a line break, end is npos and substr takes the whole text.
    const std::size_t end = message.find_first_of("\r\n");
    return std::string(message.substr(0, end));
}

void lowerCaseKey(int& KeyAscii) {
    if (KeyAscii >= 'A' && KeyAscii <= 'Z') {
        KeyAscii += 'a' - 'A';
    }
}

platform::Result<std::map<std::string, std::string>> readUserRow(ServerContext& ctx, const std::string& name) {
    auto rs = ctx.dbs.mailDb.openRecordset("Users", RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    if (auto s = rs->setIndex("PrimaryKey"); !s) {
        return s.error();
    }
    // The seek looks in the index set just before, so that order must stay.
    if (auto s = rs->seek("=", {Variant(name)}); !s) {
        return s.error();
    }
    if (rs->noMatch()) {
        return platform::Error{jet::NO_CURRENT_RECORD, "The user " + name + " no longer exists"};
    }
    std::map<std::string, std::string> row;
    for (int i = 0; i < rs->fieldCount(); ++i) {
        auto value = rs->field(i);
        row[rs->fieldName(i).valueOr("")] = value ? value->toText() : "";
    }
    return row;
}

void layoutPeriod(const PeriodControls& c, int left, int top) {
    c.frame.setCaption("Enter period");
    c.frame.Move(left, top, 5520, 1020);
    c.fromLabel.setCaption("Date From:");
    c.uptoLabel.setCaption("Date Upto:");
    // The columns start at 120, 2040 and 3960; the button ends at 5400, which leaves 120 free in
    // the 5520 wide frame.
    int x = 120;
    for (auto [label, box] : {std::pair{&c.fromLabel, &c.from}, std::pair{&c.uptoLabel, &c.upto}}) {
        label->setContainer(c.frame);
        label->Move(x, 300, 1800, 260);
        box->setContainer(c.frame);
        box->Move(x, 560, 1800, 330);
        x += 1920;
    }
    c.generate.setContainer(c.frame);
    c.generate.setCaption("Generate");
    c.generate.Move(x, 520, 1440, 420);
}

bool readPeriodBoxes(const PeriodControls& c, ReportPeriod& period) {
    PeriodBox box = PeriodBox::None;
    auto read = readPeriod(c.from.Text(), c.upto.Text(), box);
    if (!read) {
        platform::ui::MsgBox(read.error().message, platform::ui::vbCritical, "Cannot Generate Log");
        (box == PeriodBox::From ? c.from : c.upto).SetFocus();
        return false;
    }
    // Written only on success, so a refusal leaves the caller's period as it was.
    period = *read;
    return true;
}

} // namespace mail

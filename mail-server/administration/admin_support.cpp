#include "mail-server/administration/admin_support.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "mail-server/administration/report_period.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/message_box.h"

namespace mail {

using namespace platform::data;

void bindMailDatabase(ServerContext& ctx, platform::ui::DataControl& data) {
    data.setDatabaseName(ctx.dbs.mailDbPath);
    data.setConnect(connectString(ctx.dbs.password));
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
    period = *read;
    return true;
}

} // namespace mail

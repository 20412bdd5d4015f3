#include "mail-server/administration/admin_support.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/data_control.h"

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

} // namespace mail

#include "mail-server/core/stored_message.h"

namespace mail {

using namespace platform::data;

platform::Result<std::optional<StoredMessage>> readStoredMessage(Database& db, long messageId) {
    auto rs = db.openRecordset("SELECT Data, In_Date, User_Name, [Size] FROM InMail WHERE InMailID = ?",
                               RecordsetType::Snapshot, {Variant(messageId)});
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return std::optional<StoredMessage>{};
    }
    Variant values[4];
    for (int i = 0; i < 4; ++i) {
        auto v = rs->field(i);
        if (!v) {
            return v.error();
        }
        values[i] = std::move(*v);
    }
    return std::optional<StoredMessage>{StoredMessage{values[0].toText(), values[1], values[2].toText(), values[3].toLong()}};
}

} // namespace mail

/*
 * Reads one InMail row by its ID, gets the message text through messageText, and hands the first
 * error met straight back to the caller.
 */
#include "mail-server/core/stored_message.h"

#include "mail-server/core/message_bodies.h"

namespace mail {

using namespace platform::data;

platform::Result<std::optional<StoredMessage>> readStoredMessage(Database& db, long messageId) {
    auto rs = db.openRecordset("SELECT Data, In_Date, User_Name, [Size], Msg_Uid FROM InMail WHERE InMailID = ?",
                               RecordsetType::Snapshot, {Variant(messageId)});
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return std::optional<StoredMessage>{};
    }
    // Indexes follow the SELECT list, so 3 is Size and 4 is Msg_Uid; reordering the columns means
    // changing the uses below as well.
    Variant values[5];
    for (int i = 0; i < 5; ++i) {
        auto v = rs->field(i);
        if (!v) {
            return v.error();
        }
        values[i] = std::move(*v);
    }
    auto text = messageText(db, values[0].toText(), values[4].toText());
    if (!text) {
        return text.error();
    }
    return std::optional<StoredMessage>{StoredMessage{std::move(*text), values[1], values[2].toText(), values[3].toLong()}};
}

} // namespace mail

#pragma once
// One mailbox row read whole, for the code that derives new rows from it.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <optional>
#include <string>

namespace mail {

struct StoredMessage {
    std::string data;
    platform::data::Variant inDate;
    std::string owner;
    long size = 0;
};

// The InMail row messageId; nullopt when there is none.
platform::Result<std::optional<StoredMessage>> readStoredMessage(platform::data::Database& db, long messageId);

} // namespace mail

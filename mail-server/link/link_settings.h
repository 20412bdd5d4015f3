#pragma once
// The checks and writes of the provider link's settings windows, apart from the windows: the
// provider SMTP server, the connection choice, the dial-up options, the dial schedule and the
// provider POP3 accounts. Each write is one statement (all fields or none); secrets are stored
// protected with the user's key.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <optional>
#include <string>
#include <vector>

namespace mail {

// Limits of the stored numbers (their field types) and of the repeating dial interval.
inline constexpr long MAX_RETRIES_LIMIT = 32767;
inline constexpr long MAX_SIZE_LIMIT = 2147483647;
inline constexpr long BATCH_SIZE_LIMIT = 32767;
inline constexpr long DIAL_INTERVAL_LIMIT = 32767;

// Text fields of the one Options row ("" for Null); fails without the row.
platform::Result<std::string> optionsText(platform::data::Database& db, const char* field);
platform::Result<platform::data::Variant> optionsValue(platform::data::Database& db, const char* field);

// A blank name would leave the server without a provider at its next start.
bool acceptableSmtpServer(const std::string& text);
platform::Status saveSmtpServer(platform::data::Database& db, const std::string& text);

// "proxy" in any case (a link through the local network) or a name the dialler takes as a
// phonebook entry; blank names and names that look like paths or options are refused.
bool acceptableDunName(const std::string& name);
platform::Status saveDunName(platform::data::Database& db, const std::string& name);

// The dial-up options as the window's boxes hold them.
struct DialOptionsInput {
    std::string userName;
    std::string password; // empty: keep the stored one
    std::string retries;
    std::string maxSize;
    std::string batchSize;
    int mode = 1; // 1 send and receive, 2 send only, 3 receive only
};

enum class DialOptionsField { UserName, Password, Retries, MaxSize, BatchSize };
struct DialOptionsRefusal {
    DialOptionsField field;
    std::string text;
};

// The first box at fault, in the order of the boxes; passwordStored tells whether an empty
// password box may keep the stored password.
std::optional<DialOptionsRefusal> checkDialOptions(const DialOptionsInput& input, bool passwordStored);
platform::Status saveDialOptions(platform::data::Database& db, const DialOptionsInput& input);

// The dial schedule: type "A", "R" or "M" and the minutes box. Nothing when the minutes are
// refused (a repeating interval must lie in 1..32767, other types keep 0..32767).
std::optional<long> dialIntervalFor(const std::string& type, const std::string& minutes);
platform::Status saveSchedule(platform::data::Database& db, const std::string& type, long minutes);

// One provider POP3 account as the account window's boxes hold it.
struct Pop3AccountInput {
    std::string server;
    std::string login;
    std::string password; // empty when editing: keep the stored one
};
// Adds (serverId 0) or changes an account. Returns the account's Server_ID.
platform::Result<long> savePop3Account(platform::data::Database& db, long serverId, const Pop3AccountInput& input);
platform::Status deletePop3Account(platform::data::Database& db, long serverId);

// The clear text of a provider secret as stored (protected, or an older plain value).
platform::Result<std::string> providerSecret(const std::string& stored);

} // namespace mail

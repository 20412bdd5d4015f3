/*
 * Checks the entries of the link settings windows and writes them to the Options row or the POP3
 * table. A check gives back a refusal or a parsed number that the window can act on, and a write
 * gives back a status. Updates of Options go through oneRow, which turns a missing row into an
 * error. Passwords are protected before the statement that stores them runs, so a failure there
 * leaves the table as it was.
 */
#include "mail-server/link/link_settings.h"

#include "mail-server/administration/settings_window.h"
#include "mail-server/core/mail_database.h"
#include "platform/core/error_codes.h"
#include "platform/core/text.h"
#include "platform/dialup/dialup.h"
#include "platform/secrets/data_protection.h"

namespace mail {

using platform::Error;
using platform::Status;
using platform::data::RecordsetType;
using platform::data::Variant;

namespace {

constexpr long NO_CURRENT_RECORD = 3021;

// Checks that an UPDATE of the one Options row changed it.
Status oneRow(const platform::Result<long>& changed) {
    if (!changed) {
        return changed.error();
    }
    // An UPDATE that matches no row still succeeds with a count of 0, so without this test a save
    // into an empty table would look stored.
    if (*changed != 1) {
        return Error{NO_CURRENT_RECORD, "The Options row is missing."};
    }
    return {};
}

platform::Result<std::string> protectedSecret(const std::string& plain) {
    return platform::secrets::protect(plain);
}

} // namespace

// The field name becomes part of the SQL text, since a column name cannot be a bound parameter.
// Pass a fixed column name, not user input. A Null field is a success holding a Null value; a
// missing row is an error.
platform::Result<Variant> optionsValue(platform::data::Database& db, const char* field) {
    auto rs = db.openRecordset(std::string("SELECT ") + field + " FROM Options", RecordsetType::Snapshot);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return Error{NO_CURRENT_RECORD, "The Options row is missing."};
    }
    return rs->field(0);
}

platform::Result<std::string> optionsText(platform::data::Database& db, const char* field) {
    auto value = optionsValue(db, field);
    if (!value) {
        return value.error();
    }
    return value->isNull() ? std::string() : value->toText();
}

bool acceptableSmtpServer(const std::string& text) { return !platform::trim(text).empty(); }

Status saveSmtpServer(platform::data::Database& db, const std::string& text) {
    return oneRow(db.execute("UPDATE Options SET SMTP_Server = ?", {Variant(text)}));
}

bool acceptableDunName(const std::string& name) {
    const std::string trimmed(platform::trim(name));
    return !trimmed.empty() &&
           (platform::equalsIgnoreCase(trimmed, "proxy") || platform::dialup::isValidEntryName(trimmed));
}

Status saveDunName(platform::data::Database& db, const std::string& name) {
    return oneRow(db.execute("UPDATE Options SET DUN_Name = ?", {Variant(name)}));
}

// The password is not trimmed, unlike the user name, so one made of blanks counts as typed.
std::optional<DialOptionsRefusal> checkDialOptions(const DialOptionsInput& input, bool passwordStored) {
    if (platform::trim(input.userName).empty()) {
        return DialOptionsRefusal{DialOptionsField::UserName, "Please enter a valid username"};
    }
    if (input.password.empty() && !passwordStored) {
        return DialOptionsRefusal{DialOptionsField::Password, "Please enter a valid password"};
    }
    if (!wholeNumberIn(input.retries, 1, MAX_RETRIES_LIMIT)) {
        return DialOptionsRefusal{DialOptionsField::Retries, "Invalid entry for maximum retries"};
    }
    if (!wholeNumberIn(input.maxSize, 0, MAX_SIZE_LIMIT)) {
        return DialOptionsRefusal{DialOptionsField::MaxSize,
                                  "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"};
    }
    if (!wholeNumberIn(input.batchSize, 0, BATCH_SIZE_LIMIT)) {
        return DialOptionsRefusal{DialOptionsField::BatchSize,
                                  "Invalid entry for the batch size: enter 0 to 32767 messages"};
    }
    return std::nullopt;
}

Status saveDialOptions(platform::data::Database& db, const DialOptionsInput& input) {
    // Passing true lets an empty password through, as it means that the stored one stays. The
    // check also guarantees that the wholeNumberIn calls below, with the same ranges, hold a value
    // when they are dereferenced.
    if (checkDialOptions(input, true)) {
        return Error{platform::ERROR_INVALID_PARAMETER, "The dial-up options are out of range."};
    }
    // A mode outside 1 to 3 is stored as 1, so 4 becomes send and receive.
    const int mode = input.mode >= 1 && input.mode <= 3 ? input.mode : 1;
    // The order must follow the question marks in the statement below; the false in third place
    // goes to Dial_On_Startup.
    std::vector<Variant> values{Variant(input.userName),
                                Variant::integer(static_cast<int>(*wholeNumberIn(input.retries, 1, MAX_RETRIES_LIMIT))),
                                Variant(false),
                                Variant::integer(mode),
                                Variant(*wholeNumberIn(input.maxSize, 0, MAX_SIZE_LIMIT)),
                                Variant::integer(static_cast<int>(*wholeNumberIn(input.batchSize, 0, BATCH_SIZE_LIMIT)))};
    std::string sql = "UPDATE Options SET DUN_UserName = ?, DUN_Max_Retries = ?, Dial_On_Startup = ?, "
                      "Send_Receive = ?, Max_Size = ?, Batch_Size = ?";
    // The column and its value are appended together, at the end of both lists, to keep them in
    // step.
    if (!input.password.empty()) {
        auto secret = protectedSecret(input.password);
        if (!secret) {
            return secret.error();
        }
        sql += ", DUN_Password = ?";
        values.emplace_back(*secret);
    }
    return oneRow(db.execute(sql, values));
}

// An empty box counts as 0, which passes for "A" and "M" but falls below the minimum of 1 for "R".
std::optional<long> dialIntervalFor(const std::string& type, const std::string& minutes) {
    return wholeNumberIn(minutes, type == "R" ? 1 : 0, DIAL_INTERVAL_LIMIT);
}

Status saveSchedule(platform::data::Database& db, const std::string& type, long minutes) {
    return oneRow(db.execute("UPDATE Options SET DUN_Schedule_Type = ?, Dial_Interval = ?", {Variant(type), Variant(minutes)}));
}

// The password is protected first, so a failure there uses up no id and writes no row.
platform::Result<long> savePop3Account(platform::data::Database& db, long serverId, const Pop3AccountInput& input) {
    std::optional<std::string> secret;
    if (!input.password.empty()) {
        auto made = protectedSecret(input.password);
        if (!made) {
            return made.error();
        }
        secret = *made;
    }
    if (serverId == 0) {
        // Tested before GetNextId, so that a refused account does not take a number from the
        // counter.
        if (!secret) {
            return Error{platform::ERROR_INVALID_PARAMETER, "A new account needs a password."};
        }
        std::string counter = "POP3";
        auto id = GetNextId(db, counter);
        if (!id) {
            return id.error();
        }
        auto added = db.execute("INSERT INTO POP3 (Server_ID, Server_Address, Username, [Password]) VALUES (?, ?, ?, ?)",
                                {Variant(*id), Variant(input.server), Variant(input.login), Variant(*secret)});
        if (!added) {
            return added.error();
        }
        return *id;
    }
    std::string sql = "UPDATE POP3 SET Server_Address = ?, Username = ?";
    std::vector<Variant> values{Variant(input.server), Variant(input.login)};
    if (secret) {
        sql += ", [Password] = ?";
        values.emplace_back(*secret);
    }
    // The condition comes after the optional password, so serverId must be the last value: third
    // without a password, fourth with one.
    sql += " WHERE Server_ID = ?";
    values.emplace_back(serverId);
    auto changed = db.execute(sql, values);
    if (!changed) {
        return changed.error();
    }
    // A count of 0 means the account was deleted while it was being edited, and is reported
    // instead of passing as saved.
    if (*changed != 1) {
        return Error{NO_CURRENT_RECORD, "The account is no longer there."};
    }
    return serverId;
}

// The number of deleted rows is not looked at, so deleting an account that is already gone
// succeeds.
Status deletePop3Account(platform::data::Database& db, long serverId) {
    auto deleted = db.execute("DELETE FROM POP3 WHERE Server_ID = ?", {Variant(serverId)});
    if (!deleted) {
        return deleted.error();
    }
    return {};
}

platform::Result<std::string> providerSecret(const std::string& stored) { return platform::secrets::unprotect(stored); }

} // namespace mail

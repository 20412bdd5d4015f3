/*
 * Checks login names, addresses and passwords, answering with an empty Status or an Error that
 * carries a code and a text. The form checks look at the characters alone, while the two lookups
 * ask the database whether a name or address is in use. The lookups do not repeat the form checks,
 * so a caller needing both must call both.
 */
#include "mail-server/core/user_rules.h"

#include "mail-server/core/message_text.h"
#include "platform/core/error_codes.h"
#include "platform/core/text.h"

namespace mail {

using platform::Error;
using platform::Status;
using namespace platform::data;

namespace {

using platform::ERROR_INVALID_PARAMETER;

bool hasControlOrBlank(std::string_view text) {
    // Read as unsigned, bytes from 0x80 up compare above the blank, so UTF-8 letters pass.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7F) {
            return true;
        }
    }
    return false;
}

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < ' ' || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Characters, not octets: a login name in UTF-8 counts each character once.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and add nothing: C3 A9 counts 1 for C3
        // and 0 for A9.
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

} // namespace

Status checkLoginName(std::string_view name) {
    if (name.empty() || characters(name) > LOGIN_NAME_LIMIT || hasControlOrBlank(name)) {
        return Error{ERROR_INVALID_PARAMETER, BAD_LOGIN_NAME_TEXT};
    }
    return {};
}

Status checkUserAddress(std::string_view address) {
    if (!isValidAddress(address)) {
        return Error{ERROR_INVALID_PARAMETER, BAD_ADDRESS_TEXT};
    }
    return {};
}

Status checkUserPassword(std::string_view password) {
    // Blanks are allowed here, unlike in a login name, but a tab is refused as a control
    // character.
    if (password.empty() || hasControl(password)) {
        return Error{ERROR_INVALID_PARAMETER, BAD_PASSWORD_TEXT};
    }
    return {};
}

// No owner is left out, so a user's own present name counts as taken too.
Status checkLoginNameFree(Database& db, std::string_view name) {
    auto rs = db.openRecordset("SELECT User_Name FROM Users WHERE User_Name = ?", RecordsetType::Snapshot,
                               {Variant(std::string(name))});
    if (!rs) {
        return rs.error();
    }
    if (!rs->eof()) {
        return Error{jet::DUPLICATE_KEY, NAME_TAKEN_TEXT};
    }
    return {};
}

Status checkAddressFree(Database& db, std::string_view address, std::string_view owner) {
    const std::string wanted = platform::toLowerAscii(platform::trim(address));
    // A blank address counts as free, so no query runs for it.
    if (wanted.empty()) {
        return {};
    }
    // Text compares of the engine ignore case, so both tables are asked directly.
    const char* const queries[] = {
        "SELECT User_Name FROM Users WHERE User_Email = ? AND User_Name <> ?",
        "SELECT User_Name FROM AliasEMails WHERE Alias_Email = ? AND (User_Name <> ? OR User_Name IS NULL)",
    };
    // The owner's own rows do not block the address. An alias without an owner does, and needs the
    // IS NULL test because comparing NULL with <> is never true.
    for (const char* sql : queries) {
        auto rs = db.openRecordset(sql, RecordsetType::Snapshot, {Variant(wanted), Variant(std::string(owner))});
        if (!rs) {
            return rs.error();
        }
        if (!rs->eof()) {
            return Error{jet::DUPLICATE_KEY, ADDRESS_TAKEN_TEXT};
        }
    }
    return {};
}

} // namespace mail

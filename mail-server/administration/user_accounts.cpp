/*
 * Checks and writes user accounts, passwords and forwarding, and tells whether mailbox rows may be
 * changed now. Adding and updating share saveAccount, which runs checkAccount, opens a
 * transaction, checks again and then calls writeAccount. Deletion removes a user's rows in one
 * transaction, with the message files handled around it. Functions with an output argument use it
 * to tell the window which input was at fault. The server context supplies the database and the
 * busy states that block a change.
 */
#include "mail-server/administration/user_accounts.h"

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_text.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/user_rules.h"
#include "platform/core/error_codes.h"
#include "platform/core/text.h"
#include "platform/secrets/password_hash.h"

namespace mail {

using platform::Error;
using platform::Status;
using namespace platform::data;

namespace {

using platform::ERROR_INVALID_PARAMETER;
constexpr long BUSY = 3218; // the record lock number: someone else works on the rows

// Runs body inside one transaction of the server's workspace; rolls back when it fails.
template <typename Body> Status inTransaction(ServerContext& ctx, Body&& body) {
    // If the transaction cannot start, body never runs. An error returned by body is what triggers
    // the rollback, so body must return its failures and not swallow them.
    if (auto s = ctx.dbs.workspace.beginTrans(); !s) {
        return s;
    }
    Status status = body();
    if (!status) {
        (void)ctx.dbs.workspace.rollback();
        return status;
    }
    return ctx.dbs.workspace.commitTrans();
}

// Ignores case, and blanks around the setting: an AdminName of " Postmaster " matches the user
// "postmaster". An empty setting matches nobody.
bool isAdministrator(const ServerContext& ctx, const std::string& name) {
    return !ctx.settings.AdminName.empty() &&
           platform::toLowerAscii(platform::trim(ctx.settings.AdminName)) == platform::toLowerAscii(name);
}

// Drops the row count. Code that must notice a missing row, such as changePassword, calls the
// database directly.
Status execute(Database& db, std::string_view sql, const std::vector<Variant>& params) {
    auto n = db.execute(sql, params);
    return n ? Status{} : Status(n.error());
}

Status writeAccount(ServerContext& ctx, const AccountInput& input, bool adding) {
    Database& db = ctx.dbs.mailDb;
    // Stays empty when no password was typed, which the update below takes as "keep the stored
    // one".
    std::string hash;
    if (!input.password.empty()) {
        auto hashed = platform::secrets::hashPassword(input.password);
        if (!hashed) {
            return hashed.error();
        }
        hash = std::move(*hashed);
    }
    if (adding) {
        return execute(db,
                       "INSERT INTO Users (User_Name, User_Password, User_Email, User_FullName) VALUES (?, ?, ?, ?)",
                       {input.loginName, hash, input.email, input.fullName});
    }
    auto rs = db.openRecordset("Users", RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    if (auto s = rs->setIndex("PrimaryKey"); !s) {
        return s;
    }
    if (auto s = rs->seek("=", {Variant(input.loginName)}); !s) {
        return s;
    }
    // The user can be deleted while the edit window is open; the error then makes the caller roll
    // back.
    if (rs->noMatch()) {
        return Error{jet::NO_CURRENT_RECORD, "The user " + input.loginName + " no longer exists"};
    }
    if (auto s = rs->edit(); !s) {
        return s;
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"User_Email", &input.email}, {"User_FullName", &input.fullName}, {"User_Password", &hash}};
    for (const auto& [name, value] : fields) {
        // Compares addresses, not texts, to single out the password entry. Without this skip, an
        // edit with an empty password box would overwrite the stored hash with an empty text.
        if (value == &hash && hash.empty()) {
            continue;
        }
        if (auto s = rs->setField(name, Variant(*value)); !s) {
            return s;
        }
    }
    return rs->update();
}

Status saveAccount(ServerContext& ctx, const AccountInput& input, bool adding, AccountField& field) {
    // Refuses bad input before a transaction is opened.
    if (auto s = checkAccount(ctx, input, adding, field); !s) {
        return s;
    }
    // The checks run again under the write lock, so two windows cannot both take a name.
    return inTransaction(ctx, [&]() -> Status {
        if (auto s = checkAccount(ctx, input, adding, field); !s) {
            return s;
        }
        // From here on a failure is the write's own, so no box is named.
        field = AccountField::None;
        return writeAccount(ctx, input, adding);
    });
}

} // namespace

// Runs the checks in table order and stops at the first failure, setting field to its box; on
// success field is None. The order matters: the form of a name or address is checked before the
// database is searched for it. Login name checks apply only when adding, because an edit does not
// change the name.
Status checkAccount(ServerContext& ctx, const AccountInput& input, bool adding, AccountField& field) {
    Database& db = ctx.dbs.mailDb;
    struct Check {
        AccountField field;
        bool applies;
        Status (*run)(Database&, const AccountInput&);
    };
    const Check checks[] = {
        {AccountField::LoginName, adding, [](Database&, const AccountInput& in) { return checkLoginName(in.loginName); }},
        {AccountField::LoginName, adding,
         [](Database& d, const AccountInput& in) { return checkLoginNameFree(d, in.loginName); }},
        {AccountField::FullName, true,
         [](Database&, const AccountInput& in) {
             return in.fullName.empty() ? Status(Error{ERROR_INVALID_PARAMETER, "Please enter a valid full name"}) : Status{};
         }},
        {AccountField::EMail, true, [](Database&, const AccountInput& in) { return checkUserAddress(in.email); }},
        {AccountField::EMail, true,
         [](Database& d, const AccountInput& in) { return checkAddressFree(d, in.email, in.loginName); }},
        {AccountField::Password, adding || !input.password.empty(),
         [](Database&, const AccountInput& in) { return checkUserPassword(in.password); }},
    };
    for (const auto& check : checks) {
        if (!check.applies) {
            continue;
        }
        if (auto s = check.run(db, input); !s) {
            field = check.field;
            return s;
        }
    }
    field = AccountField::None;
    return {};
}

Status addAccount(ServerContext& ctx, const AccountInput& input, AccountField& field) {
    return saveAccount(ctx, input, true, field);
}

Status updateAccount(ServerContext& ctx, const AccountInput& input, AccountField& field) {
    return saveAccount(ctx, input, false, field);
}

// Refuses the administrator and any mailbox now in use before touching anything. The rows then go
// together or not at all.
Status deleteUser(ServerContext& ctx, const std::string& name) {
    if (isAdministrator(ctx, name)) {
        return Error{ERROR_INVALID_PARAMETER, ADMIN_DELETE_TEXT};
    }
    // The set is searched with lower-case names, as in mailboxRowsMayChange.
    if (ctx.heldMailboxes.contains(platform::toLowerAscii(name))) {
        return Error{BUSY, MAILBOX_BUSY_TEXT};
    }
    Database& db = ctx.dbs.mailDb;
    // The files of the user's large messages go once their rows (and keys) are gone.
    auto bodies = bodyFilesOfOwner(db, name);
    Status status = inTransaction(ctx, [&]() -> Status {
        // Rows that belong to the user go first and the Users row last. The UPDATE clears the
        // internal forwarding of others who forward to this user, so that none keeps pointing at a
        // deleted name.
        const char* const statements[] = {
            "DELETE FROM InMail WHERE User_Name = ?",
            "DELETE FROM AliasEMails WHERE User_Name = ?",
            "DELETE FROM AutoResponder WHERE User_Name = ?",
            "UPDATE Users SET User_Fwd_Address_Int = '' WHERE User_Fwd_Address_Int = ?",
            "DELETE FROM Users WHERE User_Name = ?",
        };
        for (const char* sql : statements) {
            if (auto s = execute(db, sql, {Variant(name)}); !s) {
                return s;
            }
        }
        return {};
    });
    // If the files could not be listed, the rows are deleted all the same and only this step is
    // skipped.
    if (bodies) {
        removeUnreferencedBodies(db, *bodies);
    }
    return status;
}

// The password is checked in its typed form, since the rules cannot be applied to a hash, and only
// the hash is stored.
Status changePassword(ServerContext& ctx, const std::string& name, const std::string& password) {
    if (auto s = checkUserPassword(password); !s) {
        return s;
    }
    auto hash = platform::secrets::hashPassword(password);
    if (!hash) {
        return hash.error();
    }
    auto n = ctx.dbs.mailDb.execute("UPDATE Users SET User_Password = ? WHERE User_Name = ?",
                                    {Variant(*hash), Variant(name)});
    if (!n) {
        return n.error();
    }
    // An UPDATE that matches no row is not a database error, so the count is what reveals a
    // missing user.
    if (*n == 0) {
        return Error{jet::NO_CURRENT_RECORD, "The user " + name + " no longer exists"};
    }
    return {};
}

// Checks both targets before writing either. They are stored trimmed and in lower case (" Bob "
// becomes "bob"), and an empty one is valid and clears that forwarding.
Status applyForwarding(ServerContext& ctx, const std::string& name, const ForwardingInput& input,
                       bool& internalRefused) {
    const std::string internal = platform::toLowerAscii(platform::trim(input.internal));
    const std::string external = platform::toLowerAscii(platform::trim(input.external));
    Database& db = ctx.dbs.mailDb;
    // Set ahead of the internal checks so that each return among them blames the internal box; it
    // is cleared once they have passed.
    internalRefused = true;
    if (!internal.empty()) {
        if (!checkLoginName(internal)) {
            return Error{ERROR_INVALID_PARAMETER, BAD_INTERNAL_TEXT};
        }
        auto rs = db.openRecordset("SELECT User_Name FROM Users WHERE User_Name = ?", RecordsetType::Snapshot,
                                   {Variant(internal)});
        if (!rs) {
            return rs.error();
        }
        // A well-formed name that no user has gets the same message as a malformed one.
        if (rs->eof()) {
            return Error{ERROR_INVALID_PARAMETER, BAD_INTERNAL_TEXT};
        }
    }
    internalRefused = false;
    if (!external.empty() && !isValidAddress(external)) {
        return Error{ERROR_INVALID_PARAMETER, BAD_FORWARD_TEXT};
    }
    auto n = db.execute("UPDATE Users SET User_Fwd_Address = ?, User_Fwd_Address_Int = ? WHERE User_Name = ?",
                        {Variant(external), Variant(internal), Variant(name)});
    if (!n) {
        return n.error();
    }
    if (*n == 0) {
        return Error{jet::NO_CURRENT_RECORD, "The user " + name + " no longer exists"};
    }
    return {};
}

// The argument order differs: checkAddressFree takes the address first and the owner second.
Status checkAlias(ServerContext& ctx, const std::string& owner, std::string_view alias) {
    return checkAddressFree(ctx.dbs.mailDb, alias, owner);
}

// A held mailbox blocks only its own owner's rows, while a running distribution or provider
// session blocks the rows of every owner. An empty owner skips the first test.
Status mailboxRowsMayChange(const ServerContext& ctx, const std::string& owner) {
    if (!owner.empty() && ctx.heldMailboxes.contains(platform::toLowerAscii(owner))) {
        return Error{BUSY, MAILBOX_BUSY_TEXT};
    }
    // Rows without an owner are the provider session's and the distribution's.
    if (ctx.distributing) {
        return Error{BUSY, PROVIDER_BUSY_TEXT};
    }
    return outboxRowsMayChange(ctx);
}

// Looks only at the provider session; held mailboxes and distribution do not matter here.
Status outboxRowsMayChange(const ServerContext& ctx) {
    if (ctx.providerSession) {
        return Error{BUSY, PROVIDER_BUSY_TEXT};
    }
    return {};
}

} // namespace mail

#pragma once
// What the user windows decide, apart from their controls: adding and changing an account under
// the shared user rules, deleting a user with everything keyed by its name, a new password,
// forwarding and alias checks, and the guards that keep mailbox rows still while a POP3 session
// or the provider session works on them. Every write is one transaction; passwords are stored as
// hashes. Errors carry the text a window shows.

#include "platform/core/result.h"

#include <string>
#include <string_view>

namespace mail {

struct ServerContext;

// The box a refused account belongs to, so the window can put the focus there.
enum class AccountField { None, LoginName, FullName, EMail, Password };

struct AccountInput {
    std::string loginName;
    std::string fullName;
    std::string email;
    // Empty when editing: the stored password stays.
    std::string password;
};

inline constexpr const char* ADMIN_DELETE_TEXT = "The administrator cannot be deleted";
inline constexpr const char* MAILBOX_BUSY_TEXT = "The mailbox of this user is in use by a mail client; please try again later";
inline constexpr const char* PROVIDER_BUSY_TEXT = "The provider session is running; please try again later";
inline constexpr const char* BAD_FORWARD_TEXT = "Please enter a valid e-mail address for forwarding";
inline constexpr const char* BAD_INTERNAL_TEXT = "Please enter a valid username for internal forwarding";

// The checks of a new account (every rule) or of a changed one (its login name is fixed; an empty
// password keeps the stored one). field names the box at fault.
platform::Status checkAccount(ServerContext& ctx, const AccountInput& input, bool adding, AccountField& field);
// Checks again inside the write's transaction and stores the row.
platform::Status addAccount(ServerContext& ctx, const AccountInput& input, AccountField& field);
platform::Status updateAccount(ServerContext& ctx, const AccountInput& input, AccountField& field);

// Deletes the user, its mailbox rows, aliases and autoresponder texts, and clears other users'
// internal forwarding to it, in one transaction. Refused for the administrator and while a POP3
// session holds the mailbox.
platform::Status deleteUser(ServerContext& ctx, const std::string& name);

// Stores the hash of a new password. An empty password is refused; a missing user is an error.
platform::Status changePassword(ServerContext& ctx, const std::string& name, const std::string& password);

// Forwarding as the forwarding window applies it: the outside address (outer blanks removed,
// lower case) must be a valid address when given; the internal target (the same) must name a
// user. internalField tells which of the two was refused.
struct ForwardingInput {
    std::string external;
    std::string internal;
};
platform::Status applyForwarding(ServerContext& ctx, const std::string& name, const ForwardingInput& input,
                                 bool& internalRefused);

// An alias of owner: refused when another user has it as address or another alias row holds it.
platform::Status checkAlias(ServerContext& ctx, const std::string& owner, std::string_view alias);

// A mailbox row of owner (empty: mail not yet distributed) may be deleted now: no POP3 session
// holds that mailbox, and neither the provider session nor a distribution runs.
platform::Status mailboxRowsMayChange(const ServerContext& ctx, const std::string& owner);
// Outbox rows may be deleted now: the provider session is not running.
platform::Status outboxRowsMayChange(const ServerContext& ctx);

} // namespace mail

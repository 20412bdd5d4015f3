#pragma once
// The administrator account: the login and menu-lock password checks and the choice of the
// administrator in the options window. The administrator's password is kept as the hash of the
// mail user it belongs to; a plain password of an older version is compared once and then
// replaced by its hash.

#include "platform/core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace mail {

struct ServerContext;

// True when the database names an administrator (a name and a stored password): then every way
// into the control panel goes through the login window.
bool administratorExists(const ServerContext& ctx);

// True when plain is the administrator's password (AdminPassword holds its hash). An older plain
// AdminPassword is compared exactly, then replaced by its hash in the Options row.
bool checkAdminPassword(ServerContext& ctx, std::string_view plain);

// The login: the name compares ignoring case with AdminName, the password exactly; both are
// always checked.
bool checkAdminLogin(ServerContext& ctx, std::string_view name, std::string_view password);

// Why the options window refused an administrator.
enum class AdminRefusal { NoName, NoPassword, NoSuchUser, WrongPassword };

struct AdminChoice {
    std::optional<AdminRefusal> refused;
    platform::Status written; // the write's outcome when nothing was refused
};

// Makes the mail user name the administrator when password is that user's password: writes
// System_Admin (as typed), System_Password (the user's hash) and Start_at_booting_time (False) in
// one statement, then sets AdminName and AdminPassword. Nothing changes on a refusal or a failed
// write.
AdminChoice chooseAdministrator(ServerContext& ctx, const std::string& name, const std::string& password);

} // namespace mail

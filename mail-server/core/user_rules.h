#pragma once
// The one rule set for mail users, shared by the administration windows and tarvexmail-setup:
// a login name of 1 to LOGIN_NAME_LIMIT characters without blanks or control characters, a valid
// address that no other user or alias holds, a non-empty password, and alias addresses that no
// other user or alias holds. Addresses compare ignoring case. Errors carry the text a window
// shows.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <string>
#include <string_view>

namespace mail {

// Longest login name (also the longest internal forwarding target).
inline constexpr int LOGIN_NAME_LIMIT = 20;

inline constexpr const char* BAD_LOGIN_NAME_TEXT = "Please enter a valid user name";
inline constexpr const char* BAD_ADDRESS_TEXT = "Please enter a valid e-mail address";
inline constexpr const char* BAD_PASSWORD_TEXT = "Please enter a valid password";
inline constexpr const char* NAME_TAKEN_TEXT = "A user with this login name already exists";
inline constexpr const char* ADDRESS_TAKEN_TEXT = "This e-mail address is already used by another user or alias";

// The checks of one value on its own.
platform::Status checkLoginName(std::string_view name);
platform::Status checkUserAddress(std::string_view address);
platform::Status checkUserPassword(std::string_view password);

// The checks against the stored users: no user has the name yet.
platform::Status checkLoginNameFree(platform::data::Database& db, std::string_view name);
// No user but owner has the address as User_Email, and no alias row of another user holds it.
// owner may be empty (a new user whose name is not stored yet). An empty address passes.
platform::Status checkAddressFree(platform::data::Database& db, std::string_view address, std::string_view owner);

} // namespace mail

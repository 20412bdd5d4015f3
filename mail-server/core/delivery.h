#pragma once
// The delivered mail database: a new installation's "MailServ.Mdb" with every table, the one
// Options row and the id counters, configured to serve local mail at once (the local-network
// link, a manual schedule), and the provisioning of its administrator and users. Passwords
// arrive as text read from files and are stored as salted hashes.

#include "platform/core/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct UserEntry {
    std::string name;
    std::string email;
    std::string password;
};

struct DeliveryRequest {
    std::string folder;
    // The administrator, also a user of the server; without one the server opens the control
    // panel at start until one is set.
    std::optional<UserEntry> admin;
    std::vector<UserEntry> users;
    // The database key; none: the installation's default, and no settings file is written.
    std::optional<std::string> databasePassword;
};

// The Options values of a delivered database that make the server count as configured without
// a provider: link through the local network, manual dialling, provider placeholders.
inline constexpr const char* DELIVERED_LINK = "proxy";
inline constexpr const char* DELIVERED_SCHEDULE = "M";
inline constexpr const char* DELIVERED_SMTP_SERVER = "localhost";
inline constexpr const char* DELIVERED_PROVIDER_ACCOUNT = "not-set";

// Users, one a line: name, e-mail address, password, separated by tabs. Blank lines and lines
// starting with '#' are skipped. Errors name the line.
platform::Result<std::vector<UserEntry>> parseUserList(std::string_view text);

// A password from a file: its first line without the line end; an empty one is an error.
platform::Result<std::string> readPasswordFile(const std::string& path);

// Creates the folder's database. Fails, touching nothing, when it exists already.
platform::Status deliverDatabase(const DeliveryRequest& request);

// Adds users to the folder's existing database (its password from the settings file), all or
// none: a name or address already present is an error.
platform::Status addUsers(const std::string& folder, const std::vector<UserEntry>& users);

// Gives the folder's existing database that has no administrator (one made without) its
// administrator, and adds users in the same transaction. The administrator is the mail user of
// that name when there is one, whose password admin.password must then be; otherwise a new user
// with the address admin.email. A database that has an administrator is refused and left as it
// was: the control panel's options window changes it, after a login.
platform::Status setAdministrator(const std::string& folder, const UserEntry& admin, const std::vector<UserEntry>& users);

} // namespace mail

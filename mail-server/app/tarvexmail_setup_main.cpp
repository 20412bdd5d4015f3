// tarvexmail-setup: makes the delivered mail database of a new installation, or adds users to an
// existing one. Passwords come from files, never from the command line.
//
//   tarvexmail-setup [--folder DIR] [--admin NAME --admin-password-file FILE | --create] [--users FILE]
//                    [--database-password-file FILE]
//   tarvexmail-setup --folder DIR --show-recovery-key
//
// DIR defaults to the user's data folder, ~/.local/share/tarvexmail, the server's default too.
// Without "MailServ.Mdb" in DIR it is created (and DIR with it) when --admin (or --create, for a database whose
// administrator is set later) is given, with the administrator and the users; with one there,
// --users adds those users and --admin sets the administrator of a database that has none (an
// existing administrator is changed only in the control panel). An existing database is never
// replaced. The
// users file has one user a line: name, e-mail address, password, separated by tabs. Without
// --database-password-file a new database gets a random key, stored protected in tarvexmail.ini,
// and printed once as the installation's recovery key: a backup restores on another installation
// (a new data folder, another machine or user) only with it. --show-recovery-key prints it again.

#include "mail-server/app/command_line.h"
#include "platform/files/private_folder.h"
#include "mail-server/core/data_folder.h"
#include "mail-server/core/delivery.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "platform/core/error_codes.h"
#include "platform/data/database.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* USAGE =
    "usage: tarvexmail-setup [--folder DIR] [--admin NAME --admin-password-file FILE | --create] [--users FILE]\n"
    "                        [--database-password-file FILE]\n"
    "       tarvexmail-setup [--folder DIR] --show-recovery-key\n";

struct Options {
    std::string folder;
    std::string admin;
    std::string adminPasswordFile;
    std::string usersFile;
    std::string databasePasswordFile;
    bool create = false;
    bool showRecoveryKey = false;
};

platform::Result<Options> parse(const std::vector<std::string>& args) {
    Options o;
    mail::app::OptionReader reader(args);
    while (reader.next()) {
        platform::Status s;
        if (reader.is("--folder")) {
            s = reader.value(o.folder);
        } else if (reader.is("--admin")) {
            s = reader.value(o.admin);
        } else if (reader.is("--admin-password-file")) {
            s = reader.value(o.adminPasswordFile);
        } else if (reader.is("--users")) {
            s = reader.value(o.usersFile);
        } else if (reader.is("--database-password-file")) {
            s = reader.value(o.databasePasswordFile);
        } else if (reader.is("--create")) {
            o.create = true;
        } else if (reader.is("--show-recovery-key")) {
            o.showRecoveryKey = true;
        } else {
            s = reader.unknown();
        }
        if (!s) {
            return s.error();
        }
    }
    if (o.create && !o.admin.empty()) {
        return platform::Error{87, "--create makes a database without an administrator: give --admin or --create, "
                                   "not both"};
    }
    if (o.admin.empty() != o.adminPasswordFile.empty()) {
        return platform::Error{platform::ERROR_INVALID_PARAMETER, "--admin and --admin-password-file go together"};
    }
    if (o.showRecoveryKey && (o.create || !o.admin.empty() || !o.usersFile.empty() || !o.databasePasswordFile.empty())) {
        return platform::Error{platform::ERROR_INVALID_PARAMETER, "--show-recovery-key goes alone with --folder"};
    }
    return o;
}

platform::Result<std::vector<mail::UserEntry>> readUsers(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return platform::Error{platform::ERROR_INVALID_PARAMETER, "cannot read the users file " + path};
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The file holds passwords: others should not read it.
    const auto permissions = std::filesystem::status(path).permissions();
    if ((permissions & (std::filesystem::perms::group_read | std::filesystem::perms::others_read)) !=
        std::filesystem::perms::none) {
        std::fprintf(stderr, "tarvexmail-setup: warning: %s holds passwords and other users may read it\n",
                     path.c_str());
    }
    auto users = mail::parseUserList(text.str());
    if (!users) {
        return platform::Error{users.error().code, path + ": " + users.error().message};
    }
    return users;
}

constexpr const char* RECOVERY_KEY_NOTE =
    "Recovery key of this installation (the database key). Keep it apart from this computer: a\n"
    "backup (MailServ.Zip) restores on a new installation or machine only with it.\n";

constexpr const char* DELIVERED_KEY_NOTE =
    "This installation has no database key of its own: tarvexmail.ini holds none, so its database\n"
    "is protected only by the delivered default key, which every copy of the program knows:\n";

platform::Status showRecoveryKey(const std::string& folder) {
    if (!std::filesystem::exists(std::filesystem::path(folder) / mail::MAIL_DB_FILE)) {
        return platform::Error{platform::data::jet::FILE_NOT_FOUND, "there is no mail database in " + folder};
    }
    auto installation = mail::loadInstallationSettings(folder);
    if (!installation) {
        return installation.error();
    }
    if (installation->databasePassword == mail::DEFAULT_DATABASE_PASSWORD) {
        // An older installation without a key of its own: what opens it is no secret.
        std::printf("%s%s\n", DELIVERED_KEY_NOTE, installation->databasePassword.c_str());
        return {};
    }
    std::printf("%s%s\n", RECOVERY_KEY_NOTE, installation->databasePassword.c_str());
    return {};
}

platform::Status run(const Options& o) {
    // An existing folder must be fit for the server before anything is read or written there; a
    // new one is made private by the delivery.
    if (std::error_code ec; std::filesystem::exists(o.folder, ec)) {
        if (auto s = mail::checkDataFolder(o.folder); !s) {
            return s;
        }
    }
    if (o.showRecoveryKey) {
        return showRecoveryKey(o.folder);
    }
    std::vector<mail::UserEntry> users;
    if (!o.usersFile.empty()) {
        auto read = readUsers(o.usersFile);
        if (!read) {
            return read.error();
        }
        users = std::move(*read);
    }
    const bool exists = std::filesystem::exists(std::filesystem::path(o.folder) / mail::MAIL_DB_FILE);
    if (exists) {
        if (o.create || !o.databasePasswordFile.empty() || (o.usersFile.empty() && o.admin.empty())) {
            return platform::Error{platform::data::jet::DATABASE_EXISTS,
                                   "the database in " + o.folder +
                                       " already exists; it is never replaced (--users adds users to it, --admin "
                                       "sets its administrator when it has none)"};
        }
        if (o.admin.empty()) {
            return mail::addUsers(o.folder, users);
        }
        auto password = mail::readPasswordFile(o.adminPasswordFile);
        if (!password) {
            return password.error();
        }
        return mail::setAdministrator(o.folder, mail::UserEntry{o.admin, o.admin + "@localhost", *password}, users);
    }
    if (o.admin.empty() && !o.create) {
        // A mistyped folder must not quietly become a new installation.
        return platform::Error{platform::data::jet::FILE_NOT_FOUND,
                               "there is no mail database in " + o.folder +
                                   "; give --admin (or --create) to make a new one"};
    }
    mail::DeliveryRequest request;
    request.folder = o.folder;
    request.users = std::move(users);
    if (!o.admin.empty()) {
        auto password = mail::readPasswordFile(o.adminPasswordFile);
        if (!password) {
            return password.error();
        }
        request.admin = mail::UserEntry{o.admin, o.admin + "@localhost", *password};
    }
    if (!o.databasePasswordFile.empty()) {
        auto password = mail::readPasswordFile(o.databasePasswordFile);
        if (!password) {
            return password.error();
        }
        request.databasePassword = *password;
    }
    if (auto s = mail::deliverDatabase(request); !s) {
        return s;
    }
    // A generated key is shown once; a key the administrator gave is known already.
    return request.databasePassword ? platform::Status{} : showRecoveryKey(o.folder);
}

} // namespace

int main(int argc, char** argv) {
    if (mail::app::wantsHelp(mail::app::arguments(argc, argv),
                             {"--folder", "--admin", "--admin-password-file", "--users", "--database-password-file"})) {
        return platform::cli::printUsage(USAGE);
    }
    auto options = parse(mail::app::arguments(argc, argv));
    if (!options) {
        return platform::cli::usageError("tarvexmail-setup", options.error().message, USAGE);
    }
    // Whatever the umask: the folder, databases and settings are the user's alone.
    platform::files::keepNewFilesPrivate();
    if (options->folder.empty()) {
        // The default folder, made (private) only for a new installation, as a named one.
        options->folder = platform::cli::defaultDataFolder("tarvexmail");
        if (options->folder.empty()) {
            platform::cli::reportError("tarvexmail-setup", "the user has no home folder for the data; give --folder");
            return 1;
        }
    }
    if (auto s = run(*options); !s) {
        platform::cli::reportError("tarvexmail-setup", s.error().message);
        return 1;
    }
    return 0;
}

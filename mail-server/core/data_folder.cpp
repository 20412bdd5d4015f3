/*
 * Goes through a data folder from the outside in: the folder itself, then its direct entries, then
 * the bodies folder inside it. The first check that fails ends the run, and its error carries a
 * code and a full sentence for the user; an empty status means that the folder passed.
 */
#include "mail-server/core/data_folder.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
#include "platform/files/atomic_file.h"
#include "platform/files/private_folder.h"

#include <filesystem>
#include <string_view>

namespace mail {

namespace fs = std::filesystem;

namespace {

// The beginnings of the names of every entry the server makes in the data folder: the databases
// with their side files, tarvexmail.ini, .lock, .reserve (and the settings' temporary copies),
// the bodies folder and a backup's partial archive.
constexpr std::string_view OWN_ENTRIES[] = {MAIL_DB_FILE, ERROR_DB_FILE, TEMP_DB_FILE, "tarvexmail.",
                                            BODIES_FOLDER, ".MailServ.Zip"};

// Compares by prefix, so one table entry covers several files: "tarvexmail." matches both
// tarvexmail.ini and tarvexmail.lock. A name shorter than the prefix simply fails to match, since
// substr stops at its end.
bool isOwnEntry(std::string_view name) {
    for (const std::string_view own : OWN_ENTRIES) {
        if (name.substr(0, own.size()) == own) {
            return true;
        }
    }
    return false;
}

} // namespace

platform::Status checkDataFolder(const std::string& folder) {
    if (auto s = platform::files::checkPrivateFolder(folder); !s) {
        return platform::Error{s.error().code, "The data folder cannot be used: " + s.error().message + "."};
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code linkError;
        if (isOwnEntry(name) && entry.is_symlink(linkError)) {
            return platform::Error{platform::files::ERROR_ACCESS_DENIED_CODE,
                                   "The data folder cannot be used: " + entry.path().string() +
                                       " is a symbolic link, and the server never follows one there (it could lead "
                                       "its writes to a file elsewhere): remove the link."};
        }
    }
    // A folder that cannot be opened sets ec and yields the end iterator, so the loop ran zero
    // times. Without this test it would pass for a folder without links.
    if (ec) {
        return platform::Error{platform::files::ERROR_READ_FAULT_CODE,
                               "The data folder " + folder + " cannot be read: " + ec.message() + "."};
    }
    // The bodies folder may be missing; it is checked once it exists.
    const std::string bodies = bodiesFolder(folder);
    if (fs::exists(fs::symlink_status(bodies, ec))) {
        if (auto s = platform::files::checkPrivateFolder(bodies); !s) {
            return platform::Error{s.error().code, "The data folder cannot be used: " + s.error().message + "."};
        }
    }
    return {};
}

} // namespace mail

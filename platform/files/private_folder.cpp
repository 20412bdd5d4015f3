/*
 * Makes folders that only their owner can enter, and checks the owner and mode of existing ones.
 * dataFolder returns a folder named by the caller once it is known to exist, and otherwise has
 * makePrivateFolder create the program's default one. makePrivateFolder leaves folders that are
 * already there as they are; judging those is the work of checkPrivateFolder.
 */
#include "platform/files/private_folder.h"

#include "platform/core/command_line.h"
#include "platform/files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

constexpr DomainErrors makeError{ErrorDomain::Win32};

// A uid without an account entry has no name, so the number is shown instead.
std::string userName(uid_t uid) {
    if (const passwd* user = ::getpwuid(uid); user && user->pw_name) {
        return user->pw_name;
    }
    return "uid " + std::to_string(uid);
}

// The mask drops the file type bits, so 040775 gives "0775".
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

} // namespace

Status makePrivateFolder(const std::string& path) {
    if (path.empty()) {
        return makeError(ERROR_PATH_NOT_FOUND_CODE, "no folder named");
    }
    // Walks the path from the top, one part longer each time: "/a/b" gives "/a", then "/a/b" when
    // no slash is left. Searching from pos + 1 skips the leading slash, so the root itself is not
    // tried.
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        // No check beforehand: EEXIST is the usual answer for parents already there, and it also
        // covers another process making the folder first.
        if (::mkdir(part.c_str(), 0700) == 0) {
            // mkdir takes the umask off; a private folder must not depend on it either way.
            if (::chmod(part.c_str(), 0700) != 0) {
                return errnoError(errno, "cannot make the folder " + part + " private", ERROR_WRITE_FAULT_CODE);
            }
            // The new folder's entry must outlast a crash too.
            if (auto synced = syncFolder(folderOf(part)); !synced) {
                return makeError(synced.error().code, "the folder " + part +
                                                          " was made, but the change may be lost in a crash: " +
                                                          synced.error().message);
            }
        } else if (errno != EEXIST) {
            return errnoError(errno, "cannot create the folder " + part, ERROR_WRITE_FAULT_CODE);
        }
    }
    // EEXIST is also what mkdir says when a plain file has the name, so the end result is looked
    // at once more. A link to a folder passes, as stat follows it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return makeError(ERROR_PATH_NOT_FOUND_CODE, path + " is not a folder");
    }
    return {};
}

Status checkPrivateFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errnoError(errno, "cannot use the folder " + path, ERROR_PATH_NOT_FOUND_CODE);
    }
    if (!S_ISDIR(st.st_mode)) {
        return makeError(ERROR_PATH_NOT_FOUND_CODE, path + " is not a folder");
    }
    // The effective user is the one who owns the files this process makes.
    const uid_t self = ::geteuid();
    // Mode 0700 would not be enough under another owner, who can change the mode at will.
    if (st.st_uid != self) {
        return makeError(ERROR_ACCESS_DENIED_CODE,
                         "the folder " + path + " belongs to " + userName(st.st_uid) + ", not to " + userName(self) +
                             ", who runs this program: run the program as " + userName(st.st_uid) +
                             ", or give the folder to " + userName(self) + " (chown -R " + userName(self) + " " +
                             path + ") once you have checked what it holds");
    }
    // Only writing by others is refused: 0755 passes, 0775 does not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return makeError(ERROR_ACCESS_DENIED_CODE,
                         "the folder " + path + " can be written by other users (mode " + octal(st.st_mode) +
                             "): make it private (chmod 700 " + path + ")");
    }
    return {};
}

// Takes all rights of group and others from files made later: 0666 becomes 0600. The umask belongs
// to the whole process, so this must run before the files are created and acts on all threads.
void keepNewFilesPrivate() { ::umask(077); }

Result<std::string> dataFolder(const std::string& named, std::string_view program) {
    if (!named.empty()) {
        // A named folder is not created, so a mistyped path gives an error and not a new, empty
        // data folder.
        struct stat st {};
        if (::stat(named.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return makeError(ERROR_PATH_NOT_FOUND_CODE, "the folder " + named + " does not exist");
        }
        return named;
    }
    const std::string folder = cli::defaultDataFolder(program);
    if (folder.empty()) {
        return makeError(ERROR_PATH_NOT_FOUND_CODE, "the user has no home folder for the data; give --folder");
    }
    // The code becomes path not found whatever went wrong; the actual cause stays in the message.
    if (auto made = makePrivateFolder(folder); !made) {
        return makeError(ERROR_PATH_NOT_FOUND_CODE, "cannot make the data folder " + folder + ": " + made.error().message);
    }
    return folder;
}

} // namespace platform::files

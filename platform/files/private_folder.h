#pragma once
// Folders that belong to one user alone: made 0700 whatever the umask, and checked before a
// program that may run with more rights than another user trusts what lies in them (a folder
// another user owns or can write may hold links planted to turn the program's writes against
// files of its own). Every program's default data folder is made here. Error codes are Win32
// numbers, as in atomic_file.h.

#include "platform/core/result.h"

#include <string>
#include <string_view>

namespace platform::files {

// Makes the folder and its missing parents, each new one 0700 whatever the umask (an existing
// folder keeps its mode); each new folder's entry is synced to disk in its parent.
Status makePrivateFolder(const std::string& path);

// The folder exists, is owned by the user the program runs as and cannot be written by the group
// or others. The error says which of these fails and how to put it right.
Status checkPrivateFolder(const std::string& path);

// From now on every file and folder the process makes (also those a library makes, such as a
// database engine's side files) is its user's alone: the umask becomes 077.
void keepNewFilesPrivate();

// The data folder to use: the folder named on the command line, which must exist (an error
// otherwise), or the program's default one (platform::cli::defaultDataFolder), made private when
// missing.
Result<std::string> dataFolder(const std::string& named, std::string_view program);

} // namespace platform::files

#pragma once
// The checks a data folder passes before the server or the set-up uses it. Either may run with
// more rights than the folder's other users (as root), and both create, sweep and truncate files
// there: a folder another user owns or can write, or a link planted where the server's own files
// belong, would turn those writes against files elsewhere.

#include "platform/core/result.h"

#include <string>

namespace mail {

// The folder is the running user's and nobody else may write it (platform::files::checkPrivateFolder),
// none of the server's entries in it (databases and their side files, settings, lock, reserve,
// the bodies folder) is a symbolic link, and the bodies folder is a private folder too. The error
// names what is wrong and how to put it right.
platform::Status checkDataFolder(const std::string& folder);

} // namespace mail

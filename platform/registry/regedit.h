#pragma once
// Import and export of .reg files, as the regedit command does them.

#include "platform/core/result.h"

#include <string>
#include <string_view>

namespace platform::registry {

// Applies a whole .reg file (REGEDIT4 or version 5): [KEY] creates, [-KEY] deletes a key with its
// subkeys, "name"=- deletes a value. The file is parsed completely first; a bad file changes
// nothing and its error names the line. Each root's file changes in one atomic step.
Status importRegText(std::string_view bytes);
Status importRegFile(const std::string& path);

// The key named in full ("HKEY_CURRENT_USER\Software\X") with its subkeys as REGEDIT4 text.
Result<std::string> exportKeyText(std::string_view keyPath);
Status exportKeyFile(std::string_view keyPath, const std::string& path);

} // namespace platform::registry

#pragma once
// Command-line reading of the mail server's programs: the suite's convention
// (platform/core/command_line.h) under the names these programs use.

#include "platform/core/command_line.h"

#include <string>

namespace mail::app {

using platform::cli::arguments;
using platform::cli::OptionReader;
using platform::cli::wantsHelp;

// The folder of the running executable; "." when it cannot be found.
std::string executableFolder();

} // namespace mail::app

#pragma once
// The command line: "snapwell [--folder DIR] [--] [CAMERA NAME...] [-platform NAME]". Every argument
// that is not an option is joined to the next without any separator into one camera name, so a
// desktop shortcut's single quoted argument arrives as the name itself, blanks included. An
// unknown option is an error; after "--" every argument is part of the name.

#include "platform/core/result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace snapwell {

// Longest camera name taken from the command line (longer ones are cut).
constexpr std::size_t MAX_COMMAND_LINE_NAME = 1000;

struct CommandLine {
    std::string folder;     // empty: the program's own folder
    std::string cameraName; // empty: none
};

// arguments without the program's own name. "--folder" without a value and unknown options are
// errors.
platform::Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments);

} // namespace snapwell

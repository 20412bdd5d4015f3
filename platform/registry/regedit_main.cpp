// regedit: imports .reg files into the registry and exports keys from it.
//   regedit [/s] FILE.reg         import (REGEDIT4 or version 5.00 files)
//   regedit /e FILE.reg KEY       export KEY, written in full, with its subkeys
// The exit status is 0 on success and 1 on any failure, which is described on standard error;
// a wrong command line is 2 (the suite's convention), --help prints the usage.

#include "platform/core/command_line.h"
#include "platform/core/text.h"
#include "platform/registry/regedit.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* USAGE = "usage: regedit [/s] FILE.reg\n       regedit /e FILE.reg KEY\n";

int usage(const std::string& problem) { return platform::cli::usageError("regedit", problem, USAGE); }

int report(const platform::Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "regedit: %s\n", platform::cleanLine(status.error().message, 2000).c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (platform::cli::wantsHelp(args)) {
        return platform::cli::printUsage(USAGE);
    }
    bool exportMode = false;
    std::vector<std::string> operands;
    for (const auto& arg : args) {
        if (platform::equalsIgnoreCase(arg, "/e") || platform::equalsIgnoreCase(arg, "-e")) {
            exportMode = true;
        } else if (platform::equalsIgnoreCase(arg, "/s") || platform::equalsIgnoreCase(arg, "-s")) {
            continue; // imports never ask, so quiet mode changes nothing
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            operands.push_back(arg);
        }
    }
    if (exportMode) {
        if (operands.size() != 2) {
            return usage("/e needs the file and the key");
        }
        return report(platform::registry::exportKeyFile(operands[1], operands[0]));
    }
    if (operands.size() != 1) {
        return usage(operands.empty() ? "no file given" : "one file at a time");
    }
    return report(platform::registry::importRegFile(operands[0]));
}

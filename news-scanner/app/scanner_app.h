#pragma once
// The program's start-up and shut-down: one instance only, the command line, the picture plug-in
// manager, then the main frame, which builds the whole scanner.

#include <string>
#include <vector>

namespace pixhaul {

struct CommandLine {
    std::string folder;        // --folder DIR: the data folder (default: the program's folder)
    bool scan = false;         // --scan: start scanning once the frame is up
    bool exitAfterScan = false; // --exit-after-scan
    bool splash = true;        // cleared by "Embedding" or "Automation" after "/" or "-"
    std::string error;         // a usage fault
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

class CScannerApp final {
public:
    // Runs the program; returns the process's exit status.
    int Run(int argc, char** argv);
};

} // namespace pixhaul

#pragma once
// The program's start-up and shut-down: one instance only, the command line, the picture plug-in
// manager, then the main frame, which builds the whole scanner.

#include <functional>
#include <string>
#include <vector>

namespace pixhaul {

class CMainFrame;

struct CommandLine {
    std::string folder;        // --folder DIR: the data folder (default: the program's folder)
    bool scan = false;         // --scan: start scanning once the frame is up
    bool exitAfterScan = false; // --exit-after-scan
    bool splash = true;        // cleared by "Embedding" or "Automation" after "/" or "-"
    std::string error;         // a usage fault
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The help the Help menu opens: an HTML page or the README installed beside the program, else
// the README of the source tree it was built from; "" when there is none.
std::string FindHelpFile(const std::string& programFolder, const std::string& sourceReadme);

class CScannerApp final {
public:
    // Runs the program; returns the process's exit status.
    int Run(int argc, char** argv);
    // Tests: called with the frame once the start-up has made it, before the event loop runs.
    std::function<void(CMainFrame&)> onFrameReady;
};

} // namespace pixhaul

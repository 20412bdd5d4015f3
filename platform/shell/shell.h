#pragma once
// Starting other programs and opening documents. Programs start from an argument vector, never
// through a shell, and are not waited for. Documents, addresses and help files go to an opener:
// by default xdg-open; tests install a RecordingOpener so nothing outside starts.

#include "platform/core/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

// Starts program (a path, or a name looked up in PATH) with the arguments after it. Fails when
// the program cannot be started; its own outcome is not waited for.
platform::Status startProgram(const std::string& program, const std::vector<std::string>& arguments = {});

struct RunOptions {
    // The program is killed when it runs longer; the run then fails with ETIMEDOUT.
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    // When set, the program's standard output goes into this file (made or emptied, mode 0600).
    std::string standardOutputFile;
};

// Starts program like startProgram and waits for it. Returns its exit status (0 to 255); fails
// when it cannot be started, is ended by a signal, or runs past the time-out.
platform::Result<int> runProgramAndWait(const std::string& program, const std::vector<std::string>& arguments,
                                        const RunOptions& options = {});

class Opener {
public:
    virtual ~Opener() = default;
    virtual platform::Status open(const std::string& target) = 0;
};

// Hands targets to xdg-open.
class XdgOpener final : public Opener {
public:
    platform::Status open(const std::string& target) override;
};

// Keeps every target and opens nothing.
class RecordingOpener final : public Opener {
public:
    platform::Status open(const std::string& target) override {
        opened.push_back(target);
        return {};
    }
    std::vector<std::string> opened;
};

// Installs the opener (not owned); nullptr goes back to xdg-open.
void setOpener(Opener* opener);

// Opens a document, folder or address (http:, mailto: ...) with the user's program for it.
platform::Status openDocument(const std::string& target);

// The program's help file, set once at start-up, and opening it.
void setHelpFile(const std::string& path);
std::string helpFile();
platform::Status showHelp();

} // namespace platform::shell

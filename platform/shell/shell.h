#pragma once
// Starting other programs and opening documents. Programs start from an argument vector, never
// through a shell, and are not waited for. Documents, addresses and help files go to an opener:
// by default xdg-open; tests install a RecordingOpener so nothing outside starts.

#include "platform/core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

// Starts program (a path, or a name looked up in PATH) with the arguments after it. Fails when
// the program cannot be started; its own outcome is not waited for.
platform::Status startProgram(const std::string& program, const std::vector<std::string>& arguments = {});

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

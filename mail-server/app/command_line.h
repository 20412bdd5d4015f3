#pragma once
// Command-line reading shared by the mail server's programs: "--name value" options, ports, and
// the folder of the running executable.

#include "platform/core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace mail::app {

// The arguments after the program name.
std::vector<std::string> arguments(int argc, char** argv);

// True when the arguments ask for the usage text ("--help" or "-h").
bool wantsHelp(const std::vector<std::string>& args);

// The folder of the running executable; "." when it cannot be found.
std::string executableFolder();

// Walks "--name value" pairs: while (reader.next()) { if (reader.is("--x")) s = reader.value(x); ... }
class OptionReader final {
public:
    explicit OptionReader(const std::vector<std::string>& args) : m_args(args) {}
    bool next();
    bool is(std::string_view name) const { return m_args[m_at] == name; }
    // Takes the option's value: a missing one is an error.
    platform::Status value(std::string& target);
    // Takes a port number 0..65535.
    platform::Status port(int& target);
    platform::Status unknown() const;

private:
    const std::vector<std::string>& m_args;
    std::size_t m_at = 0;
    bool m_started = false;
};

} // namespace mail::app

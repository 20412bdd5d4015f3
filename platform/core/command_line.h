#pragma once
// The suite's one command-line convention, shared by every program's main():
//   - "--help" (or "-h") prints the usage to standard output; the program ends with status 0;
//   - an unknown option or an option without its value prints "PROGRAM: PROBLEM" and the usage to
//     standard error; the program ends with status 2 before it opens a window or writes a file;
//   - the data folder is "--folder DIR" when given (it must exist, unless the program makes it),
//     else the user's data folder for the program ($XDG_DATA_HOME/NAME or ~/.local/share/NAME),
//     made when missing; never the build tree or the current folder.
// The window system's own options (-platform NAME ...) are taken out of argv by the Application
// before the program reads the rest.

#include "platform/core/result.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::cli {

// Exit status of a wrong command line.
constexpr int EXIT_USAGE = 2;

// The arguments after the program name.
std::vector<std::string> arguments(int argc, char** argv);

// True when the arguments ask for the usage text: "--help" or "-h" where an option stands. The
// argument after one of valueOptions (the options that take a value) is that value, so
// "--folder -h" names a folder; after "--" nothing is an option.
bool wantsHelp(const std::vector<std::string>& args, std::initializer_list<std::string_view> valueOptions = {});

// Prints the usage to standard output; returns 0, the status of a program asked for it.
int printUsage(std::string_view usage);
// Prints "PROGRAM: PROBLEM" (one line, control characters removed) and the usage to standard
// error; returns EXIT_USAGE.
int usageError(std::string_view program, std::string_view problem, std::string_view usage);
// Prints "PROGRAM: MESSAGE" to standard error (a head-less outcome).
void reportError(std::string_view program, std::string_view message);

// The user's data folder for a program: $XDG_DATA_HOME/NAME when that is an absolute path, else
// ~/.local/share/NAME ($HOME, else the user's home folder); "" when the user has no home.
std::string defaultDataFolder(std::string_view program);

// The data folder itself (named or this default) comes from platform::files::dataFolder, which
// makes the default one private.

// Walks the arguments:
//   while (reader.next()) { if (reader.is("--x")) s = reader.value(x); else s = reader.unknown(); }
// An argument that does not start with '-' is a word (reader.isWord()); "--" makes every later
// argument a word. The reader keeps its own copy of the arguments, so it may be made from a
// temporary list (OptionReader reader(arguments(argc, argv))).
class OptionReader final {
public:
    explicit OptionReader(std::vector<std::string> args) : m_args(std::move(args)) {}
    bool next();
    bool is(std::string_view name) const { return !m_words && m_args[m_at] == name; }
    bool isWord() const;
    const std::string& current() const { return m_args[m_at]; }
    // Takes the option's value: a missing or empty one is an error.
    platform::Status value(std::string& target);
    // Takes a port number 0..65535.
    platform::Status port(int& target);
    // The error for the current argument: an unknown option.
    platform::Status unknown() const;

private:
    std::vector<std::string> m_args;
    std::size_t m_at = 0;
    bool m_started = false;
    bool m_words = false;
};

} // namespace platform::cli

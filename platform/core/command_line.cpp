/*
 * Splits a program's arguments into options, values and words, and prints usage and error texts. A
 * program can ask wantsHelp over the whole list first and then walk it with OptionReader, whose
 * position m_at is shared by its methods: next() moves to an argument, and value() and port() move
 * on over the value they take. Problems come back as a Status whose message names the argument.
 */
#include "platform/core/command_line.h"

#include "platform/core/error_codes.h"
#include "platform/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace platform::cli {

namespace {
constexpr DomainErrors makeError{ErrorDomain::Win32};
} // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

bool wantsHelp(const std::vector<std::string>& args, std::initializer_list<std::string_view> valueOptions) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            return false;
        }
        if (a == "--help" || a == "-h") {
            return true;
        }
        if (std::find(valueOptions.begin(), valueOptions.end(), a) != valueOptions.end()) {
            ++i; // its value, whatever it looks like
        }
    }
    return false;
}

int printUsage(std::string_view usage) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    return 0;
}

int usageError(std::string_view program, std::string_view problem, std::string_view usage) {
    reportError(program, problem);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    std::fflush(stderr);
    return EXIT_USAGE;
}

void reportError(std::string_view program, std::string_view message) {
    // A string_view need not end in NUL, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 cleanLine(message, 2000).c_str());
    std::fflush(stderr);
}

std::string defaultDataFolder(std::string_view program) {
    std::filesystem::path base;
    // A relative path is passed over like an unset variable, and the next source is tried;
    // otherwise the folder would depend on where the program was started.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir == '/') {
        base = std::filesystem::path(user->pw_dir) / ".local" / "share";
    } else {
        return {};
    }
    return (base / std::string(program)).string();
}

bool OptionReader::next() {
    // The first call must not step, or argument 0 would be skipped.
    if (m_started) {
        ++m_at;
    }
    m_started = true;
    // Only the first "--" is dropped. Once m_words is set, a further "--" is an ordinary word.
    if (!m_words && m_at < m_args.size() && m_args[m_at] == "--") {
        m_words = true;
        ++m_at;
    }
    return m_at < m_args.size();
}

// A lone "-" counts as an option, while an empty argument is a word; testing for empty first keeps
// [0] on a real character.
bool OptionReader::isWord() const { return m_words || m_args[m_at].empty() || m_args[m_at][0] != '-'; }

Status OptionReader::value(std::string& target) {
    if (m_at + 1 >= m_args.size() || m_args[m_at + 1].empty()) {
        return makeError(ERROR_INVALID_PARAMETER, "option " + m_args[m_at] + " needs a value");
    }
    // Leaves m_at on the value, so the following next() goes to the argument after it. On the
    // error above m_at and target stay unchanged.
    target = m_args[++m_at];
    return {};
}

Status OptionReader::port(int& target) {
    // Copied now, because value() moves m_at and the message below still needs the option's name.
    const std::string name = m_args[m_at];
    std::string text;
    if (auto s = value(text); !s) {
        return s;
    }
    int number = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that does not fit, so "25x" parses as 25 and only
    // the end test refuses it. A number too large for int sets ec; "-1" parses and fails the range
    // test.
    if (ec != std::errc() || end != text.data() + text.size() || number < 0 || number > 65535) {
        return makeError(ERROR_INVALID_PARAMETER,
                         "option " + name + " needs a port number from 0 to 65535, not \"" + text + "\"");
    }
    target = number;
    return {};
}

Status OptionReader::unknown() const {
    if (isWord()) {
        return makeError(ERROR_INVALID_PARAMETER, "unexpected argument " + m_args[m_at]);
    }
    return makeError(ERROR_INVALID_PARAMETER, "unknown option " + m_args[m_at]);
}

} // namespace platform::cli

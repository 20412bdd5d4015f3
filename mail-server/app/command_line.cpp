#include "mail-server/app/command_line.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace mail::app {

using platform::Error;
using platform::Status;

namespace {
constexpr long BAD_OPTION = 87;
}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

bool wantsHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::string executableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

bool OptionReader::next() {
    if (m_started) {
        ++m_at;
    }
    m_started = true;
    return m_at < m_args.size();
}

Status OptionReader::value(std::string& target) {
    if (m_at + 1 >= m_args.size() || m_args[m_at + 1].empty()) {
        return Error{BAD_OPTION, "option " + m_args[m_at] + " needs a value"};
    }
    target = m_args[++m_at];
    return {};
}

Status OptionReader::port(int& target) {
    const std::string name = m_args[m_at];
    std::string text;
    if (auto s = value(text); !s) {
        return s;
    }
    int number = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size() || number < 0 || number > 65535) {
        return Error{BAD_OPTION, "option " + name + " needs a port number from 0 to 65535, not \"" + text + "\""};
    }
    target = number;
    return {};
}

Status OptionReader::unknown() const { return Error{BAD_OPTION, "unknown option " + m_args[m_at]}; }

} // namespace mail::app

#pragma once
// For tests that start a window program as from cron or a session without a screen: while a
// NoDisplay lives, the variables that name a display or a window platform are unset in this
// process (and so in the programs it starts); they come back when it goes.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::test {

class NoDisplay {
public:
    NoDisplay() {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~NoDisplay() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            }
        }
    }
    NoDisplay(const NoDisplay&) = delete;
    NoDisplay& operator=(const NoDisplay&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace platform::test

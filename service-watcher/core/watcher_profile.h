#pragma once
// The watcher's per-user registry profile, HKEY_CURRENT_USER\Software\Corbinet Networks\Vantorix,
// in sections with upper-case value names. Every setting and the host table go through this one
// class, so the store can move to batched profile calls without touching its users. Passwords go
// through the layer's per-user data protection and are never written in the clear.

#include "platform/core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace watcher {

// Longest text value read from the profile; longer values are cut.
constexpr std::size_t MAX_PROFILE_TEXT = 4096;

class WatcherProfile final {
public:
    explicit WatcherProfile(std::string key = "Software\\Corbinet Networks\\Vantorix");

    // The value, or fallback when it is absent (an empty value is a value).
    std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view fallback = {}) const;
    int GetProfileInt(std::string_view section, std::string_view entry, int fallback) const;
    bool HasValue(std::string_view section, std::string_view entry) const;
    platform::Status WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
    platform::Status WriteProfileInt(std::string_view section, std::string_view entry, int value);
    std::vector<std::string> SubSections(std::string_view section) const;
    platform::Status DeleteSection(std::string_view section);

    // A password: protected values are unprotected, values in an older plain form read as they
    // stand. fallback when absent or unreadable.
    std::string GetSecret(std::string_view section, std::string_view entry, std::string_view fallback = {}) const;
    platform::Status WriteSecret(std::string_view section, std::string_view entry, std::string_view secret);

    const std::string& key() const { return m_key; }

private:
    std::string path(std::string_view section) const;
    std::string m_key;
};

} // namespace watcher

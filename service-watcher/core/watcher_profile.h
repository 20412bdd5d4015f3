#pragma once
// The watcher's per-user registry profile, HKEY_CURRENT_USER\Software\Corbinet Networks\Vantorix,
// in sections with upper-case value names, over the layer's profile calls. Every setting and the
// host table go through this one class. Passwords go through the layer's per-user data protection
// and are never written in the clear. Many writes in a row belong in one Batch.

#include "platform/core/result.h"

#include "platform/registry/profile.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace watcher {

// Longest text value read from the profile; longer values are cut.
constexpr std::size_t MAX_PROFILE_TEXT = 4096;

class WatcherProfile final {
public:
    WatcherProfile();

    // While one lives, the profile's writes on this thread are made in memory and written at
    // commit (or when it goes), as one rewrite of the store.
    class Batch final {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        platform::Status commit();

    private:
        struct Impl;
        std::unique_ptr<Impl> m_impl;
    };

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

    const std::string& key() const { return m_profile.keyPath(); }
    // An error when the store cannot be read (a damaged or unreadable registry file); every
    // value would then read as absent.
    platform::Status CheckReadable() const;

private:
    platform::registry::Profile m_profile;
};

} // namespace watcher

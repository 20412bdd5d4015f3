/*
 * Reads and writes per-user settings by section and entry, partly through the profile object and
 * partly by direct registry reads below key(). The integer and secret readers ask HasValue first,
 * so an absent value gives the caller's fallback. Secrets travel the ordinary string path,
 * protected before the write and unprotected after the read. Writers hand back a Status, while
 * those readers turn a failed read into the fallback, so CheckReadable is the way to tell a broken
 * store from an empty one.
 */
#include "service-watcher/core/watcher_profile.h"

#include "platform/registry/registry.h"
#include "platform/secrets/data_protection.h"

#include <cstdlib>

namespace watcher {

namespace reg = platform::registry;

struct WatcherProfile::Batch::Impl {
    reg::WriteBatch batch;
};

WatcherProfile::Batch::Batch() : m_impl(std::make_unique<Impl>()) {}
WatcherProfile::Batch::~Batch() = default;
platform::Status WatcherProfile::Batch::commit() { return m_impl->batch.commit(); }

WatcherProfile::WatcherProfile() : m_profile("Corbinet Networks", "Vantorix") {}

std::string WatcherProfile::GetProfileString(std::string_view section, std::string_view entry,
                                             std::string_view fallback) const {
    std::string text = m_profile.GetProfileString(section, entry, fallback);
    // The limit counts bytes: a 5000-byte value comes back as its first 4096, which may split a
    // multi-byte character.
    if (text.size() > MAX_PROFILE_TEXT) {
        text.resize(MAX_PROFILE_TEXT);
    }
    return text;
}

int WatcherProfile::GetProfileInt(std::string_view section, std::string_view entry, int fallback) const {
    if (!HasValue(section, entry)) {
        return fallback;
    }
    // A number stored as text (by hand, or by an older version) still reads.
    if (auto text = reg::readString(reg::HKEY_CURRENT_USER, key() + "\\" + std::string(section), entry)) {
        // atoi stops at the first character that is no digit: "12 sec" gives 12, and "many" gives
        // 0, not fallback.
        return std::atoi(text->c_str());
    }
    return static_cast<int>(m_profile.GetProfileInt(section, entry, fallback));
}

bool WatcherProfile::HasValue(std::string_view section, std::string_view entry) const {
    return reg::readValue(reg::HKEY_CURRENT_USER, key() + "\\" + std::string(section), entry).ok();
}

platform::Status WatcherProfile::WriteProfileString(std::string_view section, std::string_view entry,
                                                    std::string_view value) {
    return m_profile.WriteProfileString(section, entry, value);
}

platform::Status WatcherProfile::WriteProfileInt(std::string_view section, std::string_view entry, int value) {
    return m_profile.WriteProfileInt(section, entry, value);
}

std::vector<std::string> WatcherProfile::SubSections(std::string_view section) const {
    auto names = reg::subKeyNames(reg::HKEY_CURRENT_USER, key() + "\\" + std::string(section));
    return names ? *names : std::vector<std::string>{};
}

platform::Status WatcherProfile::CheckReadable() const {
    auto names = reg::subKeyNames(reg::HKEY_CURRENT_USER, key());
    // Only these two codes are reported; any other failure to list the keys still counts as
    // readable.
    if (!names && (names.error().code == reg::ERROR_BADDB || names.error().code == reg::ERROR_CANTREAD)) {
        return names.error();
    }
    return {};
}

platform::Status WatcherProfile::DeleteSection(std::string_view section) {
    // A null entry, unlike an empty one, asks for the whole section to be removed.
    return m_profile.WriteProfileString(section, std::nullopt, std::nullopt);
}

std::string WatcherProfile::GetSecret(std::string_view section, std::string_view entry, std::string_view fallback) const {
    if (!HasValue(section, entry)) {
        return std::string(fallback);
    }
    auto plain = platform::secrets::unprotect(GetProfileString(section, entry));
    return plain ? *plain : std::string(fallback);
}

platform::Status WatcherProfile::WriteSecret(std::string_view section, std::string_view entry, std::string_view secret) {
    auto stored = platform::secrets::protect(secret);
    // When protection fails nothing is written, so the value stored before stays.
    if (!stored) {
        return stored.error();
    }
    return WriteProfileString(section, entry, *stored);
}

} // namespace watcher

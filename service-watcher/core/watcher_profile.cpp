#include "service-watcher/core/watcher_profile.h"

#include "platform/registry/registry.h"
#include "platform/secrets/data_protection.h"

#include <cstdlib>

namespace watcher {

namespace reg = platform::registry;

WatcherProfile::WatcherProfile(std::string key) : m_key(std::move(key)) {}

std::string WatcherProfile::path(std::string_view section) const {
    return section.empty() ? m_key : m_key + "\\" + std::string(section);
}

std::string WatcherProfile::GetProfileString(std::string_view section, std::string_view entry,
                                             std::string_view fallback) const {
    auto value = reg::readString(reg::HKEY_CURRENT_USER, path(section), entry);
    if (!value) {
        return std::string(fallback);
    }
    std::string text = std::move(*value);
    if (text.size() > MAX_PROFILE_TEXT) {
        text.resize(MAX_PROFILE_TEXT);
    }
    return text;
}

int WatcherProfile::GetProfileInt(std::string_view section, std::string_view entry, int fallback) const {
    if (auto number = reg::readDword(reg::HKEY_CURRENT_USER, path(section), entry)) {
        return static_cast<int>(*number);
    }
    if (auto text = reg::readString(reg::HKEY_CURRENT_USER, path(section), entry)) {
        return std::atoi(text->c_str());
    }
    return fallback;
}

bool WatcherProfile::HasValue(std::string_view section, std::string_view entry) const {
    return reg::readValue(reg::HKEY_CURRENT_USER, path(section), entry).ok();
}

platform::Status WatcherProfile::WriteProfileString(std::string_view section, std::string_view entry,
                                                    std::string_view value) {
    return reg::writeString(reg::HKEY_CURRENT_USER, path(section), entry, value);
}

platform::Status WatcherProfile::WriteProfileInt(std::string_view section, std::string_view entry, int value) {
    return reg::writeDword(reg::HKEY_CURRENT_USER, path(section), entry, static_cast<reg::DWORD>(value));
}

std::vector<std::string> WatcherProfile::SubSections(std::string_view section) const {
    auto names = reg::subKeyNames(reg::HKEY_CURRENT_USER, path(section));
    return names ? *names : std::vector<std::string>{};
}

platform::Status WatcherProfile::DeleteSection(std::string_view section) {
    return reg::deleteTree(reg::HKEY_CURRENT_USER, path(section));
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
    if (!stored) {
        return stored.error();
    }
    return WriteProfileString(section, entry, *stored);
}

} // namespace watcher

#pragma once
// The profile calls of an application object (GetProfileInt, GetProfileString, WriteProfileInt ...)
// kept in the registry: each section is a subkey of HKEY_CURRENT_USER\Software\<company>\<application>,
// numbers are REG_DWORD values, texts REG_SZ and binary data REG_BINARY. Many writes in a row belong
// in a registry::WriteBatch, so they cost one lock and one rewrite of the file.

#include "platform/core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::registry {

class Profile final {
public:
    Profile(std::string_view company, std::string_view application);

    // "Software\<company>\<application>" below HKEY_CURRENT_USER.
    const std::string& keyPath() const { return m_key; }

    // The stored REG_DWORD, or the fallback when the value is missing or of another type.
    unsigned GetProfileInt(std::string_view section, std::string_view entry, int fallback) const;
    // The stored text (REG_SZ or REG_EXPAND_SZ, unexpanded), or the fallback.
    std::string GetProfileString(std::string_view section, std::string_view entry,
                                 std::string_view fallback = {}) const;
    // The stored bytes, or nothing when the value is missing or not REG_BINARY.
    std::optional<std::string> GetProfileBinary(std::string_view section, std::string_view entry) const;

    Status WriteProfileInt(std::string_view section, std::string_view entry, int value) const;
    // Without an entry the whole section goes (with its subkeys); without a value the entry goes.
    // Removing what is not there is no error.
    Status WriteProfileString(std::string_view section, std::optional<std::string_view> entry,
                              std::optional<std::string_view> value) const;
    Status WriteProfileBinary(std::string_view section, std::string_view entry, std::string_view bytes) const;

private:
    std::string sectionPath(std::string_view section) const;

    std::string m_key;
};

} // namespace platform::registry

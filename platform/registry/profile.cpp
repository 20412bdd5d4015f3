/*
 * Maps sections and entries of an application's settings to values below one key of the current
 * user. The constructor builds that key's path once; each read or write appends the section to it
 * and makes a single call into the registry functions. Reads turn a failure into a fallback or an
 * empty optional, while writes hand the status back to the caller.
 */
#include "platform/registry/profile.h"

#include "platform/registry/registry.h"

namespace platform::registry {

namespace {

// Removing a missing entry or section is no failure of a profile call.
Status ignoreMissing(Status status) {
    // A failure with another code passes through unchanged, so a real error while deleting still
    // reaches the caller.
    if (!status.ok() && status.error().code == ERROR_FILE_NOT_FOUND) {
        return {};
    }
    return status;
}

} // namespace

Profile::Profile(std::string_view company, std::string_view application)
    : m_key("Software\\" + std::string(company) + "\\" + std::string(application)) {}

// A section may itself hold backslashes and then names a nested subkey, as "HOSTS\\5" does.
std::string Profile::sectionPath(std::string_view section) const { return m_key + "\\" + std::string(section); }

unsigned Profile::GetProfileInt(std::string_view section, std::string_view entry, int fallback) const {
    auto value = readDword(HKEY_CURRENT_USER, sectionPath(section), entry);
    // Any failed read gives the fallback, and a negative one wraps: -5 comes back as 4294967291
    // until the caller casts it to int.
    return value.ok() ? *value : static_cast<unsigned>(fallback);
}

std::string Profile::GetProfileString(std::string_view section, std::string_view entry,
                                      std::string_view fallback) const {
    auto value = readString(HKEY_CURRENT_USER, sectionPath(section), entry);
    return value.ok() ? *value : std::string(fallback);
}

std::optional<std::string> Profile::GetProfileBinary(std::string_view section, std::string_view entry) const {
    auto value = readValue(HKEY_CURRENT_USER, sectionPath(section), entry);
    if (!value.ok() || value->type != REG_BINARY) {
        return std::nullopt;
    }
    return value->data;
}

Status Profile::WriteProfileInt(std::string_view section, std::string_view entry, int value) const {
    return writeDword(HKEY_CURRENT_USER, sectionPath(section), entry, static_cast<DWORD>(value));
}

Status Profile::WriteProfileString(std::string_view section, std::optional<std::string_view> entry,
                                   std::optional<std::string_view> value) const {
    // Tested before the value, so a call without an entry deletes the section even if a value is
    // given.
    if (!entry) {
        return ignoreMissing(deleteTree(HKEY_CURRENT_USER, sectionPath(section)));
    }
    if (!value) {
        return ignoreMissing(deleteValue(HKEY_CURRENT_USER, sectionPath(section), *entry));
    }
    return writeString(HKEY_CURRENT_USER, sectionPath(section), *entry, *value);
}

Status Profile::WriteProfileBinary(std::string_view section, std::string_view entry, std::string_view bytes) const {
    return writeBinary(HKEY_CURRENT_USER, sectionPath(section), entry, bytes);
}

} // namespace platform::registry

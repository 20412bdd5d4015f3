#pragma once
// Recoverable secrets (server log-ins, FTP and mail passwords) protected for the current user.
// A protected value is one line of text, "sbx1:" followed by the Base64 of a random nonce and an
// authenticated cipher text, made with the user's key. It can be stored in a registry string, an
// ini line or a database text column. The key is 32 random bytes in a file of mode 0600 in the
// user's secrets folder, created on first use; whoever can read that file can read the secrets,
// as with any per-user protection.
//
// Unprotecting also reads what older versions stored: a value without the prefix is an older
// plain value and is returned as it is, or, for callers whose older form was Base64, decoded.

#include "platform/core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::secrets {

// The longest secret that protect takes (and unprotect gives back).
inline constexpr std::size_t MAX_SECRET_BYTES = 1024 * 1024;

// The prefix of every value protected in today's form.
inline constexpr std::string_view PROTECTED_PREFIX = "sbx1:";

// The form a value without the prefix was stored in by older versions.
enum class LegacyForm {
    Plain,  // returned as it is
    Base64, // decoded; a value that is not strict Base64 is an error
};

// The folder of the current user's key and credential store: $SECRETS_DIR when set, else
// $XDG_CONFIG_HOME/tarvex-secrets, else ~/.config/tarvex-secrets. Empty when none can be named.
std::string defaultSecretsFolder();

// True when the text is a value in a protected form (this version's or a later one), false for an
// older plain or Base64 value that should be protected at the next save.
bool isProtected(std::string_view stored);

// Protection with the key of one folder; the folder and key file are created on first use. The
// key is read from its file for each call, so processes that share the folder always agree.
class DataProtector final {
public:
    explicit DataProtector(std::string folder = defaultSecretsFolder());

    const std::string& folder() const { return m_folder; }

    Result<std::string> protect(std::string_view plain) const;

    // The secret inside a protected value. A value tampered with or protected under another key
    // is SECRETS_NOT_AUTHENTIC, a damaged one SECRETS_BAD_FORMAT: never wrong bytes.
    Result<std::string> unprotect(std::string_view stored, LegacyForm legacy = LegacyForm::Plain) const;

private:
    std::string m_folder;
};

// A new random secret of the given number of bytes, as lower-case hexadecimal text (for generated
// passwords and keys). Fails only when the crypto library cannot start.
Result<std::string> newRandomSecret(std::size_t bytes = 32);

// The same with the default folder.
Result<std::string> protect(std::string_view plain);
Result<std::string> unprotect(std::string_view stored, LegacyForm legacy = LegacyForm::Plain);
inline Result<std::string> unprotectLegacyBase64(std::string_view stored) {
    return unprotect(stored, LegacyForm::Base64);
}

} // namespace platform::secrets

#pragma once
// The current user's named secrets (a news server's remembered password under the server's name,
// a provider log-in): one file "credentials" in the secrets folder beside the key, its whole
// content protected as one value (names included), rewritten atomically with mode 0600 under a
// lock so concurrent writers lose nothing. Names are any text, compared byte for byte.

#include "platform/core/result.h"
#include "platform/secrets/data_protection.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::secrets {

// The largest store file read: past it the file is refused as damaged rather than loaded.
inline constexpr std::size_t MAX_STORE_BYTES = 16 * 1024 * 1024;

class CredentialStore final {
public:
    explicit CredentialStore(std::string folder = defaultSecretsFolder());

    // The secret stored under the name, or nothing when there is none. A damaged store or a
    // store under another key is an error, never an empty answer.
    Result<std::optional<std::string>> get(std::string_view name) const;

    // Stores the secret under the name, replacing what was there.
    Status set(std::string_view name, std::string_view secret);

    // Removes the name; removing a name that is not there succeeds.
    Status erase(std::string_view name);

private:
    std::string m_folder;
};

} // namespace platform::secrets

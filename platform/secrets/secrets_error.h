#pragma once
// The error codes of the secrets layer, carried in platform::Error::code.

namespace platform::secrets {

inline constexpr long SECRETS_IO = 1;            // the key or store file could not be read or written
inline constexpr long SECRETS_BAD_KEY = 2;       // the key file is damaged or readable by others
inline constexpr long SECRETS_BAD_FORMAT = 3;    // a stored value or the store file is not in a known form
inline constexpr long SECRETS_NOT_AUTHENTIC = 4; // tampered with, or protected under another key
inline constexpr long SECRETS_TOO_LARGE = 5;     // past MAX_SECRET_BYTES or MAX_STORE_BYTES
inline constexpr long SECRETS_CRYPTO = 6;        // the crypto library failed (start-up, out of memory)

} // namespace platform::secrets

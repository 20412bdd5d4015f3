#pragma once
// One-way hashes for passwords that are only ever compared (mail users, the administrator). A
// hash is a self-describing text (Argon2id with its salt and cost in it) fit for a database text
// column. Plain values stored by older versions are told apart with isPasswordHash so callers can
// compare them once and store a hash instead.

#include "platform/core/result.h"

#include <string>
#include <string_view>

namespace platform::secrets {

// A new hash of the password with a fresh random salt. Fails only when the crypto library cannot
// start or cannot get the memory the hash needs.
Result<std::string> hashPassword(std::string_view plain);

// True when plain is the password the hash was made from. The comparison takes the same time
// whatever the password. A text that is not a hash is never a match.
bool verifyPassword(std::string_view hash, std::string_view plain);

// True when the text has the form hashPassword gives, false for a plain (older) value.
bool isPasswordHash(std::string_view text);

// True when the hash was made with other costs than hashPassword uses today (or is no hash at
// all), so the caller should store a new hash after the next successful verification.
bool needsRehash(std::string_view hash);

} // namespace platform::secrets

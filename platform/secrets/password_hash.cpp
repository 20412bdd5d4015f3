#include "platform/secrets/password_hash.h"

#include "platform/secrets/secret_files.h"
#include "platform/secrets/secrets_error.h"

#include <cstring>
#include <sodium.h>

namespace platform::secrets {

namespace {

// Argon2id with 2 passes over 19 MiB (the widely recommended minimum for Argon2id). The mail
// server verifies a password at every POP3 and SMTP log-in, so verification must stay well under a
// tenth of a second and must not take much memory per concurrent session: these costs take about
// 30-40 ms on the project's build machine, where libsodium's "interactive" costs (64 MiB) take
// about 180 ms and its "moderate" ones several times more. Hashes made with other costs still
// verify; needsRehash tells the caller to store a new one.
constexpr unsigned long long OPS_LIMIT = 2;
constexpr std::size_t MEM_LIMIT = 19u * 1024 * 1024;
static_assert(OPS_LIMIT >= crypto_pwhash_OPSLIMIT_MIN && MEM_LIMIT >= crypto_pwhash_MEMLIMIT_MIN);

constexpr std::string_view ARGON2ID_PREFIX = "$argon2id$v=";
constexpr std::string_view ARGON2I_PREFIX = "$argon2i$v=";

const char* bytesOf(std::string_view text) {
    return text.empty() ? "" : text.data();
}

// The hash as the NUL-terminated text libsodium reads; the caller has checked its length.
struct HashText {
    char text[crypto_pwhash_STRBYTES] = {};
    explicit HashText(std::string_view hash) { std::memcpy(text, hash.data(), hash.size()); }
};

} // namespace

Result<std::string> hashPassword(std::string_view plain) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "The crypto library could not start");
    }
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, bytesOf(plain), plain.size(), OPS_LIMIT, MEM_LIMIT) != 0) {
        return makeError(SECRETS_CRYPTO, "Not enough memory to hash the password");
    }
    return std::string(out);
}

bool isPasswordHash(std::string_view text) {
    if (!text.starts_with(ARGON2ID_PREFIX) && !text.starts_with(ARGON2I_PREFIX)) {
        return false;
    }
    if (text.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    // "$argon2id$v=19$m=65536,t=2,p=1$<salt>$<hash>": five separators, printable ASCII only.
    int separators = 0;
    for (const char c : text) {
        if (c <= ' ' || c > '~') {
            return false;
        }
        separators += c == '$';
    }
    return separators == 5;
}

bool verifyPassword(std::string_view hash, std::string_view plain) {
    if (!isPasswordHash(hash) || !sodiumReady()) {
        return false;
    }
    const HashText stored(hash);
    return crypto_pwhash_str_verify(stored.text, bytesOf(plain), plain.size()) == 0;
}

bool needsRehash(std::string_view hash) {
    if (!isPasswordHash(hash) || !sodiumReady()) {
        return true;
    }
    const HashText stored(hash);
    return crypto_pwhash_str_needs_rehash(stored.text, OPS_LIMIT, MEM_LIMIT) != 0;
}

} // namespace platform::secrets

/*
 * Finds the current user's secrets folder and converts secrets to and from their protected text.
 * Protecting checks the size, loads the folder's key and seals the text. Unprotecting looks at the
 * prefix first and only then chooses between returning or decoding an older value, refusing an
 * unknown form, and opening a sealed one with the key. The free functions run the same path
 * through a temporary DataProtector on the default folder.
 */
#include "platform/secrets/data_protection.h"

#include "platform/core/base64.h"
#include "platform/secrets/secret_files.h"
#include "platform/secrets/secrets_error.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>
#include <pwd.h>
#include <unistd.h>

namespace platform::secrets {

namespace {

constexpr const char* FOLDER_NAME = "tarvex-secrets";

// The Base64 text of MAX_SECRET_BYTES with nonce and tag, and the prefix: nothing longer is read.
constexpr std::size_t MAX_PROTECTED_BYTES = (MAX_SECRET_BYTES + 40 + 2) / 3 * 4 + 16;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// "sbx<digits>:" names a protected form; "sbx1:" is the one this version writes and reads.
std::size_t protectedPrefixLength(std::string_view stored) {
    if (!stored.starts_with("sbx")) {
        return 0;
    }
    std::size_t i = 3;
    // At most nine digits are taken. "sbx1:abc" stops at i = 4 and gives 5, the prefix with its
    // colon; "sbx:abc" leaves i at 3 and gives 0, so it counts as an older value.
    while (i < stored.size() && i < 12 && stored[i] >= '0' && stored[i] <= '9') {
        ++i;
    }
    return i > 3 && i < stored.size() && stored[i] == ':' ? i + 1 : 0;
}

Error tooLarge() {
    return makeError(SECRETS_TOO_LARGE,
                     "The secret is larger than " + std::to_string(MAX_SECRET_BYTES) + " bytes");
}

} // namespace

std::string defaultSecretsFolder() {
    if (auto dir = environment("SECRETS_DIR"); !dir.empty()) {
        return dir;
    }
    // A relative value is passed over, because the folder would then change with the working
    // directory.
    if (auto config = environment("XDG_CONFIG_HOME"); !config.empty() && config.front() == '/') {
        return config + "/" + FOLDER_NAME;
    }
    std::string home = environment("HOME");
    if (home.empty()) {
        // With HOME unset or empty, the account database is asked for the effective user's home.
        // The record lies in storage that later calls reuse, so the path is copied at once.
        if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir) {
            home = user->pw_dir;
        }
    }
    return home.empty() ? std::string() : home + "/.config/" + FOLDER_NAME;
}

bool isProtected(std::string_view stored) {
    return protectedPrefixLength(stored) > 0;
}

DataProtector::DataProtector(std::string folder) : m_folder(std::move(folder)) {}

Result<std::string> DataProtector::protect(std::string_view plain) const {
    // Checked before the key is loaded, so a refused secret does not create a key file.
    if (plain.size() > MAX_SECRET_BYTES) {
        return tooLarge();
    }
    SecretKey key;
    if (auto loaded = loadKey(m_folder, KeyUse::CreateIfMissing, key); !loaded) {
        return loaded.error();
    }
    return seal(key, plain);
}

Result<std::string> DataProtector::unprotect(std::string_view stored, LegacyForm legacy) const {
    const std::size_t prefix = protectedPrefixLength(stored);
    if (prefix == 0) {
        if (legacy == LegacyForm::Plain) {
            if (stored.size() > MAX_SECRET_BYTES) {
                return tooLarge();
            }
            return std::string(stored);
        }
        if (stored.size() > MAX_PROTECTED_BYTES) {
            return tooLarge();
        }
        auto decoded = base64Decode(stored);
        if (!decoded) {
            return makeError(SECRETS_BAD_FORMAT,
                             "The value is neither protected nor an older Base64 value: " +
                                 decoded.error().message);
        }
        // The length bound above is slightly generous: a text of just that length can decode to a
        // few bytes more than the limit, so the decoded size is checked as well.
        if (decoded->size() > MAX_SECRET_BYTES) {
            wipe(*decoded);
            return tooLarge();
        }
        return decoded;
    }
    if (stored.substr(0, prefix) != PROTECTED_PREFIX) {
        return makeError(SECRETS_BAD_FORMAT, "The value was protected in a newer form (" +
                                                 std::string(stored.substr(0, prefix - 1)) +
                                                 ") than this version reads");
    }
    if (stored.size() > MAX_PROTECTED_BYTES) {
        return tooLarge();
    }
    // MustExist keeps reading from creating a key: a new one could not open a value sealed
    // earlier.
    SecretKey key;
    if (auto loaded = loadKey(m_folder, KeyUse::MustExist, key); !loaded) {
        return loaded.error();
    }
    auto plain = openSealed(key, stored);
    if (plain && plain->size() > MAX_SECRET_BYTES) {
        wipe(*plain);
        return tooLarge();
    }
    return plain;
}

Result<std::string> newRandomSecret(std::size_t bytes) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "the crypto library cannot start");
    }
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    // sodium_bin2hex also writes a terminating NUL, so 4 bytes need 9 characters; pop_back then
    // leaves the 8 digits.
    std::string hex(2 * bytes + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    sodium_memzero(random.data(), random.size());
    hex.pop_back();
    return hex;
}

Result<std::string> protect(std::string_view plain) {
    // The folder is worked out anew at each call, so a change of SECRETS_DIR takes effect at the
    // next one.
    return DataProtector().protect(plain);
}

Result<std::string> unprotect(std::string_view stored, LegacyForm legacy) {
    return DataProtector().unprotect(stored, legacy);
}

} // namespace platform::secrets

#include "platform/secrets/sealed_file.h"

#include "platform/files/atomic_file.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/secret_files.h"
#include "platform/secrets/secrets_error.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace platform::secrets {

namespace {

constexpr std::string_view MAGIC = "TSF1";
// Plain octets per sealed chunk.
constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t HEADER = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t OVERHEAD = crypto_secretstream_xchacha20poly1305_ABYTES;
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == KEY_BYTES);

Status keyFromText(std::string_view text, SecretKey& key) {
    std::size_t length = 0;
    if (text.size() != 2 * KEY_BYTES ||
        sodium_hex2bin(key.bytes.data(), key.bytes.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
        length != KEY_BYTES) {
        return makeError(SECRETS_BAD_KEY, "a file key must be " + std::to_string(2 * KEY_BYTES) + " hexadecimal digits");
    }
    return {};
}

} // namespace

Result<std::string> newFileKey() { return newRandomSecret(KEY_BYTES); }

Status writeSealedFile(const std::string& path, std::string_view keyText, std::string_view plain) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "the crypto library cannot start");
    }
    SecretKey key;
    if (auto s = keyFromText(keyText, key); !s) {
        return s;
    }
    const std::size_t chunks = plain.size() / CHUNK + 1; // the last one, maybe empty, ends the stream
    std::string sealed(MAGIC.size() + HEADER + plain.size() + chunks * OVERHEAD, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, MAGIC.data(), MAGIC.size());
    out += MAGIC.size();
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, out, key.bytes.data());
    out += HEADER;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    for (std::size_t left = plain.size();;) {
        const std::size_t n = left < CHUNK ? left : CHUNK;
        const bool last = n == left && n < CHUNK;
        unsigned long long written = 0;
        crypto_secretstream_xchacha20poly1305_push(&state, out, &written, in, n, nullptr, 0,
                                                   last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        out += written;
        in += n;
        left -= n;
        if (last) {
            break;
        }
    }
    sodium_memzero(&state, sizeof state);
    auto written = files::writeNewFile(path, sealed, 0600);
    if (!written) {
        return makeError(SECRETS_IO, written.error().message);
    }
    return {};
}

Result<std::string> readSealedFile(const std::string& path, std::string_view keyText) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "the crypto library cannot start");
    }
    SecretKey key;
    if (auto s = keyFromText(keyText, key); !s) {
        return s.error();
    }
    auto file = files::readFile(path);
    if (!file) {
        return makeError(SECRETS_IO, file.error().message);
    }
    if (!file->has_value()) {
        return makeError(SECRETS_IO, "the file " + path + " was not found");
    }
    const std::string& sealed = **file;
    if (sealed.size() < MAGIC.size() + HEADER + OVERHEAD || sealed.compare(0, MAGIC.size(), MAGIC) != 0) {
        return makeError(SECRETS_BAD_FORMAT, "the file " + path + " is no sealed file");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data()) + MAGIC.size();
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, in, key.bytes.data()) != 0) {
        return makeError(SECRETS_NOT_AUTHENTIC, "the file " + path + " is damaged");
    }
    in += HEADER;
    std::size_t left = sealed.size() - MAGIC.size() - HEADER;
    std::string plain(left, '\0'); // at least what the chunks hold; cut to size at the end
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::size_t length = 0;
    for (;;) {
        const std::size_t n = left < CHUNK + OVERHEAD ? left : CHUNK + OVERHEAD;
        unsigned long long opened = 0;
        unsigned char tag = 0;
        if (n < OVERHEAD ||
            crypto_secretstream_xchacha20poly1305_pull(&state, out + length, &opened, &tag, in, n, nullptr, 0) != 0) {
            sodium_memzero(&state, sizeof state);
            return makeError(SECRETS_NOT_AUTHENTIC, "the file " + path + " is damaged or was sealed under another key");
        }
        length += opened;
        in += n;
        left -= n;
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL || left == 0) {
            sodium_memzero(&state, sizeof state);
            if (tag != crypto_secretstream_xchacha20poly1305_TAG_FINAL || left != 0) {
                return makeError(SECRETS_NOT_AUTHENTIC, "the file " + path + " is cut short or lengthened");
            }
            break;
        }
    }
    plain.resize(length);
    return plain;
}

} // namespace platform::secrets

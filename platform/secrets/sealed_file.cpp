#include "platform/secrets/sealed_file.h"

#include "platform/files/atomic_file.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/secret_files.h"
#include "platform/secrets/secrets_error.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform::secrets {

namespace {

constexpr std::string_view MAGIC = "TSF1";
// Plain octets per sealed chunk.
constexpr std::size_t CHUNK = SEALED_CHUNK;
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

struct SealedFileReader::State {
    std::string path;
    std::FILE* file = nullptr;
    crypto_secretstream_xchacha20poly1305_state stream{};
    std::string sealed; // one sealed chunk read ahead, to see whether it is the last
    bool ended = false;

    ~State() {
        sodium_memzero(&stream, sizeof stream);
        if (file) {
            std::fclose(file);
        }
    }
    Error damaged(const std::string& how) const {
        return makeError(SECRETS_NOT_AUTHENTIC, "the file " + path + " " + how);
    }
};

SealedFileReader::SealedFileReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SealedFileReader::SealedFileReader(SealedFileReader&&) noexcept = default;
SealedFileReader& SealedFileReader::operator=(SealedFileReader&&) noexcept = default;
SealedFileReader::~SealedFileReader() = default;

Result<SealedFileReader> SealedFileReader::open(const std::string& path, std::string_view keyText) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "the crypto library cannot start");
    }
    SecretKey key;
    if (auto s = keyFromText(keyText, key); !s) {
        return s.error();
    }
    auto state = std::make_unique<State>();
    state->path = path;
    state->file = std::fopen(path.c_str(), "rb");
    if (!state->file) {
        return makeError(SECRETS_IO, errno == ENOENT ? "the file " + path + " was not found"
                                                      : "the file " + path + " cannot be read: " + std::strerror(errno));
    }
    std::array<unsigned char, MAGIC.size() + HEADER> head{};
    if (std::fread(head.data(), 1, head.size(), state->file) != head.size() ||
        std::memcmp(head.data(), MAGIC.data(), MAGIC.size()) != 0) {
        return makeError(SECRETS_BAD_FORMAT, "the file " + path + " is no sealed file");
    }
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state->stream, head.data() + MAGIC.size(), key.bytes.data()) !=
        0) {
        return state->damaged("is damaged");
    }
    return SealedFileReader(std::move(state));
}

Result<bool> SealedFileReader::next(std::string& out) {
    State& s = *m_state;
    if (s.ended) {
        return false;
    }
    s.sealed.resize(CHUNK + OVERHEAD);
    const std::size_t n = std::fread(s.sealed.data(), 1, s.sealed.size(), s.file);
    if (std::ferror(s.file)) {
        return makeError(SECRETS_IO, "the file " + s.path + " cannot be read: " + std::strerror(errno));
    }
    const std::size_t start = out.size();
    out.resize(start + CHUNK);
    unsigned long long opened = 0;
    unsigned char tag = 0;
    if (n < OVERHEAD ||
        crypto_secretstream_xchacha20poly1305_pull(&s.stream, reinterpret_cast<unsigned char*>(out.data() + start),
                                                   &opened, &tag, reinterpret_cast<const unsigned char*>(s.sealed.data()),
                                                   n, nullptr, 0) != 0) {
        out.resize(start);
        return s.damaged(n < OVERHEAD ? "is cut short or lengthened"
                                      : "is damaged or was sealed under another key");
    }
    out.resize(start + opened);
    const bool last = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    if (last != (n < CHUNK + OVERHEAD)) {
        // A final chunk must be short and the file must end with it; a short chunk must be final.
        out.resize(start);
        return s.damaged("is cut short or lengthened");
    }
    if (last) {
        if (std::fgetc(s.file) != EOF) {
            out.resize(start);
            return s.damaged("is cut short or lengthened");
        }
        s.ended = true;
    }
    return !last;
}

Result<std::string> readSealedFile(const std::string& path, std::string_view keyText) {
    auto reader = SealedFileReader::open(path, keyText);
    if (!reader) {
        return reader.error();
    }
    std::string plain;
    for (;;) {
        auto more = reader->next(plain);
        if (!more) {
            return more.error();
        }
        if (!*more) {
            return plain;
        }
    }
}

} // namespace platform::secrets

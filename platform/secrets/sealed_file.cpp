/*
 * Writes and reads files sealed as a stream of encrypted chunks, so that large contents need not
 * be held in memory. The writer gathers plain text into full chunks, seals each as it fills and
 * ends with a shorter chunk that carries the final tag; the reader demands that same shape, which
 * reveals a file cut at a chunk boundary. The stream state moves on with every chunk, so chunks
 * open only in the order they were written. A writer must be completed with finish, since a file
 * without its final chunk is refused on reading.
 */
#include "platform/secrets/sealed_file.h"

#include "platform/files/atomic_file.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/secret_files.h"
#include "platform/secrets/secrets_error.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform::secrets {

namespace {

// The file starts with these four bytes, followed by the 24-byte stream header and then the
// chunks, each OVERHEAD (17) octets longer than its plain text. Empty contents thus take 4 + 24 +
// 17 = 45 octets.
constexpr std::string_view MAGIC = "TSF1";
// Plain octets per sealed chunk.
constexpr std::size_t CHUNK = SEALED_CHUNK;
constexpr std::size_t HEADER = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t OVERHEAD = crypto_secretstream_xchacha20poly1305_ABYTES;
// The key bytes are handed to libsodium without a length, so the sizes have to agree at compile
// time.
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == KEY_BYTES);

Status keyFromText(std::string_view text, SecretKey& key) {
    std::size_t length = 0;
    // The length is checked first, so exactly 64 digits are accepted. With no end pointer,
    // sodium_hex2bin itself fails when it meets a character that is not a digit.
    if (text.size() != 2 * KEY_BYTES ||
        sodium_hex2bin(key.bytes.data(), key.bytes.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
        length != KEY_BYTES) {
        return makeError(SECRETS_BAD_KEY, "a file key must be " + std::to_string(2 * KEY_BYTES) + " hexadecimal digits");
    }
    return {};
}

} // namespace

// The result is 64 hexadecimal digits, the form that keyFromText accepts.
Result<std::string> newFileKey() { return newRandomSecret(KEY_BYTES); }

struct SealedFileWriter::State {
    files::NewFileWriter file;
    crypto_secretstream_xchacha20poly1305_state stream{};
    std::string plain;  // the chunk being filled
    std::string sealed; // one sealed chunk on its way to the file
    std::uint64_t size = 0;
    // Set after a failed write or seal, and also by finish and abandon. From then on write and
    // finish only return an error, because a stream with a gap in it could not be opened again.
    bool broken = false;

    explicit State(files::NewFileWriter f) : file(std::move(f)) {}
    ~State() {
        sodium_memzero(&stream, sizeof stream);
        forgetPlain();
    }

    // Zeroes the unsealed text, all of the buffer that ever held it.
    void forgetPlain() {
        // Growing to the capacity does not reallocate, and it brings octets beyond the current
        // size, left from earlier chunks, within reach of the wipe.
        plain.resize(plain.capacity());
        sodium_memzero(plain.data(), plain.size());
        plain.clear();
    }

    Status put(std::string_view data) {
        if (auto s = file.append(data); !s) {
            broken = true;
            return makeError(SECRETS_IO, s.error().message);
        }
        return {};
    }
    // Seals plain (a full chunk, or the last one) and writes it.
    Status seal(bool last) {
        // The sealed form is always OVERHEAD longer, so even an empty last chunk gives 17 octets.
        sealed.resize(plain.size() + OVERHEAD);
        unsigned long long written = 0;
        const int pushed = crypto_secretstream_xchacha20poly1305_push(
            &stream, reinterpret_cast<unsigned char*>(sealed.data()), &written,
            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        // The plain text is wiped whether or not sealing worked. clear keeps the buffer, so the
        // next chunk fills the same memory.
        sodium_memzero(plain.data(), plain.size());
        plain.clear();
        if (pushed != 0 || written > sealed.size()) {
            broken = true;
            return makeError(SECRETS_CRYPTO, "the file " + file.path() + " could not be sealed");
        }
        return put(std::string_view(sealed.data(), static_cast<std::size_t>(written)));
    }
    Status broke() const {
        return makeError(SECRETS_IO, "the file " + file.path() + " was not written: an earlier write failed");
    }
};

SealedFileWriter::SealedFileWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr can destroy a State only where
// the type is complete. A moved-from writer holds no State and may only be assigned to or
// destroyed.
SealedFileWriter::SealedFileWriter(SealedFileWriter&&) noexcept = default;
SealedFileWriter& SealedFileWriter::operator=(SealedFileWriter&&) noexcept = default;
SealedFileWriter::~SealedFileWriter() = default;

Result<SealedFileWriter> SealedFileWriter::create(const std::string& path, std::string_view keyText) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "the crypto library cannot start");
    }
    // The key is checked before the file is created, so a bad key leaves nothing on disk.
    SecretKey key;
    if (auto s = keyFromText(keyText, key); !s) {
        return s.error();
    }
    auto file = files::NewFileWriter::create(path, 0600);
    if (!file) {
        return makeError(SECRETS_IO, file.error().message);
    }
    auto state = std::make_unique<State>(std::move(*file));
    std::array<unsigned char, MAGIC.size() + HEADER> head{};
    std::memcpy(head.data(), MAGIC.data(), MAGIC.size());
    // Picks a fresh random header and writes it behind the magic. The reader needs it, together
    // with the key, to set up the same stream.
    if (crypto_secretstream_xchacha20poly1305_init_push(&state->stream, head.data() + MAGIC.size(), key.bytes.data()) !=
        0) {
        state->file.abandon();
        return makeError(SECRETS_CRYPTO, "the file " + path + " could not be sealed");
    }
    if (auto s = state->put(std::string_view(reinterpret_cast<const char*>(head.data()), head.size())); !s) {
        return s.error();
    }
    // The buffer never holds more than CHUNK octets, so after this it does not reallocate and
    // leave plain text behind in freed memory.
    state->plain.reserve(CHUNK);
    return SealedFileWriter(std::move(state));
}

Status SealedFileWriter::write(std::string_view plain) {
    State& s = *m_state;
    if (s.broken) {
        return s.broke();
    }
    // Counts plain octets as they are taken in, before they are sealed, so size also includes
    // those still waiting in the buffer.
    s.size += plain.size();
    while (!plain.empty()) {
        // Takes only what still fits. With 3 octets of room and 10 given, 3 complete the chunk and
        // are sealed, and the other 7 start the next one.
        const std::size_t n = std::min(plain.size(), CHUNK - s.plain.size());
        s.plain.append(plain.substr(0, n));
        plain.remove_prefix(n);
        // A full chunk is never the last one: the stream ends with a short (maybe empty) chunk.
        if (s.plain.size() == CHUNK) {
            if (auto st = s.seal(false); !st) {
                return st;
            }
        }
    }
    return {};
}

Status SealedFileWriter::finish(bool sync) {
    State& s = *m_state;
    if (s.broken) {
        return s.broke();
    }
    // The buffer is short or empty here, since write seals a chunk as soon as it is full. Contents
    // of exactly CHUNK octets therefore end with an empty final chunk.
    if (auto st = s.seal(true); !st) {
        return st;
    }
    // Set before the file is completed, so a second finish is refused even when this one fails.
    s.broken = true; // nothing more may be written
    if (auto st = s.file.finish(sync); !st) {
        return makeError(SECRETS_IO, st.error().message);
    }
    return {};
}

void SealedFileWriter::abandon() {
    m_state->broken = true;
    m_state->forgetPlain();
    m_state->file.abandon();
}

std::uint64_t SealedFileWriter::size() const { return m_state->size; }

Status writeSealedFile(const std::string& path, std::string_view keyText, std::string_view plain) {
    auto writer = SealedFileWriter::create(path, keyText);
    if (!writer) {
        return writer.error();
    }
    if (auto s = writer->write(plain); !s) {
        return s;
    }
    return writer->finish(true);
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
    // Close-on-exec: a program started meanwhile must not inherit the open file.
    state->file = std::fopen(path.c_str(), "rbe");
    if (!state->file) {
        return makeError(SECRETS_IO, errno == ENOENT ? "the file " + path + " was not found"
                                                      : "the file " + path + " cannot be read: " + std::strerror(errno));
    }
    std::array<unsigned char, MAGIC.size() + HEADER> head{};
    if (std::fread(head.data(), 1, head.size(), state->file) != head.size() ||
        std::memcmp(head.data(), MAGIC.data(), MAGIC.size()) != 0) {
        return makeError(SECRETS_BAD_FORMAT, "the file " + path + " is no sealed file");
    }
    // This only derives the stream state and cannot detect a wrong key; that shows when the first
    // chunk is opened.
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state->stream, head.data() + MAGIC.size(), key.bytes.data()) !=
        0) {
        return state->damaged("is damaged");
    }
    return SealedFileReader(std::move(state));
}

// Appends one chunk to out and returns true while more follow. The call that returns false may
// have added the last text, so out must be used then too; further calls add nothing. Each chunk is
// authenticated before it is handed over, but only false shows that the file is complete.
Result<bool> SealedFileReader::next(std::string& out) {
    State& s = *m_state;
    if (s.ended) {
        return false;
    }
    s.sealed.resize(CHUNK + OVERHEAD);
    const std::size_t n = std::fread(s.sealed.data(), 1, s.sealed.size(), s.file);
    // A read error also gives a short count, so it is ruled out before the count is taken to mean
    // the end of the file.
    if (std::ferror(s.file)) {
        return makeError(SECRETS_IO, "the file " + s.path + " cannot be read: " + std::strerror(errno));
    }
    const std::size_t start = out.size();
    out.resize(start + CHUNK);
    unsigned long long opened = 0;
    unsigned char tag = 0;
    // Fewer than 17 octets cannot be a chunk. A file cut exactly between two chunks gives n = 0
    // and is caught here.
    if (n < OVERHEAD ||
        crypto_secretstream_xchacha20poly1305_pull(&s.stream, reinterpret_cast<unsigned char*>(out.data() + start),
                                                   &opened, &tag, reinterpret_cast<const unsigned char*>(s.sealed.data()),
                                                   n, nullptr, 0) != 0) {
        // On failure out goes back to its former length, so text from earlier calls stays and
        // nothing of this chunk is added.
        out.resize(start);
        return s.damaged(n < OVERHEAD ? "is cut short or lengthened"
                                      : "is damaged or was sealed under another key");
    }
    out.resize(start + opened);
    const bool last = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    // Refuses both mismatches: a full-size chunk marked final, and a short chunk without the mark.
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
    // Text gathered before a failure is not returned: the caller gets the whole contents or an
    // error.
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

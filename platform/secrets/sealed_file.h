#pragma once
// Files sealed each under a key of their own, for large texts kept beside a database whose row
// holds the key: removing the key (and the row) makes the file unreadable for good, whatever
// copies of it remain. The text is encrypted and authenticated in chunks (XChaCha20-Poly1305 as a
// stream), so a changed, cut or lengthened file is refused as a whole: a reader never gets a part
// of the text or a text nobody wrote.

#include "platform/core/result.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform::secrets {

// A fresh random key for one file, as 64 lower-case hexadecimal digits.
Result<std::string> newFileKey();

// Writes plain into the new file path (mode 0600; an existing file is never replaced) sealed
// under key, and returns once the file and its folder entry are on disk. A failure leaves no file.
Status writeSealedFile(const std::string& path, std::string_view key, std::string_view plain);

// The text of a file written by writeSealedFile with this key. A missing file is SECRETS_IO
// (with the file layer's "not found" message), a file that is no sealed file SECRETS_BAD_FORMAT,
// and one changed, cut, lengthened or read with another key SECRETS_NOT_AUTHENTIC.
Result<std::string> readSealedFile(const std::string& path, std::string_view key);

// Plain octets per sealed chunk.
inline constexpr std::size_t SEALED_CHUNK = 64 * 1024;

// Writes a sealed file as its text comes, chunk by chunk (the counterpart of SealedFileReader;
// the file is the same as writeSealedFile's): each chunk is sealed and written once it is full, so
// a large text is never whole in memory. The file (mode 0600, never over an existing one) exists
// from create on; finish seals the rest and, with sync, returns once the file and its folder entry
// are on disk. A writer dropped or abandoned before it finished, or one whose write failed, removes
// its file; after a failure every further call fails.
class SealedFileWriter final {
public:
    static Result<SealedFileWriter> create(const std::string& path, std::string_view key);
    SealedFileWriter(SealedFileWriter&&) noexcept;
    SealedFileWriter& operator=(SealedFileWriter&&) noexcept;
    ~SealedFileWriter();
    Status write(std::string_view plain);
    Status finish(bool sync = true);
    void abandon();
    // Plain octets written so far.
    std::uint64_t size() const;

private:
    struct State;
    explicit SealedFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Reads a sealed file chunk by chunk (at most SEALED_CHUNK plain octets each), so a large text is
// never whole in memory. Every chunk handed out is authenticated; a file cut short, lengthened or
// changed fails at the chunk where that shows (errors as for readSealedFile), so a reader that
// passes chunks on must treat the text as lost on a failure, not as ended.
class SealedFileReader final {
public:
    static Result<SealedFileReader> open(const std::string& path, std::string_view key);
    SealedFileReader(SealedFileReader&&) noexcept;
    SealedFileReader& operator=(SealedFileReader&&) noexcept;
    ~SealedFileReader();
    // Appends the next chunk's text to out; false once the last chunk has been given.
    Result<bool> next(std::string& out);

private:
    struct State;
    explicit SealedFileReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace platform::secrets

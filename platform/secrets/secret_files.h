#pragma once
// Inside the secrets layer only: the key file, the sealing with that key, and the file handling
// (private folder, atomic rewrite, lock) that the data protection and the credential store share.

#include "platform/core/result.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::secrets {

// True once libsodium has started; safe to call from any thread.
bool sodiumReady();

inline constexpr std::size_t KEY_BYTES = 32;

// A key in memory, wiped when it goes.
struct SecretKey {
    std::array<unsigned char, KEY_BYTES> bytes{};
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey();
};

// A string whose bytes are wiped when it goes (for plain secrets that pass through the layer).
struct WipedString {
    std::string text;
    WipedString() = default;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString();
};

void wipe(std::string& text);

enum class KeyUse {
    CreateIfMissing, // protecting: make the folder and a new key on first use
    MustExist,       // unprotecting: a missing key means the value cannot be read
};

// Reads the key of the folder into key. Two processes that create it at once agree on one key:
// each writes a complete private file and links it into place, and only the first link wins.
Status loadKey(const std::string& folder, KeyUse use, SecretKey& key);

// "sbx1:" + Base64(nonce | cipher text) of the bytes, and back. openSealed checks the prefix,
// the Base64 and the authentication; it does not check MAX_SECRET_BYTES.
std::string seal(const SecretKey& key, std::string_view plain);
Result<std::string> openSealed(const SecretKey& key, std::string_view sealed);

// Creates the folder (and missing parents) with mode 0700.
Status ensureFolder(const std::string& folder);

// The whole file; a missing file is an empty result with missing set.
struct FileRead {
    bool missing = false;
    std::string content;
};
Result<FileRead> readSmallFile(const std::string& path, std::size_t maxBytes);

// Replaces the file by one of the content, mode 0600: a reader sees the old or the new file whole.
Status writeFileAtomically(const std::string& path, std::string_view content);

// An exclusive lock on a lock file, held until destruction.
class FileLock final {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    Status acquire(const std::string& path);

private:
    int m_fd = -1;
};

} // namespace platform::secrets

/*
 * Keeps a secret key in a private file and uses it to turn short texts into prefixed Base64 values
 * and back, with helpers for folders, small files and locks. loadKey starts the crypto library,
 * then reads the key or, where the caller allows it, creates it first; seal and openSealed work
 * with the key it filled in. New files are written under a temporary name, synced and then put in
 * place under the real one, so a reader never meets a half-written file. Failures come back as
 * error values carrying a SECRETS code.
 */
#include "platform/secrets/secret_files.h"

#include "platform/core/base64.h"
#include "platform/files/atomic_file.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/secrets_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::secrets {

namespace {

constexpr const char* KEY_FILE = "key";

std::string systemText(int error) {
    return std::strerror(error);
}

// The error number is a parameter because callers often have to save errno before a clean-up call
// that may change it.
Error ioError(const std::string& what, const std::string& path, int error) {
    return makeError(SECRETS_IO, what + " " + path + ": " + systemText(error));
}

// Closes a descriptor when it goes.
struct Fd {
    // A negative value means there is nothing to close. Copying is forbidden because two owners
    // would close the same number twice, and the second close could hit a file opened in between.
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 20 of 32
// bytes are taken, the next call offers the remaining 12. An interrupted call is repeated, and a
// result of 0 counts as failure so that the loop cannot spin. Size 0 succeeds without a call.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename or link in the folder survive a crash.
Status syncFolder(const std::string& folder) {
    if (auto synced = files::syncFolder(folder); !synced) {
        return makeError(SECRETS_IO, synced.error().message);
    }
    return {};
}

// The eight random bytes become 16 hexadecimal digits, and the array has one more place for the
// terminating zero. The name extends the target's own path, so both lie in one folder, as link and
// rename need a common file system.
std::string uniqueTempName(const std::string& path) {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return path + ".tmp." + hex;
}

// openError tells loadKey why a read failed: it is the errno of a failed open, or 0 once the file
// was opened. A missing key can thus be told from a damaged one. The key is complete only when the
// returned status is a success.
Status readKeyFile(const std::string& path, SecretKey& key, int& openError) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) {
        openError = errno;
        return ioError("Cannot open the key file", path, openError);
    }
    openError = 0;
    // The checks ask the open descriptor, not the path, so they apply to the very file that is
    // read below even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        return ioError("Cannot read the key file", path, errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(KEY_BYTES)) {
        return makeError(SECRETS_BAD_KEY, "The key file " + path + " is damaged (it must hold exactly " +
                                              std::to_string(KEY_BYTES) + " bytes)");
    }
    // Any permission bit for group or others is enough to refuse the key: 0640 fails, while 0600
    // and 0400 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
        return makeError(SECRETS_BAD_KEY,
                         "The key file " + path +
                             " is open to other users; it must belong to you with mode 0600");
    }
    std::size_t got = 0;
    while (got < KEY_BYTES) {
        const ssize_t n = ::read(fd.fd, key.bytes.data() + got, KEY_BYTES - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A read of 0 means the file became shorter after its size was checked. End of file
            // sets no errno, so EIO stands in for it.
            return ioError("Cannot read the key file", path, n < 0 ? errno : EIO);
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

Status createKeyFile(const std::string& folder, const std::string& path) {
    if (auto made = ensureFolder(folder); !made) {
        return made;
    }
    const std::string temp = uniqueTempName(path);
    {
        const Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.fd < 0) {
            return ioError("Cannot create the key file", temp, errno);
        }
        // The fresh key is wiped when this block ends and is not handed back; loadKey reads the
        // key from the file afterwards, since another process's key may be the one in place.
        SecretKey fresh;
        randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
        if (!writeAll(fd.fd, fresh.bytes.data(), fresh.bytes.size()) || ::fsync(fd.fd) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            return ioError("Cannot write the key file", temp, error);
        }
    }
    // link() never replaces: when another process linked its key first, ours is dropped and
    // both go on with the one that is in place.
    const int linked = ::link(temp.c_str(), path.c_str());
    // errno is saved before unlink can change it. EEXIST counts as success, because a key is then
    // in place. After a successful link the key file has two names, so removing the temporary one
    // leaves the key.
    const int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && error != EEXIST) {
        return ioError("Cannot put the key file in place as", path, error);
    }
    return syncFolder(folder);
}

} // namespace

bool sodiumReady() {
    // The static runs sodium_init once, even with several threads. It returns 1 when the library
    // was already started, so 0 and above both mean ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecretKey::~SecretKey() {
    sodium_memzero(bytes.data(), bytes.size());
}

void wipe(std::string& text) {
    if (!text.empty()) {
        // The characters are overwritten before clear, which sets the length to zero but need not
        // erase the memory. sodium_memzero is used because a compiler may drop an ordinary memset
        // of memory that is not read again.
        sodium_memzero(text.data(), text.size());
    }
    text.clear();
}

WipedString::~WipedString() {
    wipe(text);
}

Status loadKey(const std::string& folder, KeyUse use, SecretKey& key) {
    if (!sodiumReady()) {
        return makeError(SECRETS_CRYPTO, "The crypto library could not start");
    }
    if (folder.empty()) {
        return makeError(SECRETS_IO,
                         "No folder for the secrets key: set SECRETS_DIR, XDG_CONFIG_HOME or HOME");
    }
    const std::string path = folder + "/" + KEY_FILE;
    int openError = 0;
    auto read = readKeyFile(path, key, openError);
    // Creation is considered for a missing file and for no other failure. Replacing a damaged or
    // wrongly owned key would make every value sealed under it unreadable.
    if (read || openError != ENOENT) {
        return read;
    }
    if (use == KeyUse::MustExist) {
        return makeError(SECRETS_NOT_AUTHENTIC, "There is no key in " + folder +
                                                    ": the value was protected under a key that is gone");
    }
    if (auto created = createKeyFile(folder, path); !created) {
        return created;
    }
    return readKeyFile(path, key, openError);
}

std::string seal(const SecretKey& key, std::string_view plain) {
    // The box holds the nonce, then the authentication tag, then the cipher text. With 24 and 16
    // bytes for the first two, a text of 5 bytes makes a box of 45, or 60 Base64 characters after
    // the prefix. The nonce is random for each call, so sealing one text twice gives different
    // values.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    // An empty view may hold a null pointer, so a valid address is passed in its place.
    const auto* in = reinterpret_cast<const unsigned char*>(plain.empty() ? "" : plain.data());
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, in, plain.size(), out, key.bytes.data());
    return std::string(PROTECTED_PREFIX) + base64Encode(box);
}

Result<std::string> openSealed(const SecretKey& key, std::string_view sealed) {
    if (!sealed.starts_with(PROTECTED_PREFIX)) {
        return makeError(SECRETS_BAD_FORMAT, "Not a protected value");
    }
    auto box = base64Decode(sealed.substr(PROTECTED_PREFIX.size()));
    if (!box) {
        return makeError(SECRETS_BAD_FORMAT, "The protected value is damaged: " + box.error().message);
    }
    constexpr std::size_t OVERHEAD = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // This check keeps the subtraction below from wrapping round to a huge size. A box of exactly
    // 40 bytes passes and stands for an empty text.
    if (box->size() < OVERHEAD) {
        return makeError(SECRETS_BAD_FORMAT, "The protected value is damaged: it is too short");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(box->data());
    std::string plain(box->size() - OVERHEAD, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   in + crypto_secretbox_NONCEBYTES,
                                   box->size() - crypto_secretbox_NONCEBYTES, in, key.bytes.data()) != 0) {
        wipe(plain);
        return makeError(SECRETS_NOT_AUTHENTIC,
                         "The protected value was changed, or it was protected under another user's key");
    }
    return plain;
}

Status ensureFolder(const std::string& folder) {
    // Creates the path from the top down: "/a/b/c" gives "/a", "/a/b" and "/a/b/c". The search
    // starts at 1 to skip a leading slash. When no slash is left, substr takes the whole path and
    // the loop ends after that round.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return ioError("Cannot create the secrets folder", part, errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    // EEXIST above also covers an ordinary file of that name, so the end result is checked here.
    // stat follows links, so a link to a folder is accepted.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return makeError(SECRETS_IO, "The secrets folder " + folder + " is not a folder");
    }
    return {};
}

Result<FileRead> readSmallFile(const std::string& path, std::size_t maxBytes) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) {
        if (errno == ENOENT) {
            // A missing file is a successful result with the first field true and empty content,
            // so callers can tell it from a file that exists but is empty.
            return FileRead{true, {}};
        }
        return ioError("Cannot open", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        return ioError("Cannot read", path, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return makeError(SECRETS_BAD_FORMAT, path + " is not a file");
    }
    // The limit is checked before memory is reserved, and a file of exactly maxBytes passes.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        return makeError(SECRETS_TOO_LARGE, path + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    FileRead result;
    result.content.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < result.content.size()) {
        const ssize_t n = ::read(fd.fd, result.content.data() + got, result.content.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ioError("Cannot read", path, errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // If the file shrank during reading, the unread zero bytes are cut off: 60 bytes got out of
    // 100 expected leave 60. Growth after the size check is not read, so the limit holds.
    result.content.resize(got);
    return result;
}

// The content is synced before the rename, so the path leads to either the old content or the
// complete new one. Unlike the link used for the key, rename replaces an existing file, and the
// result has the new file's mode.
Status writeFileAtomically(const std::string& path, std::string_view content) {
    const std::string temp = uniqueTempName(path);
    {
        const Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.fd < 0) {
            return ioError("Cannot create", temp, errno);
        }
        if (!writeAll(fd.fd, content.data(), content.size()) || ::fsync(fd.fd) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            return ioError("Cannot write", temp, error);
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return ioError("Cannot replace", path, error);
    }
    // When this step fails the new content is already in place, so an error from here does not
    // mean the old file is still there.
    return syncFolder(files::folderOf(path));
}

FileLock::~FileLock() {
    if (m_fd >= 0) {
        ::close(m_fd); // closing the last descriptor releases the lock
    }
}

Status FileLock::acquire(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        return ioError("Cannot open the lock file", path, errno);
    }
    // Waits as long as another holder has the lock, and starts again when a signal interrupts the
    // wait. The lock belongs to this one open of the file, so a second FileLock in the same
    // process waits too.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return ioError("Cannot lock", path, errno);
        }
    }
    return {};
}

} // namespace platform::secrets

/*
 * Keeps named secrets in one sealed file that is read, opened and parsed as a whole on each call.
 * Both set and erase go through update, which takes the file lock, loads the entries, applies the
 * change and seals everything again. A get only loads and takes no lock, relying on the file being
 * replaced atomically. Nothing is cached between calls, so changes made by other processes are
 * seen at once.
 */
#include "platform/secrets/credential_store.h"

#include "platform/secrets/secret_files.h"
#include "platform/secrets/secrets_error.h"

#include <cstdint>
#include <map>

namespace platform::secrets {

namespace {

constexpr const char* STORE_FILE = "credentials";
constexpr const char* LOCK_FILE = "credentials.lock";

// Inside the protection the store is MAGIC, then per entry: name length, name, secret length,
// secret, each length four bytes, most significant first.
constexpr std::string_view MAGIC = "TXC1";

// Entries whose secrets are wiped when the map goes.
struct Entries {
    std::map<std::string, std::string, std::less<>> map;
    Entries() = default;
    // Copying is off so that no second map of secrets can come about by accident.
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    ~Entries() {
        for (auto& [name, secret] : map) {
            wipe(secret);
        }
    }
};

// Writes the low 32 bits of n, high byte first: 300 is 0x12C and becomes 00 00 01 2C. Lengths stay
// far below that limit because set bounds names and secrets.
void putLength(std::string& out, std::size_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((n >> shift) & 0xff);
    }
}

// Takes one length-prefixed field off the front of in. For 00 00 00 02 'a' 'b' it reads n = 2,
// assigns "ab" and moves in forward six bytes. On false, in may already have lost its length
// bytes, so the caller must stop parsing.
bool takeField(std::string_view& in, std::string& out) {
    if (in.size() < 4) {
        return false;
    }
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite
        // the higher bits.
        n = (n << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    }
    in.remove_prefix(4);
    if (n > in.size()) {
        return false;
    }
    out.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

Error damaged(const std::string& path, const std::string& why) {
    return makeError(SECRETS_BAD_FORMAT, "The credential store " + path + " is damaged: " + why);
}

Error noFolder() {
    return makeError(SECRETS_IO,
                     "No folder for the credential store: set SECRETS_DIR, XDG_CONFIG_HOME or HOME");
}

Status load(const std::string& folder, Entries& entries) {
    if (folder.empty()) {
        return noFolder();
    }
    const std::string path = folder + "/" + STORE_FILE;
    auto file = readSmallFile(path, MAX_STORE_BYTES);
    if (!file) {
        return file.error();
    }
    // No file yet means an empty store, not an error, so the first get or set works in a new
    // folder.
    if (file->missing) {
        return {};
    }
    std::string_view text = file->content;
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    SecretKey key;
    // The key must already exist here: a newly made one could not open a store sealed earlier.
    if (auto loaded = loadKey(folder, KeyUse::MustExist, key); !loaded) {
        return loaded;
    }
    auto opened = openSealed(key, text);
    if (!opened) {
        // The not-authentic code is passed on unchanged so callers can tell a wrong key or altered
        // content from a malformed file.
        return opened.error().code == SECRETS_NOT_AUTHENTIC ? opened.error()
                                                            : damaged(path, opened.error().message);
    }
    WipedString plain;
    plain.text = std::move(*opened);
    std::string_view in = plain.text;
    if (!in.starts_with(MAGIC)) {
        return damaged(path, "unknown content");
    }
    in.remove_prefix(MAGIC.size());
    while (!in.empty()) {
        std::string name;
        std::string secret;
        if (!takeField(in, name) || !takeField(in, secret)) {
            wipe(secret);
            return damaged(path, "an entry is cut short");
        }
        entries.map[std::move(name)] = std::move(secret);
    }
    return {};
}

Status save(const std::string& folder, const Entries& entries) {
    WipedString plain;
    plain.text = MAGIC;
    for (const auto& [name, secret] : entries.map) {
        putLength(plain.text, name.size());
        plain.text += name;
        putLength(plain.text, secret.size());
        plain.text += secret;
    }
    SecretKey key;
    if (auto loaded = loadKey(folder, KeyUse::CreateIfMissing, key); !loaded) {
        return loaded;
    }
    const std::string sealed = seal(key, plain.text) + "\n";
    // Measured on the sealed text with its newline, the same bytes load reads under this limit.
    if (sealed.size() > MAX_STORE_BYTES) {
        return makeError(SECRETS_TOO_LARGE, "The credential store would grow past " +
                                                std::to_string(MAX_STORE_BYTES) + " bytes");
    }
    return writeFileAtomically(folder + "/" + STORE_FILE, sealed);
}

// Runs one read-modify-write of the store under its lock.
template <typename Change> Status update(const std::string& folder, Change change) {
    if (folder.empty()) {
        return noFolder();
    }
    if (auto made = ensureFolder(folder); !made) {
        return made;
    }
    // Taken before the load and kept in scope through the save. If two writers loaded the same
    // state, the later save would drop the other's entry.
    FileLock lock;
    if (auto locked = lock.acquire(folder + "/" + LOCK_FILE); !locked) {
        return locked;
    }
    Entries entries;
    if (auto loaded = load(folder, entries); !loaded) {
        return loaded;
    }
    // False means nothing changed, so the file is not rewritten.
    if (!change(entries.map)) {
        return {};
    }
    return save(folder, entries);
}

} // namespace

CredentialStore::CredentialStore(std::string folder) : m_folder(std::move(folder)) {}

Result<std::optional<std::string>> CredentialStore::get(std::string_view name) const {
    Entries entries;
    if (auto loaded = load(m_folder, entries); !loaded) {
        return loaded.error();
    }
    const auto found = entries.map.find(name);
    if (found == entries.map.end()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(found->second);
}

Status CredentialStore::set(std::string_view name, std::string_view secret) {
    if (name.size() > MAX_SECRET_BYTES || secret.size() > MAX_SECRET_BYTES) {
        return makeError(SECRETS_TOO_LARGE,
                         "A name or secret is larger than " + std::to_string(MAX_SECRET_BYTES) + " bytes");
    }
    return update(m_folder, [&](auto& map) {
        auto& slot = map[std::string(name)];
        // Wiped first because assigning a longer secret may free the old buffer with its content
        // still in it. A new name starts with an empty slot.
        wipe(slot);
        slot.assign(secret);
        return true;
    });
}

Status CredentialStore::erase(std::string_view name) {
    return update(m_folder, [&](auto& map) {
        const auto found = map.find(name);
        if (found == map.end()) {
            return false;
        }
        // Erasing takes the entry out of reach of the Entries destructor, so its secret is wiped
        // here.
        wipe(found->second);
        map.erase(found);
        return true;
    });
}

} // namespace platform::secrets

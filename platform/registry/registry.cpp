#include "platform/registry/registry.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/regedit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {


namespace {
// Errors made here carry Win32 numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Win32};
} // namespace

namespace {

// A key with its subkeys and values indexed by their lower-case names, so a lookup costs no more
// in a key of thousands of entries than in a small one.
struct Key {
    std::string name;
    std::string lower; // name in lower case: the sort and lookup key
    std::vector<std::unique_ptr<Key>> subkeys; // sorted by `lower`
    std::vector<Value> values; // in creation order
    std::unordered_map<std::string, std::size_t> valueIndex; // lower-case name -> position in values

    std::vector<std::unique_ptr<Key>>::iterator lowerBound(const std::string& lowerName) {
        return std::lower_bound(subkeys.begin(), subkeys.end(), lowerName,
                                [](const std::unique_ptr<Key>& k, const std::string& n) { return k->lower < n; });
    }
    Key* child(std::string_view childName) {
        const std::string wanted = toLowerAscii(childName);
        const auto at = lowerBound(wanted);
        return at != subkeys.end() && (*at)->lower == wanted ? at->get() : nullptr;
    }
    Key& addChild(const std::string& childName, bool& created) {
        const std::string wanted = toLowerAscii(childName);
        auto at = lowerBound(wanted);
        if (at != subkeys.end() && (*at)->lower == wanted) {
            return **at;
        }
        created = true;
        auto key = std::make_unique<Key>();
        key->name = childName;
        key->lower = wanted;
        return **subkeys.insert(at, std::move(key));
    }
    bool removeChild(std::string_view childName) {
        const std::string wanted = toLowerAscii(childName);
        const auto at = lowerBound(wanted);
        if (at == subkeys.end() || (*at)->lower != wanted) {
            return false;
        }
        subkeys.erase(at);
        return true;
    }
    Value* value(std::string_view valueName) {
        const auto it = valueIndex.find(toLowerAscii(valueName));
        return it == valueIndex.end() ? nullptr : &values[it->second];
    }
    // Rewriting a value keeps its name and place.
    void setValue(Value v) {
        if (Value* existing = value(v.name)) {
            existing->type = v.type;
            existing->data = std::move(v.data);
            return;
        }
        valueIndex.emplace(toLowerAscii(v.name), values.size());
        values.push_back(std::move(v));
    }
    bool removeValue(std::string_view valueName) {
        const auto it = valueIndex.find(toLowerAscii(valueName));
        if (it == valueIndex.end()) {
            return false;
        }
        const std::size_t at = it->second;
        valueIndex.erase(it);
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto& [lowerName, position] : valueIndex) {
            if (position > at) {
                --position;
            }
        }
        return true;
    }
};

// Identity of one version of a file. The cache keeps the file open, so its inode number cannot
// be reused by a later version while it is cached; writers only ever rename new files in place.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeSec = 0;
    long long mtimeNsec = 0;
    bool operator==(const Stamp&) const = default;
};

struct CachedHive {
    bool exists = false;
    Stamp stamp;
    int fd = -1;
    Key root;
    bool pending = false; // changed in memory by an open batch, not yet written
    void forget() {
        pending = false;
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
        exists = false;
        stamp = Stamp{};
        root = Key{};
    }
};

struct Handle {
    HKEY root = nullptr;
    std::vector<std::string> path;
    REGSAM access = 0;
};

// A key as a call names it: a root, a path below it and the rights of the handle used.
struct Target {
    HKEY root = nullptr;
    std::vector<std::string> path;
    REGSAM access = 0;
};

constexpr REGSAM WRITE_RIGHTS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE;

// Guards the cache and the handles. Never held while waiting for another process's lock.
std::mutex g_mutex;
std::map<std::string, CachedHive> g_cache;
std::map<std::uintptr_t, Handle> g_handles;
std::uintptr_t g_nextHandle = 0x1000;
// The calling thread's last error text. A fixed buffer, never destroyed: static objects (a
// program's plug-in manager) close keys after the main thread's thread-local strings are gone.
constexpr std::size_t LAST_ERROR_MAX = 512;
thread_local char t_lastErrorText[LAST_ERROR_MAX] = {};

struct LastError {
    void operator=(const std::string& text) {
        const std::size_t n = std::min(text.size(), LAST_ERROR_MAX - 1);
        text.copy(t_lastErrorText, n);
        t_lastErrorText[n] = '\0';
    }
    void clear() { t_lastErrorText[0] = '\0'; }
    bool empty() const { return t_lastErrorText[0] == '\0'; }
    operator std::string() const { return t_lastErrorText; }
} t_lastError;

LONG fail(LONG code, std::string text) {
    t_lastError = text;
    return code;
}

LONG succeed() {
    t_lastError.clear();
    return ERROR_SUCCESS;
}

std::string describe(LONG code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return "the key or value does not exist";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_INVALID_HANDLE:
        return "the key handle is not valid";
    case ERROR_INVALID_PARAMETER:
        return "a parameter is not valid";
    case ERROR_MORE_DATA:
        return "the buffer is too small";
    case ERROR_NO_MORE_ITEMS:
        return "no more items";
    case ERROR_BADDB:
        return "a registry file is corrupt";
    case ERROR_CANTOPEN:
        return "the registry folder cannot be opened";
    case ERROR_CANTREAD:
        return "a registry file cannot be read";
    case ERROR_CANTWRITE:
        return "a registry file cannot be written";
    case ERROR_KEY_DELETED:
        return "the key has been deleted";
    default:
        return "registry error " + std::to_string(code);
    }
}

Error toError(LONG code, std::string_view what) {
    std::string text = t_lastError.empty() ? describe(code) : std::string(t_lastError);
    return makeError(code, std::string(what) + ": " + text);
}

std::string fullName(HKEY root, const std::vector<std::string>& path) {
    std::string out(rootName(root));
    for (const auto& part : path) {
        out += "\\" + part;
    }
    return out;
}

Key* findPath(Key& root, const std::vector<std::string>& path) {
    Key* key = &root;
    for (const auto& part : path) {
        key = key->child(part);
        if (!key) {
            return nullptr;
        }
    }
    return key;
}

Key& createPath(Key& root, const std::vector<std::string>& path, bool& created) {
    Key* key = &root;
    for (const auto& part : path) {
        key = &key->addChild(part, created);
    }
    return *key;
}

bool hasControl(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

LONG parsePath(std::string_view text, std::vector<std::string>& out) {
    out.clear();
    if (text.empty()) {
        return succeed();
    }
    if (text.front() == '\\') {
        return fail(ERROR_INVALID_PARAMETER, "a key path must not begin with a backslash");
    }
    if (text.back() == '\\') {
        text.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('\\', start);
        const auto part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part.size() > MAX_KEY_NAME || hasControl(part)) {
            return fail(ERROR_INVALID_PARAMETER, "the key name \"" + cleanLine(part) +
                                                     "\" is empty, too long or holds a line break");
        }
        out.emplace_back(part);
        if (slash == std::string_view::npos) {
            return succeed();
        }
        start = slash + 1;
    }
}

LONG checkValueName(std::string_view name) {
    if (name.size() > MAX_VALUE_NAME || hasControl(name)) {
        return fail(ERROR_INVALID_PARAMETER, "a value name is too long or holds a line break");
    }
    return succeed();
}

bool isPredefined(HKEY key) { return !rootName(key).empty(); }

LONG resolve(HKEY key, Target& out) {
    if (isPredefined(key)) {
        out = Target{key, {}, KEY_ALL_ACCESS};
        return succeed();
    }
    const auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == g_handles.end()) {
        return fail(ERROR_INVALID_HANDLE, describe(ERROR_INVALID_HANDLE));
    }
    out = Target{it->second.root, it->second.path, it->second.access};
    return succeed();
}

LONG resolveWithPath(HKEY key, std::string_view subKey, Target& out) {
    if (const LONG rc = resolve(key, out); rc != ERROR_SUCCESS) {
        return rc;
    }
    std::vector<std::string> more;
    if (const LONG rc = parsePath(subKey, more); rc != ERROR_SUCCESS) {
        return rc;
    }
    out.path.insert(out.path.end(), more.begin(), more.end());
    return succeed();
}

std::string hivePath(HKEY root) { return registryFolder() + "/" + std::string(rootFileName(root)); }

bool hiveReadOnly(HKEY root) {
    if (const char* env = std::getenv("REGISTRY_READONLY")) {
        std::string_view list(env);
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto end = list.find_first_of(",;: ", start);
            const auto item = list.substr(start, end == std::string_view::npos ? end : end - start);
            if (equalsIgnoreCase(item, rootName(root))) {
                return true;
            }
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // The owner's write bit counts even for a superuser, so a read-only file or folder is read-only.
    const std::string file = hivePath(root);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && ((st.st_mode & S_IWUSR) == 0 || ::access(file.c_str(), W_OK) != 0)) {
        return true;
    }
    const std::string folder = registryFolder();
    if (::stat(folder.c_str(), &st) == 0 && ((st.st_mode & S_IWUSR) == 0 || ::access(folder.c_str(), W_OK) != 0)) {
        return true;
    }
    return false;
}

LONG buildTree(HKEY root, const std::string& file, std::string_view bytes, Key& out) {
    auto parsed = parseRegText(bytes);
    if (!parsed.ok()) {
        return fail(ERROR_BADDB, file + ": " + parsed.error().message);
    }
    out = Key{};
    for (auto& section : parsed->keys) {
        if (rootByName(section.root) != root || section.remove) {
            return fail(ERROR_BADDB, file + ": line " + std::to_string(section.line) +
                                         ": the key does not belong to " + std::string(rootName(root)));
        }
        bool created = false;
        Key& key = createPath(out, section.path, created);
        for (auto& item : section.values) {
            if (!item.value) {
                return fail(ERROR_BADDB, file + ": line " + std::to_string(item.line) + ": a deletion in a registry file");
            }
            key.setValue(std::move(*item.value));
        }
    }
    return succeed();
}

// The hive as the file holds it now; `hive` stays valid while g_mutex is held.
LONG loadHive(HKEY root, CachedHive*& hive) {
    const std::string file = hivePath(root);
    CachedHive& entry = g_cache[file];
    if (entry.pending) {
        // The batch holding the lock has changed it; nobody else may have written the file meanwhile.
        hive = &entry;
        return succeed();
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return fail(ERROR_CANTREAD, "cannot read " + file + ": " + std::strerror(errno));
        }
        entry.forget();
        hive = &entry;
        return succeed();
    }
    const Stamp now{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (entry.exists && entry.stamp == now) {
        hive = &entry;
        return succeed();
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(ERROR_CANTREAD, "cannot open " + file + ": " + std::strerror(errno));
    }
    struct stat fst {};
    std::string bytes;
    if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
        ::close(fd);
        return fail(ERROR_CANTREAD, file + " is not a readable file");
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(ERROR_CANTREAD, "cannot read " + file + ": " + std::strerror(err));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > REG_TEXT_MAX_FILE) {
            ::close(fd);
            return fail(ERROR_BADDB, file + " is larger than the registry allows");
        }
    }
    Key tree;
    if (const LONG rc = buildTree(root, file, bytes, tree); rc != ERROR_SUCCESS) {
        ::close(fd);
        return rc;
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
    }
    entry.exists = true;
    entry.fd = fd;
    entry.stamp = Stamp{fst.st_dev, fst.st_ino, fst.st_size, fst.st_mtim.tv_sec, fst.st_mtim.tv_nsec};
    entry.root = std::move(tree);
    hive = &entry;
    return succeed();
}

void formatKey(std::string& out, std::string_view rootText, std::vector<std::string>& path, const Key& key,
               bool always) {
    if (always || !path.empty() || !key.values.empty()) {
        out += formatKeyLine(rootText, path);
        for (const auto& value : key.values) {
            out += formatValueLine(value);
        }
        out += "\n";
    }
    for (const auto& child : key.subkeys) {
        path.push_back(child->name);
        formatKey(out, rootText, path, *child, true);
        path.pop_back();
    }
}

std::string formatHive(HKEY root, const Key& tree) {
    std::string out = "REGEDIT4\n\n";
    std::vector<std::string> path;
    formatKey(out, rootName(root), path, tree, false);
    return out;
}

// The write session of one thread: the registry folder's lock and the hives changed in memory
// under it. A single change opens one for itself and writes at once; a WriteBatch keeps one open
// until it ends, so many changes cost one lock and one rewrite per hive.
struct Session {
    std::optional<files::FileLock> lock;
    std::vector<HKEY> dirty;
    int batchDepth = 0;
};

thread_local Session* t_session = nullptr;
thread_local Session t_batchSession;

// Takes the folder's lock for the session. Called with `held` (g_mutex) locked; it is let go while
// waiting, so readers and other threads of this process go on meanwhile.
LONG lockFolder(Session& session, std::unique_lock<std::mutex>& held) {
    if (session.lock) {
        return succeed();
    }
    const std::string folder = registryFolder();
    held.unlock();
    auto made = files::makeFolders(folder);
    auto lock = made.ok() ? files::FileLock::acquireFolder(folder) : Result<files::FileLock>(made.error());
    held.lock();
    if (!made.ok()) {
        return fail(ERROR_CANTOPEN, made.error().message);
    }
    if (!lock.ok()) {
        return fail(ERROR_CANTWRITE, "the registry cannot be written: " + lock.error().message);
    }
    session.lock = std::move(*lock);
    return succeed();
}

// The hive is written as it stands in memory; the cache then holds the new file open, so it is
// not read and parsed again.
LONG writeHive(HKEY root) {
    const std::string file = hivePath(root);
    CachedHive& entry = g_cache[file];
    entry.pending = false;
    if (const auto written = files::replaceFile(file, formatHive(root, entry.root), 0600); !written.ok()) {
        entry.forget(); // the next read takes the file as it is
        return fail(written.error().code == files::ERROR_ACCESS_DENIED_CODE ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE,
                    written.error().message);
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        entry.forget();
        return succeed();
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
    }
    entry.fd = fd;
    entry.exists = true;
    entry.stamp = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return succeed();
}

LONG writeDirty(Session& session) {
    LONG result = ERROR_SUCCESS;
    for (HKEY root : session.dirty) {
        if (const LONG rc = writeHive(root); rc != ERROR_SUCCESS && result == ERROR_SUCCESS) {
            result = rc;
        }
    }
    session.dirty.clear();
    return result == ERROR_SUCCESS ? succeed() : result;
}

// Runs `change` on the hives as the files hold them, under the registry folder's lock, and writes
// back every hive when it succeeds (at the end of the batch when one is open). A change checks
// everything before it alters anything, so a failed change leaves the hives as they were.
template <typename Change>
LONG modifyHives(std::unique_lock<std::mutex>& held, std::vector<HKEY> roots, Change change) {
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    for (HKEY root : roots) {
        if (hiveReadOnly(root)) {
            return fail(ERROR_ACCESS_DENIED, std::string(rootName(root)) + " is read-only");
        }
    }
    Session single;
    Session& session = t_session ? *t_session : single;
    if (const LONG rc = lockFolder(session, held); rc != ERROR_SUCCESS) {
        return rc;
    }
    std::map<HKEY, Key*> trees;
    for (HKEY root : roots) {
        CachedHive* hive = nullptr;
        if (const LONG rc = loadHive(root, hive); rc != ERROR_SUCCESS) {
            return rc;
        }
        trees[root] = &hive->root;
    }
    if (const LONG rc = change(trees); rc != ERROR_SUCCESS) {
        return rc;
    }
    for (HKEY root : roots) {
        if (std::find(session.dirty.begin(), session.dirty.end(), root) == session.dirty.end()) {
            session.dirty.push_back(root);
        }
        g_cache[hivePath(root)].pending = true;
    }
    return session.batchDepth > 0 ? succeed() : writeDirty(session);
}

template <typename Change>
LONG modifyHive(std::unique_lock<std::mutex>& held, HKEY root, Change change) {
    return modifyHives(held, {root}, [&](std::map<HKEY, Key*>& trees) { return change(*trees[root]); });
}

// The key a target names in the current file, or an error code.
LONG readKey(const Target& target, Key*& key, CachedHive** hiveOut = nullptr) {
    CachedHive* hive = nullptr;
    if (const LONG rc = loadHive(target.root, hive); rc != ERROR_SUCCESS) {
        return rc;
    }
    key = findPath(hive->root, target.path);
    if (hiveOut) {
        *hiveOut = hive;
    }
    if (!key) {
        return fail(ERROR_FILE_NOT_FOUND, fullName(target.root, target.path) + " does not exist");
    }
    return succeed();
}

LONG needAccess(const Target& target, REGSAM rights) {
    if ((target.access & rights) == 0) {
        return fail(ERROR_ACCESS_DENIED, "the key " + fullName(target.root, target.path) +
                                             " is not open for this kind of access");
    }
    return succeed();
}

// The key of an open handle must still exist: a missing one was deleted under the handle.
LONG handleKey(const Target& target, Key*& key, CachedHive** hive = nullptr) {
    const LONG rc = readKey(target, key, hive);
    if (rc == ERROR_FILE_NOT_FOUND) {
        return fail(ERROR_KEY_DELETED, fullName(target.root, target.path) + " has been deleted");
    }
    return rc;
}

// The target of an open handle, checked for the rights the call needs.
LONG resolveFor(HKEY key, REGSAM rights, Target& target) {
    if (const LONG rc = resolve(key, target); rc != ERROR_SUCCESS) {
        return rc;
    }
    return needAccess(target, rights);
}

// The key of an open handle, checked for the rights a reading call needs.
LONG keyForCall(HKEY key, REGSAM rights, Target& target, Key*& found, CachedHive** hive = nullptr) {
    if (const LONG rc = resolveFor(key, rights, target); rc != ERROR_SUCCESS) {
        return rc;
    }
    return handleKey(target, found, hive);
}

// The key a typed helper names, checked for the rights it needs.
LONG keyForHelper(HKEY root, std::string_view path, REGSAM rights, Target& target, Key*& found) {
    LONG rc = resolveWithPath(root, path, target);
    if (rc == ERROR_SUCCESS) {
        rc = needAccess(target, rights);
    }
    if (rc == ERROR_SUCCESS) {
        rc = readKey(target, found);
    }
    return rc;
}

// The key of an open handle inside a tree being changed.
LONG liveKey(Key& tree, const Target& target, Key*& found) {
    found = findPath(tree, target.path);
    if (!found) {
        return fail(ERROR_KEY_DELETED, fullName(target.root, target.path) + " has been deleted");
    }
    return succeed();
}

HKEY newHandle(const Target& target, REGSAM access) {
    const std::uintptr_t id = g_nextHandle;
    g_nextHandle += 4;
    g_handles[id] = Handle{target.root, target.path, access};
    return reinterpret_cast<HKEY>(id);
}

FILETIME fileTime(const CachedHive* hive) {
    if (!hive || !hive->exists) {
        return {};
    }
    // 100-nanosecond steps since 1601-01-01.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(hive->stamp.mtimeSec) + 11644473600ULL) * 10000000ULL +
        static_cast<unsigned long long>(hive->stamp.mtimeNsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

LONG copyName(const std::string& name, char* buffer, DWORD* size) {
    if (name.size() + 1 > *size) {
        *size = static_cast<DWORD>(name.size() + 1);
        return fail(ERROR_MORE_DATA, "the name buffer is too small");
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return succeed();
}

LONG applyImport(std::unique_lock<std::mutex>& held, const RegText& text) {
    std::vector<HKEY> roots;
    for (const auto& key : text.keys) {
        roots.push_back(rootByName(key.root));
    }
    if (roots.empty()) {
        return succeed();
    }
    return modifyHives(held, roots, [&](std::map<HKEY, Key*>& trees) {
        for (const auto& section : text.keys) {
            Key& tree = *trees[rootByName(section.root)];
            if (section.remove) {
                std::vector<std::string> parentPath(section.path.begin(), section.path.end() - 1);
                if (Key* parent = findPath(tree, parentPath)) {
                    parent->removeChild(section.path.back());
                }
                continue;
            }
            bool created = false;
            Key& key = createPath(tree, section.path, created);
            for (const auto& item : section.values) {
                if (item.value) {
                    key.setValue(*item.value);
                } else {
                    key.removeValue(item.name);
                }
            }
        }
        return succeed();
    });
}

} // namespace

std::string registryFolder() {
    if (const char* dir = std::getenv("REGISTRY_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/registry";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/registry";
}

std::string lastErrorText() { return t_lastError; }

WriteBatch::WriteBatch() {
    if (t_session) {
        ++t_session->batchDepth;
        return;
    }
    m_outermost = true;
    t_batchSession = Session{};
    t_batchSession.batchDepth = 1;
    t_session = &t_batchSession;
}

WriteBatch::~WriteBatch() { (void)commit(); }

Status WriteBatch::commit() {
    if (m_done) {
        return {};
    }
    m_done = true;
    if (!m_outermost) {
        --t_session->batchDepth;
        return {};
    }
    std::unique_lock lock(g_mutex);
    const LONG rc = writeDirty(t_batchSession);
    t_batchSession = Session{}; // lets go of the lock
    t_session = nullptr;
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot write the registry");
    }
    return {};
}

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
    std::lock_guard lock(g_mutex);
    if (!result) {
        return fail(ERROR_INVALID_PARAMETER, "no place for the handle");
    }
    Target target;
    if (const LONG rc = resolveWithPath(key, subKey ? subKey : "", target); rc != ERROR_SUCCESS) {
        return rc;
    }
    Key* found = nullptr;
    if (const LONG rc = readKey(target, found); rc != ERROR_SUCCESS) {
        return rc;
    }
    if ((access & WRITE_RIGHTS) != 0 && hiveReadOnly(target.root)) {
        return fail(ERROR_ACCESS_DENIED, std::string(rootName(target.root)) + " is read-only");
    }
    *result = newHandle(target, access);
    return succeed();
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/, DWORD /*options*/,
                    REGSAM access, const void* /*security*/, HKEY* result, DWORD* disposition) {
    std::unique_lock lock(g_mutex);
    if (!result || !subKey) {
        return fail(ERROR_INVALID_PARAMETER, "no key name or no place for the handle");
    }
    Target base;
    if (const LONG rc = resolve(key, base); rc != ERROR_SUCCESS) {
        return rc;
    }
    Target target;
    if (const LONG rc = resolveWithPath(key, subKey, target); rc != ERROR_SUCCESS) {
        return rc;
    }
    Key* found = nullptr;
    const LONG rc = readKey(target, found);
    if (rc == ERROR_SUCCESS) {
        if ((access & WRITE_RIGHTS) != 0 && hiveReadOnly(target.root)) {
            return fail(ERROR_ACCESS_DENIED, std::string(rootName(target.root)) + " is read-only");
        }
        if (disposition) {
            *disposition = REG_OPENED_EXISTING_KEY;
        }
        *result = newHandle(target, access);
        return succeed();
    }
    if (rc != ERROR_FILE_NOT_FOUND) {
        return rc;
    }
    if (const LONG denied = needAccess(base, KEY_CREATE_SUB_KEY); denied != ERROR_SUCCESS) {
        return denied;
    }
    const LONG made = modifyHive(lock, target.root, [&](Key& tree) {
        if (!findPath(tree, base.path)) {
            return fail(ERROR_KEY_DELETED, fullName(base.root, base.path) + " has been deleted");
        }
        bool created = false;
        createPath(tree, target.path, created);
        return succeed();
    });
    if (made != ERROR_SUCCESS) {
        return made;
    }
    if (disposition) {
        *disposition = REG_CREATED_NEW_KEY;
    }
    *result = newHandle(target, access);
    return succeed();
}

LONG RegCloseKey(HKEY key) {
    std::lock_guard lock(g_mutex);
    if (isPredefined(key)) {
        return succeed();
    }
    if (g_handles.erase(reinterpret_cast<std::uintptr_t>(key)) == 0) {
        return fail(ERROR_INVALID_HANDLE, describe(ERROR_INVALID_HANDLE));
    }
    return succeed();
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                     DWORD* dataSize) {
    std::lock_guard lock(g_mutex);
    if (data && !dataSize) {
        return fail(ERROR_INVALID_PARAMETER, "a data buffer without its size");
    }
    Target target;
    Key* found = nullptr;
    if (const LONG rc = keyForCall(key, KEY_QUERY_VALUE, target, found); rc != ERROR_SUCCESS) {
        return rc;
    }
    const Value* value = found->value(valueName ? valueName : "");
    if (!value) {
        return fail(ERROR_FILE_NOT_FOUND, "the value \"" + cleanLine(valueName ? valueName : "") + "\" does not exist");
    }
    if (type) {
        *type = value->type;
    }
    if (!dataSize) {
        return succeed();
    }
    const auto size = static_cast<DWORD>(value->data.size());
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return fail(ERROR_MORE_DATA, "the data buffer is too small");
        }
        std::memcpy(data, value->data.data(), size);
    }
    *dataSize = size;
    return succeed();
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                   DWORD dataSize) {
    std::unique_lock lock(g_mutex);
    Target target;
    if (const LONG rc = resolveFor(key, KEY_SET_VALUE, target); rc != ERROR_SUCCESS) {
        return rc;
    }
    const std::string name = valueName ? valueName : "";
    if (const LONG rc = checkValueName(name); rc != ERROR_SUCCESS) {
        return rc;
    }
    if (!data && dataSize > 0) {
        return fail(ERROR_INVALID_PARAMETER, "no data for a non-empty value");
    }
    Value value{name, type, std::string(reinterpret_cast<const char*>(data), data ? dataSize : 0)};
    return modifyHive(lock, target.root, [&](Key& tree) {
        Key* found = nullptr;
        if (const LONG rc = liveKey(tree, target, found); rc != ERROR_SUCCESS) {
            return rc;
        }
        found->setValue(std::move(value));
        return succeed();
    });
}

LONG RegDeleteValue(HKEY key, const char* valueName) {
    std::unique_lock lock(g_mutex);
    Target target;
    if (const LONG rc = resolveFor(key, KEY_SET_VALUE, target); rc != ERROR_SUCCESS) {
        return rc;
    }
    const std::string name = valueName ? valueName : "";
    return modifyHive(lock, target.root, [&](Key& tree) {
        Key* found = nullptr;
        if (const LONG rc = liveKey(tree, target, found); rc != ERROR_SUCCESS) {
            return rc;
        }
        if (!found->removeValue(name)) {
            return fail(ERROR_FILE_NOT_FOUND, "the value \"" + cleanLine(name) + "\" does not exist");
        }
        return succeed();
    });
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
    std::unique_lock lock(g_mutex);
    if (!subKey || !*subKey) {
        return fail(ERROR_INVALID_PARAMETER, "no subkey named for deletion");
    }
    Target target;
    if (const LONG rc = resolveWithPath(key, subKey, target); rc != ERROR_SUCCESS) {
        return rc;
    }
    if (const LONG rc = needAccess(target, WRITE_RIGHTS); rc != ERROR_SUCCESS) {
        return rc;
    }
    return modifyHive(lock, target.root, [&](Key& tree) {
        std::vector<std::string> parentPath(target.path.begin(), target.path.end() - 1);
        Key* parent = findPath(tree, parentPath);
        Key* victim = parent ? parent->child(target.path.back()) : nullptr;
        if (!victim) {
            return fail(ERROR_FILE_NOT_FOUND, fullName(target.root, target.path) + " does not exist");
        }
        if (!victim->subkeys.empty()) {
            return fail(ERROR_ACCESS_DENIED, fullName(target.root, target.path) + " still has subkeys");
        }
        parent->removeChild(target.path.back());
        return succeed();
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* /*reserved*/, char* keyClass,
                  DWORD* classSize, FILETIME* lastWriteTime) {
    std::lock_guard lock(g_mutex);
    if (!name || !nameSize) {
        return fail(ERROR_INVALID_PARAMETER, "no name buffer");
    }
    Target target;
    Key* found = nullptr;
    CachedHive* hive = nullptr;
    if (const LONG rc = keyForCall(key, KEY_ENUMERATE_SUB_KEYS, target, found, &hive); rc != ERROR_SUCCESS) {
        return rc;
    }
    if (index >= found->subkeys.size()) {
        return fail(ERROR_NO_MORE_ITEMS, describe(ERROR_NO_MORE_ITEMS));
    }
    if (const LONG rc = copyName(found->subkeys[index]->name, name, nameSize); rc != ERROR_SUCCESS) {
        return rc;
    }
    if (classSize) {
        if (keyClass && *classSize > 0) {
            keyClass[0] = '\0';
        }
        *classSize = 0;
    }
    if (lastWriteTime) {
        *lastWriteTime = fileTime(hive);
    }
    return succeed();
}

LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD nameSize) {
    return RegEnumKeyEx(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* /*reserved*/, DWORD* type,
                  BYTE* data, DWORD* dataSize) {
    std::lock_guard lock(g_mutex);
    if (!valueName || !valueNameSize || (data && !dataSize)) {
        return fail(ERROR_INVALID_PARAMETER, "a buffer without its size");
    }
    Target target;
    Key* found = nullptr;
    if (const LONG rc = keyForCall(key, KEY_QUERY_VALUE, target, found); rc != ERROR_SUCCESS) {
        return rc;
    }
    if (index >= found->values.size()) {
        return fail(ERROR_NO_MORE_ITEMS, describe(ERROR_NO_MORE_ITEMS));
    }
    const Value& value = found->values[index];
    if (const LONG rc = copyName(value.name, valueName, valueNameSize); rc != ERROR_SUCCESS) {
        return rc;
    }
    if (type) {
        *type = value.type;
    }
    if (dataSize) {
        const auto size = static_cast<DWORD>(value.data.size());
        if (data) {
            if (*dataSize < size) {
                *dataSize = size;
                return fail(ERROR_MORE_DATA, "the data buffer is too small");
            }
            std::memcpy(data, value.data.data(), size);
        }
        *dataSize = size;
    }
    return succeed();
}

LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classSize, DWORD* /*reserved*/, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
    std::lock_guard lock(g_mutex);
    Target target;
    Key* found = nullptr;
    CachedHive* hive = nullptr;
    if (const LONG rc = keyForCall(key, KEY_QUERY_VALUE, target, found, &hive); rc != ERROR_SUCCESS) {
        return rc;
    }
    DWORD longestKey = 0;
    for (const auto& child : found->subkeys) {
        longestKey = std::max(longestKey, static_cast<DWORD>(child->name.size()));
    }
    DWORD longestName = 0;
    DWORD longestData = 0;
    for (const auto& value : found->values) {
        longestName = std::max(longestName, static_cast<DWORD>(value.name.size()));
        longestData = std::max(longestData, static_cast<DWORD>(value.data.size()));
    }
    if (classSize) {
        if (keyClass && *classSize > 0) {
            keyClass[0] = '\0';
        }
        *classSize = 0;
    }
    const auto put = [](DWORD* out, DWORD v) {
        if (out) {
            *out = v;
        }
    };
    put(subKeys, static_cast<DWORD>(found->subkeys.size()));
    put(maxSubKeyLength, longestKey);
    put(maxClassLength, 0);
    put(values, static_cast<DWORD>(found->values.size()));
    put(maxValueNameLength, longestName);
    put(maxValueLength, longestData);
    put(securityDescriptorSize, 0);
    if (lastWriteTime) {
        *lastWriteTime = fileTime(hive);
    }
    return succeed();
}

// ---- Typed helpers

namespace {

template <typename T>
Result<T> readTyped(HKEY root, std::string_view path, std::string_view name,
                    Result<T> (*convert)(const Value&, const std::string&)) {
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    const LONG rc = keyForHelper(root, path, KEY_QUERY_VALUE, target, key);
    const std::string what = "cannot read " + fullName(target.root, target.path) + " \"" + cleanLine(name) + "\"";
    if (rc != ERROR_SUCCESS) {
        return toError(rc, what);
    }
    const Value* value = key->value(name);
    if (!value) {
        t_lastError.clear();
        return toError(ERROR_FILE_NOT_FOUND, what);
    }
    return convert(*value, what);
}

Result<Value> asValue(const Value& v, const std::string&) { return v; }

Result<std::string> asBytes(const Value& v, const std::string&) { return v.data; }

Result<std::string> asString(const Value& v, const std::string& what) {
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) {
        return makeError(ERROR_INVALID_PARAMETER, what + ": the value is not text");
    }
    std::string text = v.data;
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

Result<DWORD> asDword(const Value& v, const std::string& what) {
    if (v.type != REG_DWORD || v.data.size() != 4) {
        return makeError(ERROR_INVALID_PARAMETER, what + ": the value is not a DWORD");
    }
    DWORD out = 0;
    for (int i = 3; i >= 0; --i) {
        out = (out << 8) | static_cast<unsigned char>(v.data[static_cast<std::size_t>(i)]);
    }
    return out;
}

} // namespace

Result<std::string> readString(HKEY root, std::string_view path, std::string_view name) {
    return readTyped<std::string>(root, path, name, asString);
}

Result<DWORD> readDword(HKEY root, std::string_view path, std::string_view name) {
    return readTyped<DWORD>(root, path, name, asDword);
}

Result<std::string> readBinary(HKEY root, std::string_view path, std::string_view name) {
    return readTyped<std::string>(root, path, name, asBytes);
}

Result<Value> readValue(HKEY root, std::string_view path, std::string_view name) {
    return readTyped<Value>(root, path, name, asValue);
}

Status writeValue(HKEY root, std::string_view path, const Value& value) {
    std::unique_lock lock(g_mutex);
    Target base;
    Target target;
    LONG rc = resolve(root, base);
    if (rc == ERROR_SUCCESS) {
        rc = resolveWithPath(root, path, target);
    }
    const std::string what = "cannot write " + fullName(target.root, target.path) + " \"" + cleanLine(value.name) + "\"";
    if (rc == ERROR_SUCCESS) {
        rc = needAccess(base, KEY_SET_VALUE);
    }
    if (rc == ERROR_SUCCESS) {
        rc = checkValueName(value.name);
    }
    if (rc == ERROR_SUCCESS) {
        rc = modifyHive(lock, target.root, [&](Key& tree) {
            if (!findPath(tree, base.path)) {
                return fail(ERROR_KEY_DELETED, fullName(base.root, base.path) + " has been deleted");
            }
            if (!findPath(tree, target.path) && (base.access & KEY_CREATE_SUB_KEY) == 0) {
                return fail(ERROR_ACCESS_DENIED, "the key is not open for creating subkeys");
            }
            bool created = false;
            createPath(tree, target.path, created).setValue(value);
            return succeed();
        });
    }
    if (rc != ERROR_SUCCESS) {
        return toError(rc, what);
    }
    return {};
}

Status writeString(HKEY root, std::string_view path, std::string_view name, std::string_view text, DWORD type) {
    Value value{std::string(name), type, std::string(text)};
    value.data.push_back('\0');
    return writeValue(root, path, value);
}

Status writeDword(HKEY root, std::string_view path, std::string_view name, DWORD number) {
    Value value{std::string(name), REG_DWORD, {}};
    for (int i = 0; i < 4; ++i) {
        value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    }
    return writeValue(root, path, value);
}

Status writeBinary(HKEY root, std::string_view path, std::string_view name, std::string_view bytes) {
    return writeValue(root, path, Value{std::string(name), REG_BINARY, std::string(bytes)});
}

Result<std::vector<std::string>> subKeyNames(HKEY root, std::string_view path) {
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    const LONG rc = keyForHelper(root, path, KEY_ENUMERATE_SUB_KEYS, target, key);
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot list " + fullName(target.root, target.path));
    }
    std::vector<std::string> out;
    for (const auto& child : key->subkeys) {
        out.push_back(child->name);
    }
    return out;
}

Result<std::vector<Value>> values(HKEY root, std::string_view path) {
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    const LONG rc = keyForHelper(root, path, KEY_QUERY_VALUE, target, key);
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot list " + fullName(target.root, target.path));
    }
    return key->values;
}

bool keyExists(HKEY root, std::string_view path) {
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    return resolveWithPath(root, path, target) == ERROR_SUCCESS && readKey(target, key) == ERROR_SUCCESS;
}

Status deleteValue(HKEY root, std::string_view path, std::string_view name) {
    std::unique_lock lock(g_mutex);
    Target target;
    LONG rc = resolveWithPath(root, path, target);
    if (rc == ERROR_SUCCESS) {
        rc = needAccess(target, KEY_SET_VALUE);
    }
    if (rc == ERROR_SUCCESS) {
        rc = modifyHive(lock, target.root, [&](Key& tree) {
            Key* key = findPath(tree, target.path);
            if (!key) {
                return fail(ERROR_FILE_NOT_FOUND, fullName(target.root, target.path) + " does not exist");
            }
            if (!key->removeValue(name)) {
                return fail(ERROR_FILE_NOT_FOUND, "the value does not exist");
            }
            return succeed();
        });
    }
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot delete " + fullName(target.root, target.path) + " \"" + cleanLine(name) + "\"");
    }
    return {};
}

Status deleteTree(HKEY root, std::string_view path) {
    std::unique_lock lock(g_mutex);
    Target base;
    Target target;
    LONG rc = resolve(root, base);
    if (rc == ERROR_SUCCESS) {
        rc = resolveWithPath(root, path, target);
    }
    if (rc == ERROR_SUCCESS && target.path.size() == base.path.size()) {
        rc = fail(ERROR_INVALID_PARAMETER, "no subkey named for deletion");
    }
    if (rc == ERROR_SUCCESS) {
        rc = needAccess(base, WRITE_RIGHTS);
    }
    if (rc == ERROR_SUCCESS) {
        rc = modifyHive(lock, target.root, [&](Key& tree) {
            std::vector<std::string> parentPath(target.path.begin(), target.path.end() - 1);
            Key* parent = findPath(tree, parentPath);
            if (!parent || !parent->removeChild(target.path.back())) {
                return fail(ERROR_FILE_NOT_FOUND, fullName(target.root, target.path) + " does not exist");
            }
            return succeed();
        });
    }
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot delete " + fullName(target.root, target.path));
    }
    return {};
}

// ---- Import and export

Status importRegText(std::string_view bytes) {
    auto parsed = parseRegText(bytes, TextOrigin::Windows);
    if (!parsed.ok()) {
        return parsed.error();
    }
    std::unique_lock lock(g_mutex);
    if (const LONG rc = applyImport(lock, *parsed); rc != ERROR_SUCCESS) {
        return toError(rc, "cannot import");
    }
    return {};
}

Status importRegFile(const std::string& path) {
    auto bytes = files::readFile(path);
    if (!bytes.ok()) {
        return bytes.error();
    }
    if (!bytes->has_value()) {
        return makeError(ERROR_FILE_NOT_FOUND, path + " does not exist");
    }
    auto status = importRegText(**bytes);
    if (!status.ok()) {
        return makeError(status.error().code, path + ": " + status.error().message);
    }
    return {};
}

Result<std::string> exportKeyText(std::string_view keyPath) {
    const auto slash = keyPath.find('\\');
    const std::string_view rootText = keyPath.substr(0, slash);
    const HKEY root = rootByName(rootText);
    if (!root) {
        return makeError(ERROR_INVALID_PARAMETER, "unknown root key \"" + cleanLine(rootText) + "\"");
    }
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    LONG rc = resolveWithPath(root, slash == std::string_view::npos ? "" : keyPath.substr(slash + 1), target);
    if (rc == ERROR_SUCCESS) {
        rc = readKey(target, key);
    }
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot export " + cleanLine(keyPath));
    }
    std::string out = "REGEDIT4\n\n";
    formatKey(out, rootName(root), target.path, *key, true);
    return out;
}

Status exportKeyFile(std::string_view keyPath, const std::string& path) {
    auto text = exportKeyText(keyPath);
    if (!text.ok()) {
        return text.error();
    }
    return files::replaceFile(path, *text, 0600);
}

} // namespace platform::registry

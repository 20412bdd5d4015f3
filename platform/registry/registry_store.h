#pragma once
// Internal to platform/registry, included by its sources only: the parsed tree of a hive, the
// cache of hive files and the write sessions over the folder's lock (registry_store.cpp), the
// calling thread's last error text and how a call names a key (registry.cpp). The Win32 calls,
// the typed helpers (registry_helpers.cpp) and import/export (regedit.cpp) are built on them.

#include "platform/core/result.h"
#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform::registry::detail {

// Errors made in the registry's sources carry Win32 numbers.
inline constexpr DomainErrors makeError{ErrorDomain::Win32};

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

// A key as a call names it: a root, a path below it and the rights of the handle used.
struct Target {
    HKEY root = nullptr;
    std::vector<std::string> path;
    REGSAM access = 0;
};

constexpr REGSAM WRITE_RIGHTS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE;

// Guards the cache and the handles. Never held while waiting for another process's lock.
extern std::mutex g_mutex;
extern std::map<std::string, CachedHive> g_cache;

// The calling thread's last error text. A fixed buffer, never destroyed: static objects (a
// program's plug-in manager) close keys after the main thread's thread-local strings are gone.
constexpr std::size_t LAST_ERROR_MAX = 512;
extern thread_local char t_lastErrorText[LAST_ERROR_MAX];

struct LastError {
    void operator=(const std::string& text) {
        const std::size_t n = std::min(text.size(), LAST_ERROR_MAX - 1);
        text.copy(t_lastErrorText, n);
        t_lastErrorText[n] = '\0';
    }
    void clear() { t_lastErrorText[0] = '\0'; }
    bool empty() const { return t_lastErrorText[0] == '\0'; }
    operator std::string() const { return t_lastErrorText; }
};
extern LastError t_lastError;

// A failure: records its text as the thread's last error and gives back the code.
LONG fail(LONG code, std::string text);
LONG succeed();
// An Error saying that `what` failed and why: the last error text, else the code's meaning.
Error toError(LONG code, std::string_view what);

// "HKEY_CURRENT_USER\a\b" for a key.
std::string fullName(HKEY root, const std::vector<std::string>& path);
Key* findPath(Key& root, const std::vector<std::string>& path);
Key& createPath(Key& root, const std::vector<std::string>& path, bool& created);
LONG checkValueName(std::string_view name);

// The key a handle names, and the rights it was opened with; a predefined root has them all.
LONG resolve(HKEY key, Target& out);
LONG resolveWithPath(HKEY key, std::string_view subKey, Target& out);
// The key a target names in the current file, or an error code.
LONG readKey(const Target& target, Key*& key, CachedHive** hiveOut = nullptr);
LONG needAccess(const Target& target, REGSAM rights);

std::string hivePath(HKEY root);
bool hiveReadOnly(HKEY root);
// The hive as the file holds it now; `hive` stays valid while g_mutex is held.
LONG loadHive(HKEY root, CachedHive*& hive);
// The key (written when `always`, when it holds values or when it is below the root) and its
// subkeys as REGEDIT4 sections; `path` names the key and is restored on return.
void formatKey(std::string& out, std::string_view rootText, std::vector<std::string>& path, const Key& key,
               bool always);

// The write session of one thread: the registry folder's lock and the hives changed in memory
// under it. A single change opens one for itself and writes at once; a WriteBatch keeps one open
// until it ends, so many changes cost one lock and one rewrite per hive.
struct Session {
    std::optional<files::FileLock> lock;
    std::vector<HKEY> dirty;
    int batchDepth = 0;
};

extern thread_local Session* t_session;

// Takes the folder's lock for the session. Called with `held` (g_mutex) locked; it is let go while
// waiting, so readers and other threads of this process go on meanwhile.
LONG lockFolder(Session& session, std::unique_lock<std::mutex>& held);
// Writes every hive the session changed; the first failure is the result.
LONG writeDirty(Session& session);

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

} // namespace platform::registry::detail

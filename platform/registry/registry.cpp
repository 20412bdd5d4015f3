// The Win32 calls: handles and the keys they name, the thread's last error, and the calls that
// open, read, change and list keys through them.

#include "platform/registry/registry.h"

#include "platform/core/text.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/registry_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::registry {

using namespace detail;

namespace {

// What an open handle stands for. It holds the path rather than a Key pointer, so calls look the
// key up afresh, and a key deleted meanwhile is noticed instead of leaving a dangling pointer.
struct Handle {
    HKEY root = nullptr;
    std::vector<std::string> path;
    REGSAM access = 0;
};

// The open handles, guarded by g_mutex.
std::map<std::uintptr_t, Handle> g_handles;
// Handle numbers step up by 4 from 0x1000 and are not handed back on close, so a closed handle is
// not soon mistaken for a newer one. Guarded by g_mutex.
std::uintptr_t g_nextHandle = 0x1000;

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

bool hasControl(std::string_view text) {
    // The length 3 is given because the set contains a zero byte, at which a plain C string would
    // end. A line break inside a name would split its line in the registry file.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

LONG parsePath(std::string_view text, std::vector<std::string>& out) {
    out.clear();
    if (text.empty()) {
        return succeed();
    }
    // Tested before the trailing backslash is dropped, so a lone backslash is refused and the text
    // below is not empty.
    if (text.front() == '\\') {
        return fail(ERROR_INVALID_PARAMETER, "a key path must not begin with a backslash");
    }
    if (text.back() == '\\') {
        text.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('\\', start);
        // For Software\Quillet the first pass finds the slash at 8 and takes 8 characters; the
        // next starts at 9, finds none, and npos makes substr take the rest.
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

bool isPredefined(HKEY key) { return !rootName(key).empty(); }

} // namespace

namespace detail {

thread_local char t_lastErrorText[LAST_ERROR_MAX] = {};
LastError t_lastError;

// Records the text and hands the code back, so a caller can write return fail(...) in one step.
// The next fail or succeed replaces the text, including one in an inner step.
LONG fail(LONG code, std::string text) {
    t_lastError = text;
    return code;
}

// Clearing matters because a call can fail an inner step and still succeed: for a new key
// RegCreateKeyEx starts with a failed lookup, whose text must not remain.
LONG succeed() {
    t_lastError.clear();
    return ERROR_SUCCESS;
}

// Must run before another registry call on the thread, which would replace or clear the recorded
// text. With none recorded, the general wording for the code is used.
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

LONG checkValueName(std::string_view name) {
    if (name.size() > MAX_VALUE_NAME || hasControl(name)) {
        return fail(ERROR_INVALID_PARAMETER, "a value name is too long or holds a line break");
    }
    return succeed();
}

// Turns a handle into its root, path and rights. A predefined root needs no table entry and counts
// as opened with KEY_ALL_ACCESS. Whether the key still exists is left to the later lookup. Reads
// g_handles, so g_mutex must be held.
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

// The rights in out are those of the handle it started from. A handle on Software with the subkey
// Quillet\Trafflo gives the path Software, Quillet, Trafflo.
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

// Finds the key in the loaded hive without copying it, so key points into the cached tree and is
// used while g_mutex is held. A missing key sets key to null and still fills hiveOut; a hive that
// fails to load sets neither.
LONG readKey(const Target& target, Key*& key, CachedHive** hiveOut) {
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
    // One shared bit is enough: passing WRITE_RIGHTS accepts a handle with just one of the write
    // rights, and a handle opened with access 0 fails the test.
    if ((target.access & rights) == 0) {
        return fail(ERROR_ACCESS_DENIED, "the key " + fullName(target.root, target.path) +
                                             " is not open for this kind of access");
    }
    return succeed();
}

} // namespace detail

namespace {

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

// The key of an open handle inside a tree being changed.
LONG liveKey(Key& tree, const Target& target, Key*& found) {
    // Searches the tree handed in by modifyHive, as that is the one the change is made in.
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

// Keys have no time of their own, so the hive file's modification time stands in for it. A hive
// without a file gives zero.
FILETIME fileTime(const CachedHive* hive) {
    if (!hive || !hive->exists) {
        return {};
    }
    // 100-nanosecond steps since 1601-01-01.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(hive->stamp.mtimeSec) + 11644473600ULL) * 10000000ULL +
        static_cast<unsigned long long>(hive->stamp.mtimeNsec) / 100;
    // The 64-bit count is split into low and high halves. A stamp of 0 seconds gives 11644473600 *
    // 10000000 = 0x019DB1DED53E8000, so low is 0xD53E8000 and high is 0x019DB1DE.
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// size means two things on return. Quillet has 7 characters and needs a size of at least 8 for its
// zero byte: if the buffer is smaller, size becomes 8; once the name is copied, it becomes 7.
LONG copyName(const std::string& name, char* buffer, DWORD* size) {
    if (name.size() + 1 > *size) {
        *size = static_cast<DWORD>(name.size() + 1);
        return fail(ERROR_MORE_DATA, "the name buffer is too small");
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return succeed();
}

} // namespace

std::string lastErrorText() { return t_lastError; }

// Opens an existing key; a null subKey gives another handle to the same key. The rights of the
// handle passed in are not tested, and result stays untouched on failure.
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
    // Existence is tested before the read-only rule, so a missing key in a read-only root reports
    // ERROR_FILE_NOT_FOUND.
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
    // base is the handle's own key and target the one named below it. The rights and the deletion
    // test need base, the change needs target.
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
    // Not found is the one failure that leads on to creating; a hive that cannot be loaded stops
    // here.
    if (rc != ERROR_FILE_NOT_FOUND) {
        return rc;
    }
    // Needed for a real creation only: opening an existing key through this call passes without
    // the right.
    if (const LONG denied = needAccess(base, KEY_CREATE_SUB_KEY); denied != ERROR_SUCCESS) {
        return denied;
    }
    const LONG made = modifyHive(lock, target.root, [&](Key& tree) {
        // createPath would bring back a key deleted under the handle, so the handle's own key must
        // be present first. An empty subKey on a deleted key also ends here.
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

// Closing a predefined root succeeds and does nothing. erase returns 0 for an unknown handle,
// which includes one closed twice.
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

// Callers may ask for the size first: with data null the size needed is returned, and a second
// call fetches the bytes. A null or empty valueName reads the default value.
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
        // type is already filled in at this point, and dataSize returns the size needed, so the
        // caller can retry with a larger buffer.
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
    // The bytes are kept as passed, with no zero byte added to a string. Null data with size 0
    // makes an empty value.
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
        // Unlike an import, which ignores a missing value, this call reports it.
        if (!found->removeValue(name)) {
            return fail(ERROR_FILE_NOT_FOUND, "the value \"" + cleanLine(name) + "\" does not exist");
        }
        return succeed();
    });
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
    std::unique_lock lock(g_mutex);
    // Refusing an empty name keeps the handle's own key from being deleted, and it guarantees that
    // target.path has a last part for end() - 1 and back() below.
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
        // A tree has to be removed from its leaves up through this call; an import with [-KEY] has
        // no such limit.
        if (!victim->subkeys.empty()) {
            return fail(ERROR_ACCESS_DENIED, fullName(target.root, target.path) + " still has subkeys");
        }
        parent->removeChild(target.path.back());
        return succeed();
    });
}

// Lists subkeys by position: callers count index up from 0 until ERROR_NO_MORE_ITEMS. nameSize
// must be set to the full buffer size again before each call, as a success changes it to the
// length of the name.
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
    // Key classes are not stored, so the class comes back empty.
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

// nameSize is a copy here, so on ERROR_MORE_DATA the caller does not learn the size needed.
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
    // The name is written before the data size is tested. If the data buffer then proves too
    // small, valueNameSize has already dropped to the name's length, for example from 64 to 5 for
    // Start, and must be reset before a retry.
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

// Gives the counts and sizes a caller needs before listing; outputs may be null. Lengths leave out
// the zero byte, so a longest name of 7 characters calls for a buffer of 8.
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
    // The two maxima are kept apart and may come from different values.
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

} // namespace platform::registry

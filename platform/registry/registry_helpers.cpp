// The typed helpers: values read and written by root, path and name, with results that carry
// the Win32 code and a message.

#include "platform/registry/registry.h"

#include "platform/core/text.h"
#include "platform/registry/registry_store.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform::registry {

using namespace detail;

namespace {

// The key a typed helper names, checked for the rights it needs.
LONG keyForHelper(HKEY root, std::string_view path, REGSAM rights, Target& target, Key*& found) {
    // The steps run in order and stop at the first failure, so the code returned is that of the
    // earliest problem: a bad handle, then missing rights, then a key that can't be read. `found`
    // may be used only after ERROR_SUCCESS, and only while the caller still holds g_mutex.
    LONG rc = resolveWithPath(root, path, target);
    if (rc == ERROR_SUCCESS) {
        rc = needAccess(target, rights);
    }
    if (rc == ERROR_SUCCESS) {
        rc = readKey(target, found);
    }
    return rc;
}

// Shared path of the four single-value reads: finds the key and value under g_mutex, then lets
// `convert` check the type and build the result. The conversion runs before the lock is released
// and returns a copy, so the caller never holds a pointer into the tree.
template <typename T>
Result<T> readTyped(HKEY root, std::string_view path, std::string_view name,
                    Result<T> (*convert)(const Value&, const std::string&)) {
    std::lock_guard lock(g_mutex);
    Target target;
    Key* key = nullptr;
    const LONG rc = keyForHelper(root, path, KEY_QUERY_VALUE, target, key);
    // Built after keyForHelper because that call fills `target`, which the message names.
    const std::string what = "cannot read " + fullName(target.root, target.path) + " \"" + cleanLine(name) + "\"";
    if (rc != ERROR_SUCCESS) {
        return toError(rc, what);
    }
    const Value* value = key->value(name);
    if (!value) {
        // A missing value is reported by a null pointer alone, so any sentence left by an earlier
        // failure is dropped here and can't be taken for the reason of this one.
        t_lastError.clear();
        return toError(ERROR_FILE_NOT_FOUND, what);
    }
    return convert(*value, what);
}

Result<Value> asValue(const Value& v, const std::string&) { return v; }

// The type is not checked, so readBinary on a REG_SZ value returns its text with the terminating
// zero included.
Result<std::string> asBytes(const Value& v, const std::string&) { return v.data; }

Result<std::string> asString(const Value& v, const std::string& what) {
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) {
        return makeError(ERROR_INVALID_PARAMETER, what + ": the value is not text");
    }
    // Only one zero is removed: the bytes "ab\0\0" come back as "ab\0", and text stored without a
    // zero comes back whole. The empty test must come first, since back() on an empty string is
    // undefined.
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
    // The lowest byte is stored first, so the loop starts at the last one: 78 56 34 12 gives 0x12,
    // 0x1234, 0x123456, then 0x12345678. Without the unsigned char cast a byte such as 0xFF could
    // sign-extend and overwrite the higher bits.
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
    // A unique_lock rather than a lock_guard, because modifyHive takes the lock object itself.
    std::unique_lock lock(g_mutex);
    Target base;
    Target target;
    // `base` is the key of the handle alone, `target` that key plus `path`. Both are needed
    // because the rights and the deleted-key check concern the handle, while the write goes to the
    // target.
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
            // Checked on the tree about to be changed. Without it, createPath would silently bring
            // back a key that was deleted while its handle stayed open.
            if (!findPath(tree, base.path)) {
                return fail(ERROR_KEY_DELETED, fullName(base.root, base.path) + " has been deleted");
            }
            // KEY_SET_VALUE alone is enough for an existing key; the create right matters only
            // when part of the path is missing. KEY_WRITE (0x00020006) holds both bits, 0x0002 and
            // 0x0004.
            if (!findPath(tree, target.path) && (base.access & KEY_CREATE_SUB_KEY) == 0) {
                return fail(ERROR_ACCESS_DENIED, "the key is not open for creating subkeys");
            }
            // createPath reports whether the key is new, which makes no difference to a value
            // write.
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
    // Added even if the text already ends in a zero: "abc" is stored as 4 bytes. readString takes
    // off exactly one, so the text survives the round trip unchanged.
    value.data.push_back('\0');
    return writeValue(root, path, value);
}

Status writeDword(HKEY root, std::string_view path, std::string_view name, DWORD number) {
    Value value{std::string(name), REG_DWORD, {}};
    // Lowest byte first whatever the byte order of the machine, matching asDword: 0x12345678 is
    // stored as 78 56 34 12.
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
    // Names are copied out under the lock, so the list stays valid when the tree changes later.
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
    // No rights are checked, so a handle without KEY_QUERY_VALUE can still ask. Every failure
    // gives false, including an invalid handle or an unreadable file, so false doesn't prove that
    // the key is absent.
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
            // The key is looked up but never created here. A missing key and a missing value both
            // give ERROR_FILE_NOT_FOUND and differ only in the text.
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
    // Equal lengths mean `path` named nothing below the handle, so the handle's own key or a root
    // would be the one deleted. Refusing this also guarantees that target.path has a last element,
    // which the lambda below relies on.
    if (rc == ERROR_SUCCESS && target.path.size() == base.path.size()) {
        rc = fail(ERROR_INVALID_PARAMETER, "no subkey named for deletion");
    }
    if (rc == ERROR_SUCCESS) {
        rc = needAccess(base, WRITE_RIGHTS);
    }
    if (rc == ERROR_SUCCESS) {
        rc = modifyHive(lock, target.root, [&](Key& tree) {
            // The key is removed through its parent: for A, B, C the parent path is A, B and the
            // child C. Its whole subtree goes with it, so subkeys don't block the deletion as they
            // do in RegDeleteKey.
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

} // namespace platform::registry

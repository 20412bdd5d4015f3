/*
 * Reads, writes, lists and deletes registry values through up to four handles held by one object,
 * two for reading and two for writing. Constructors fill the slots, and one that cannot be opened
 * stays null, which later calls test before use. The setters all end in SetValue, which chooses
 * between the write handles, while the queries try the read handles in order. String lists and
 * combo histories are packed into one zero-separated binary block that GetStringList takes apart.
 * A read and a write slot may hold the same handle, so closing has to allow for sharing.
 */
#include "news-scanner/plugins/registry_key.h"

#include "news-scanner/plugins/helpers.h"
#include "platform/module/module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pixhaul {

namespace reg = platform::registry;

namespace {

// Read access is included so that a handle from createWrite can also serve as the read handle, and
// subkey creation so that a child RegistryKey can be created under it.
constexpr reg::REGSAM WRITE_ACCESS = reg::KEY_READ | reg::KEY_CREATE_SUB_KEY | reg::KEY_SET_VALUE;

LONG openRead(HKEY root, const char* subKey, HKEY& result) {
    HKEY key = nullptr;
    LONG rc = reg::RegOpenKeyEx(root, subKey, 0, reg::KEY_READ, &key);
    if (rc == reg::ERROR_SUCCESS) {
        result = key;
    }
    return rc;
}

LONG createWrite(HKEY root, const char* subKey, HKEY& result) {
    HKEY key = nullptr;
    LONG rc = reg::RegCreateKeyEx(root, subKey, 0, nullptr, reg::REG_OPTION_NON_VOLATILE, WRITE_ACCESS, nullptr,
                                  &key, nullptr);
    if (rc == reg::ERROR_SUCCESS) {
        result = key;
    }
    return rc;
}

// Replaces a slot's handle with a new one on success.
LONG replace(HKEY& slot, LONG rc, HKEY opened) {
    // A failed open leaves the slot's earlier handle in place.
    if (rc == reg::ERROR_SUCCESS) {
        if (slot) {
            reg::RegCloseKey(slot);
        }
        slot = opened;
    }
    return rc;
}

void enumNames(HKEY key, bool values, StringList& names) {
    char name[256];
    for (DWORD index = 0;; ++index) {
        LONG rc;
        if (values) {
            // RegEnumValue overwrites the length with that of the name it returns, so the full
            // buffer size has to be set again for each index.
            DWORD length = sizeof name;
            rc = reg::RegEnumValue(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        } else {
            rc = reg::RegEnumKey(key, index, name, sizeof name);
        }
        if (rc == reg::ERROR_MORE_DATA) {
            continue; // a name past the limit is passed over
        }
        if (rc != reg::ERROR_SUCCESS) {
            return;
        }
        names.AddCopy(name);
    }
}

} // namespace

RegistryKey::RegistryKey(HKEY root, const char* subKey) : m_name(subKey ? subKey : "") {
    if (createWrite(root, subKey, m_write) == reg::ERROR_SUCCESS) {
        // Both slots now hold one handle; the destructor sees the equal values and closes it once.
        m_read = m_write;
    } else {
        openRead(root, subKey, m_read);
    }
}

RegistryKey::RegistryKey(const RegistryKey& parent, const char* subKey) : m_name(subKey ? subKey : "") {
    // The write keys come first because creating them can bring the subkey into being, and the
    // read opens below would miss it otherwise.
    if (parent.m_write) {
        createWrite(parent.m_write, subKey, m_write);
    }
    if (parent.m_fallbackWrite) {
        createWrite(parent.m_fallbackWrite, subKey, m_fallbackWrite);
    }
    // Equal handles are the sign that the parent reads through its write key; the child then
    // shares its own handle in the same way instead of opening a second one.
    if (parent.m_write && parent.m_write == parent.m_read) {
        m_read = m_write;
    } else if (parent.m_read) {
        openRead(parent.m_read, subKey, m_read);
    }
    if (parent.m_fallbackWrite && parent.m_fallbackWrite == parent.m_fallbackRead) {
        m_fallbackRead = m_fallbackWrite;
    } else if (parent.m_fallbackRead) {
        openRead(parent.m_fallbackRead, subKey, m_fallbackRead);
    }
}

// The results of the four calls are dropped, and a failed one leaves its slot null. The order
// matters: the write key is created before the fallback read key is opened, so when both have the
// same root the new subkey is found. The read key is opened before either creation, so a subkey
// missing at that moment leaves the read slot null.
RegistryKey::RegistryKey(HKEY readRoot, HKEY writeRoot, HKEY fallbackReadRoot, HKEY fallbackWriteRoot,
                         const char* subKey)
    : m_name(subKey ? subKey : "") {
    OpenReadKey(readRoot, subKey);
    CreateWriteKey(writeRoot, subKey);
    OpenFallbackReadKey(fallbackReadRoot, subKey);
    CreateFallbackWriteKey(fallbackWriteRoot, subKey);
}

// Empties the slot and closes its handle unless it equals sharedWith, which is only compared and
// may already be closed.
void RegistryKey::Close(HKEY& slot, HKEY sharedWith) {
    if (slot && slot != sharedWith) {
        reg::RegCloseKey(slot);
    }
    slot = nullptr;
}

RegistryKey::~RegistryKey() {
    // The values are saved because Close sets the members to null. If m_read and m_write hold the
    // same handle, it is closed through m_read and skipped for m_write.
    HKEY read = m_read;
    HKEY fallbackRead = m_fallbackRead;
    Close(m_read, nullptr);
    Close(m_fallbackRead, nullptr);
    Close(m_write, read);
    Close(m_fallbackWrite, fallbackRead);
}

LONG RegistryKey::OpenReadKey(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    LONG rc = openRead(root, subKey, key);
    return replace(m_read, rc, key);
}

LONG RegistryKey::CreateWriteKey(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    LONG rc = createWrite(root, subKey, key);
    return replace(m_write, rc, key);
}

LONG RegistryKey::OpenFallbackReadKey(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    LONG rc = openRead(root, subKey, key);
    return replace(m_fallbackRead, rc, key);
}

LONG RegistryKey::CreateFallbackWriteKey(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    LONG rc = createWrite(root, subKey, key);
    return replace(m_fallbackWrite, rc, key);
}

LONG RegistryKey::QueryValue(const char* name, BYTE* buffer, DWORD* size, DWORD* type) const {
    // The first call may change *size even when it fails, so the caller's capacity is kept to be
    // restored for the second call.
    DWORD given = size ? *size : 0;
    LONG rc = m_read ? reg::RegQueryValueEx(m_read, name, nullptr, type, buffer, size) : reg::ERROR_INVALID_HANDLE;
    if (rc == reg::ERROR_SUCCESS) {
        return rc;
    }
    // This code proves that the read key has the value, so the fallback must not answer instead.
    // Other failures, a null read handle included, go on to the fallback.
    if (rc == reg::ERROR_MORE_DATA) {
        return buffer ? rc : reg::ERROR_SUCCESS;
    }
    if (m_fallbackRead) {
        if (size) {
            *size = given;
        }
        rc = reg::RegQueryValueEx(m_fallbackRead, name, nullptr, type, buffer, size);
    }
    if (rc == reg::ERROR_MORE_DATA && !buffer) {
        return reg::ERROR_SUCCESS;
    }
    return rc;
}

// Any failure gives the fallback, including a stored value longer than four bytes, which
// QueryValue reports as ERROR_MORE_DATA.
DWORD RegistryKey::ReadDword(const char* name, DWORD fallback) const {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (QueryValue(name, reinterpret_cast<BYTE*>(&value), &size, nullptr) != reg::ERROR_SUCCESS) {
        return fallback;
    }
    return value;
}

// Asks a key for the size first, then for the bytes. Only a null handle or a failed size query
// moves on to the fallback key; an oversized value or a failed read ends the search with false.
bool RegistryKey::QueryValueAlloc(const char* name, std::vector<BYTE>& data, DWORD* type) const {
    data.clear();
    for (HKEY key : {m_read, m_fallbackRead}) {
        if (!key) {
            continue;
        }
        DWORD size = 0;
        if (reg::RegQueryValueEx(key, name, nullptr, nullptr, nullptr, &size) != reg::ERROR_SUCCESS) {
            continue;
        }
        if (size > REGISTRY_VALUE_MAX) {
            return false;
        }
        data.resize(size);
        if (reg::RegQueryValueEx(key, name, nullptr, type, data.data(), &size) != reg::ERROR_SUCCESS) {
            data.clear();
            return false;
        }
        // The value may have become shorter between the two calls, so the vector is cut to the
        // size that came with the data.
        data.resize(size);
        return true;
    }
    return false;
}

// A missing write key counts as a failed write and sends the value to the fallback. The fallback
// copy is deleted after a successful write because the fallback write key may be the place that is
// read first, where an old copy would hide the new value.
LONG RegistryKey::SetValue(const char* name, const void* data, DWORD size, DWORD type) {
    LONG rc = m_write ? reg::RegSetValueEx(m_write, name, 0, type, static_cast<const BYTE*>(data), size)
                      : reg::ERROR_CANTWRITE;
    if (m_fallbackWrite) {
        if (rc != reg::ERROR_SUCCESS) {
            return reg::RegSetValueEx(m_fallbackWrite, name, 0, type, static_cast<const BYTE*>(data), size);
        }
        // No stale copy may stay behind in the fallback key.
        reg::RegDeleteValue(m_fallbackWrite, name);
    }
    return rc;
}

LONG RegistryKey::SetDword(const char* name, DWORD value) { return SetValue(name, &value, 4, reg::REG_DWORD); }

LONG RegistryKey::SetBinary(const char* name, const void* data, DWORD size) {
    return SetValue(name, data, size, reg::REG_BINARY);
}

// The size counts the terminator: "abc" is stored as 4 bytes, and null, like an empty string, as
// 1.
LONG RegistryKey::SetString(const char* name, const char* text) {
    const char* value = text ? text : "";
    return SetValue(name, value, static_cast<DWORD>(std::strlen(value) + 1), reg::REG_SZ);
}

LONG RegistryKey::SetMultiString(const char* name, const char* block) {
    std::size_t size = 0;
    if (block) {
        // Hops from string to string until an empty one, so the block must end with it. For "a"
        // and "bc" the size goes 0, 2, 5, and the final zero makes it 6.
        while (block[size]) {
            size += std::strlen(block + size) + 1;
        }
    }
    ++size; // the final zero
    static const char empty[1] = {0};
    return SetValue(name, block ? block : empty, static_cast<DWORD>(size), reg::REG_BINARY);
}

// Builds the block that GetStringList takes apart: "one" and "two" become 4 + 4 + 1 = 9 bytes. An
// empty string marks the end in this format, so entries after one are not read back.
LONG RegistryKey::SetStringList(const char* name, const StringList& list) {
    std::string block;
    for (char* text : list) {
        block.append(text);
        block.push_back('\0');
    }
    block.push_back('\0');
    return SetValue(name, block.data(), static_cast<DWORD>(block.size()), reg::REG_BINARY);
}

LONG RegistryKey::GetStringList(const char* name, StringList& list) const {
    list.Clear();
    list.SetOwnsItems(true);
    std::vector<BYTE> data;
    if (!QueryValueAlloc(name, data)) {
        return reg::ERROR_FILE_NOT_FOUND;
    }
    // The two zeros keep strlen inside the buffer even when the stored bytes lack a terminator.
    // With 9 stored bytes for "one" and "two" the vector grows to 11, end lies at offset 9, and
    // the loop stops at the zero at offset 8.
    data.push_back(0);
    data.push_back(0);
    const char* text = reinterpret_cast<const char*>(data.data());
    const char* end = text + data.size() - 2;
    while (text < end && *text) {
        list.AddCopy(text);
        text += std::strlen(text) + 1;
    }
    return reg::ERROR_SUCCESS;
}

LONG RegistryKey::SaveComboHistory(ComboHistory& combo, bool addCurrent, int itemLimit, int byteLimit,
                                   const char* name) {
    if (addCurrent) {
        const bool fromEdit = combo.selected <= 0 || static_cast<std::size_t>(combo.selected) >= combo.items.size();
        // This must be a copy, because the erase below moves or destroys the item it came from.
        const std::string current = fromEdit ? combo.editText : combo.items[static_cast<std::size_t>(combo.selected)];
        combo.items.erase(std::remove(combo.items.begin(), combo.items.end(), current), combo.items.end());
        combo.items.insert(combo.items.begin(), current);
        combo.selected = 0;
        combo.editText = current;
    }
    std::string block;
    int taken = 0;
    for (const std::string& item : combo.items) {
        if (itemLimit > 0 && taken >= itemLimit) {
            break;
        }
        // The 2 covers this item's terminator and the block's final zero. With byteLimit 10, "abc"
        // needs 0 + 3 + 2 = 5 and "defg" then 4 + 4 + 2 = 10, so both fit. The first item that
        // does not fit ends the block, even if a later one is shorter; combo.items itself is not
        // cut.
        if (byteLimit > 0 && block.size() + item.size() + 2 > static_cast<std::size_t>(byteLimit)) {
            break;
        }
        block.append(item);
        block.push_back('\0');
        ++taken;
    }
    block.push_back('\0');
    return SetValue(name, block.data(), static_cast<DWORD>(block.size()), reg::REG_BINARY);
}

// The edit text and the selection are left alone, and on failure no item is added.
LONG RegistryKey::LoadComboHistory(ComboHistory& combo, const char* name) const {
    StringList list;
    if (LONG rc = GetStringList(name, list); rc != reg::ERROR_SUCCESS) {
        return rc;
    }
    for (char* text : list) {
        combo.items.emplace_back(text);
    }
    return reg::ERROR_SUCCESS;
}

bool SaveComboHistory(ComboHistory& combo, bool addCurrent, int itemLimit, int byteLimit, const char* subKey,
                      const char* name) {
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    return key.SaveComboHistory(combo, addCurrent, itemLimit, byteLimit, name) == reg::ERROR_SUCCESS;
}

// Constructing the key can create the subkey, so even a load may leave an empty key behind; the
// result is then false because the value is not found.
bool LoadComboHistory(ComboHistory& combo, const char* subKey, const char* name) {
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    return key.LoadComboHistory(combo, name) == reg::ERROR_SUCCESS;
}

bool GetCommonAppDataFolder(const std::string& company, const std::string& product, std::string& result,
                            bool create) {
    const std::string program = platform::module::programFileName();
    if (program.empty()) {
        return false;
    }
    std::string dataDirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    // Without a colon, find gives npos and substr takes the whole text. "/opt/share:/usr/share"
    // gives "/opt/share"; an empty or relative first entry is replaced by the default, and later
    // entries are not tried.
    std::string first = dataDirs.substr(0, dataDirs.find(':'));
    if (first.empty() || first[0] != '/') {
        first = "/usr/local/share";
    }
    const std::string folder = JoinPath(JoinPath(first, company), product);
    // Without create the folder is returned unchecked, so it may not exist.
    if (!create || CreateFolderTree(folder)) {
        result = folder;
    } else {
        result = GetFolderPart(program);
    }
    return true;
}

LONG RegistryKey::EnumNames(bool values, StringList& names) const {
    // The caller's list may already hold names, so growth of the count, not the count itself,
    // tells whether the read key gave any.
    int before = names.GetCount();
    if (m_read) {
        enumNames(m_read, values, names);
    }
    if (names.GetCount() == before && m_fallbackRead) {
        enumNames(m_fallbackRead, values, names);
    }
    return reg::ERROR_SUCCESS;
}

LONG RegistryKey::EnumSubKeys(StringList& names) const { return EnumNames(false, names); }

LONG RegistryKey::EnumValues(StringList& names) const { return EnumNames(true, names); }

// The fallback's result is dropped, so without a write key this returns ERROR_CANTWRITE even if
// the fallback copy was deleted.
LONG RegistryKey::DeleteValue(const char* name) {
    if (m_fallbackWrite) {
        reg::RegDeleteValue(m_fallbackWrite, name);
    }
    return m_write ? reg::RegDeleteValue(m_write, name) : reg::ERROR_CANTWRITE;
}

LONG DeleteRegistryTree(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    LONG rc = reg::RegOpenKeyEx(root, subKey, 0, reg::KEY_READ | reg::KEY_SET_VALUE | reg::KEY_CREATE_SUB_KEY, &key);
    if (rc != reg::ERROR_SUCCESS) {
        return rc;
    }
    // The names are gathered before any deletion, because removing a subkey during the enumeration
    // would shift the indexes and skip some. Children go first since Win32's RegDeleteKey refuses
    // a key that still has subkeys.
    StringList children;
    char name[261];
    for (DWORD index = 0; reg::RegEnumKey(key, index, name, sizeof name) == reg::ERROR_SUCCESS; ++index) {
        children.AddCopy(name);
    }
    for (char* child : children) {
        DeleteRegistryTree(key, child);
    }
    reg::RegCloseKey(key);
    return reg::RegDeleteKey(root, subKey);
}

} // namespace pixhaul

#pragma once
// RegistryKey: one registry key name opened in up to four places at once: a key to read from, a
// fallback key to read from when the first lacks a value, a key to write to and a fallback key to
// write to when the first cannot be written. Results are Win32 error codes (0 success).

#include "news-scanner/plugins/item_array.h"
#include "platform/registry/registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {
class ComboBox;
}

namespace pixhaul {

using platform::registry::BYTE;
using platform::registry::DWORD;
using platform::registry::HKEY;
using platform::registry::LONG;

// The largest value QueryValueAlloc reads; larger values count as absent.
constexpr DWORD REGISTRY_VALUE_MAX = 1u << 20;

// What the combo history routines need of a combo box: its items in order and the text of its
// edit field with the index of the selected item (-1 when none).
struct ComboHistory {
    std::vector<std::string> items;
    std::string editText;
    int selected = -1;
};

class RegistryKey final {
public:
    // Creates (or opens) the subkey under the root as the write key, which is also the read key;
    // when it cannot be written the subkey is opened read-only as the read key.
    RegistryKey(HKEY root, const char* subKey);
    // The subkey under each of the parent's keys (see the member functions for the rules).
    RegistryKey(const RegistryKey& parent, const char* subKey);
    RegistryKey(HKEY readRoot, HKEY writeRoot, HKEY fallbackReadRoot, HKEY fallbackWriteRoot, const char* subKey);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    LONG OpenReadKey(HKEY root, const char* subKey);
    LONG CreateWriteKey(HKEY root, const char* subKey);
    LONG OpenFallbackReadKey(HKEY root, const char* subKey);
    LONG CreateFallbackWriteKey(HKEY root, const char* subKey);

    // The read key first; the fallback read key only when the read key has no such value (a value
    // that does not fit the buffer stops the search with ERROR_MORE_DATA). A size query (null
    // buffer) of an existing value succeeds.
    LONG QueryValue(const char* name, BYTE* buffer, DWORD* size, DWORD* type) const;
    DWORD ReadDword(const char* name, DWORD fallback) const;
    // The whole value (at most REGISTRY_VALUE_MAX bytes) from whichever read key has it.
    bool QueryValueAlloc(const char* name, std::vector<BYTE>& data, DWORD* type = nullptr) const;

    // Writes to the write key; on success the fallback write key loses its copy, on failure the
    // fallback write key is written instead. ERROR_CANTWRITE without any write key.
    LONG SetValue(const char* name, const void* data, DWORD size, DWORD type);
    LONG SetDword(const char* name, DWORD value);
    LONG SetBinary(const char* name, const void* data, DWORD size);
    LONG SetString(const char* name, const char* text);
    // A block of NUL-terminated strings ended by an empty one, written as REG_BINARY.
    LONG SetMultiString(const char* name, const char* block);
    LONG SetStringList(const char* name, const StringList& list);
    LONG GetStringList(const char* name, StringList& list) const;
    // With addCurrent the current text (the selected item, or the edit text when the first or no
    // item is selected) moves to the top and is selected; then at most itemLimit items (0: all)
    // that fit byteLimit bytes (0: any) are written as a string block.
    LONG SaveComboHistory(ComboHistory& combo, bool addCurrent, int itemLimit, int byteLimit, const char* name);
    // Appends the stored strings to the items in order.
    LONG LoadComboHistory(ComboHistory& combo, const char* name) const;
    // The same on the items and text of a combo box of the layer (library pixhaul_helper_windows).
    LONG SaveComboHistory(platform::ui::ComboBox& combo, bool addCurrent, int itemLimit, int byteLimit,
                          const char* name);
    LONG LoadComboHistory(platform::ui::ComboBox& combo, const char* name) const;
    // Names of the read key's subkeys or values; the fallback read key's only when the read key is
    // missing or has none.
    LONG EnumSubKeys(StringList& names) const;
    LONG EnumValues(StringList& names) const;
    // Deletes from the fallback write key, then from the write key; the write key's result.
    LONG DeleteValue(const char* name);

    HKEY ReadKey() const { return m_read; }
    HKEY WriteKey() const { return m_write; }
    HKEY FallbackReadKey() const { return m_fallbackRead; }
    HKEY FallbackWriteKey() const { return m_fallbackWrite; }

private:
    void Close(HKEY& slot, HKEY sharedWith);
    LONG EnumNames(bool values, StringList& names) const;

    HKEY m_read = nullptr;
    HKEY m_fallbackRead = nullptr;
    HKEY m_write = nullptr;
    HKEY m_fallbackWrite = nullptr;
    std::string m_name;
};

// Deletes a key with everything below it; the result of the final delete or of opening.
LONG DeleteRegistryTree(HKEY root, const char* subKey);

// The same under HKEY_CURRENT_USER\subkey; true on success.
bool SaveComboHistory(ComboHistory& combo, bool addCurrent, int itemLimit, int byteLimit, const char* subKey,
                      const char* name);
bool LoadComboHistory(ComboHistory& combo, const char* subKey, const char* name);

// The machine-wide data folder of a program: the first folder of XDG_DATA_DIRS (/usr/local/share
// when unset) with the company and product below it, made when asked; the program's own folder
// when that cannot be made. False only when the program's path cannot be read.
bool GetCommonAppDataFolder(const std::string& company, const std::string& product, std::string& result,
                            bool create);

} // namespace pixhaul

#pragma once
// The registry the programs call through the Win32 functions of advapi32 (ANSI forms, without the
// A suffix), kept as one REGEDIT4 text file per root key in the registry folder. Every call reads
// the current file (cached while unchanged) and every change rewrites it atomically under a lock,
// so several processes share one registry. Typed helpers below serve C++ code that prefers results
// with messages to buffers and sizes.
//
// A writer waits for another process's write (the registry folder's lock) at most
// files::lockWaitLimit(), then fails with ERROR_CANTWRITE; readers never wait for it.
//
// Handles are opaque numbers valid in this process until RegCloseKey. Names of keys and values are
// matched ignoring ASCII case and stored with the case they were created with. Subkeys enumerate
// sorted by name ignoring case (as Windows does); values enumerate in the order they were created.

#include "platform/core/error_codes.h"
#include "platform/core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BYTE = std::uint8_t;
using REGSAM = DWORD;
struct HKEY__;
using HKEY = HKEY__*;
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// The predefined roots. HKEY_PERFORMANCE_DATA is not kept and answers ERROR_INVALID_HANDLE.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});
inline HKEY const HKEY_PERFORMANCE_DATA = reinterpret_cast<HKEY>(std::uintptr_t{0x80000004u});
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t{0x80000005u});
inline HKEY const HKEY_DYN_DATA = reinterpret_cast<HKEY>(std::uintptr_t{0x80000006u});

// Result codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
using platform::ERROR_INVALID_PARAMETER;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;   // a registry file is corrupt
constexpr LONG ERROR_BADKEY = 1010;  // a key is invalid
constexpr LONG ERROR_CANTOPEN = 1011; // the registry folder cannot be made
constexpr LONG ERROR_CANTREAD = 1012; // a registry file cannot be read
constexpr LONG ERROR_CANTWRITE = 1013; // a registry file cannot be written
constexpr LONG ERROR_KEY_DELETED = 1018; // the key of an open handle was deleted

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights. Reading needs KEY_QUERY_VALUE (values) or KEY_ENUMERATE_SUB_KEYS (subkeys);
// writing values needs KEY_SET_VALUE, creating keys KEY_CREATE_SUB_KEY, deleting a subkey any
// write right on its parent.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// RegCreateKeyEx options and dispositions. Volatile keys are stored like any other.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits, as Windows has them.
constexpr std::size_t MAX_KEY_NAME = 255;
constexpr std::size_t MAX_VALUE_NAME = 16383;

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM access, const void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// A null data buffer with a size pointer asks for the size only. A buffer that is too small gives
// ERROR_MORE_DATA and the needed size in *dataSize.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* dataSize);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataSize);
LONG RegDeleteValue(HKEY key, const char* valueName);
// Refuses (ERROR_ACCESS_DENIED) a key that still has subkeys, as Windows NT does.
LONG RegDeleteKey(HKEY key, const char* subKey);
// Names come back without the terminating zero counted in *nameSize. When the name buffer is too
// small the result is ERROR_MORE_DATA and *nameSize holds the buffer size needed (with the zero).
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* keyClass,
                  DWORD* classSize, FILETIME* lastWriteTime);
LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD nameSize);
LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                     DWORD* maxValueNameLength, DWORD* maxValueLength, DWORD* securityDescriptorSize,
                     FILETIME* lastWriteTime);

// A sentence about the last failure of a registry call on this thread (which file, which line),
// for messages; empty after a success.
std::string lastErrorText();

// ---- Typed helpers: `root` is a predefined root or an open handle, `path` a subkey path below it
// ("" for the key itself). Errors carry the Win32 code and a message.

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data; // the raw bytes, text with its terminating zero as Windows keeps it
};

// The text of a REG_SZ, REG_EXPAND_SZ value without its final zero; other types are refused (87).
Result<std::string> readString(HKEY root, std::string_view path, std::string_view name);
Result<DWORD> readDword(HKEY root, std::string_view path, std::string_view name);
// The raw bytes of a value of any type.
Result<std::string> readBinary(HKEY root, std::string_view path, std::string_view name);
Result<Value> readValue(HKEY root, std::string_view path, std::string_view name);

// Create the key (and its parents) when missing, then write the value.
Status writeString(HKEY root, std::string_view path, std::string_view name, std::string_view text,
                   DWORD type = REG_SZ);
Status writeDword(HKEY root, std::string_view path, std::string_view name, DWORD value);
Status writeBinary(HKEY root, std::string_view path, std::string_view name, std::string_view bytes);
Status writeValue(HKEY root, std::string_view path, const Value& value);

// Names of the subkeys (sorted) and the values (creation order), each read from one consistent file.
Result<std::vector<std::string>> subKeyNames(HKEY root, std::string_view path);
Result<std::vector<Value>> values(HKEY root, std::string_view path);
bool keyExists(HKEY root, std::string_view path);

Status deleteValue(HKEY root, std::string_view path, std::string_view name);
// Deletes the key with all its subkeys and values in one change; a missing key is ERROR_FILE_NOT_FOUND.
Status deleteTree(HKEY root, std::string_view path);

// Many changes, one write. While a WriteBatch lives, the changes this thread makes through the
// calls above are made in memory under the registry's lock, and each changed file is written once
// when the batch ends: at commit() or, without a report, in the destructor. Readers (here and in
// other processes) never wait for a batch; other writers do, up to the lock wait limit. Reads on
// this thread see the batch's changes at once, other processes when it ends. Batches nest; the
// outermost one writes.
class WriteBatch final {
public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    // Writes the changed files and lets go of the lock. A failure is ERROR_CANTWRITE or
    // ERROR_ACCESS_DENIED, and the files keep what they held before the batch.
    Status commit();

private:
    bool m_done = false;
    bool m_outermost = false;
};

// The folder holding the files: $REGISTRY_DIR, else $XDG_CONFIG_HOME/registry, else ~/.config/registry.
std::string registryFolder();

} // namespace platform::registry

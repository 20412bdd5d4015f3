#pragma once
// The registry as a directory tree: a current key changed with path commands (Cd "\", "..",
// absolute "\HKEY_...\path" or relative "sub\key"), listings of subkeys and values, reading and
// writing text, byte and DWORD values, creating and deleting keys and deleting values. Keys are
// held open for reading only; a write opens the current key with write rights for that one call.
// Every failure comes back as an error: class errors 0x80040001..4, registry errors 0x80040100
// with a description of the registry's result.

#include "platform/core/result.h"
#include "platform/data/variant.h"
#include "platform/registry/registry.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mail {

inline constexpr long EASY_REGISTRY_CLASS_ERROR = 0x80040000L;
inline constexpr long EASY_REGISTRY_API_ERROR = 0x80040100L;

// Value type codes: 0 text (every type but the two below), 1 bytes (REG_BINARY), 2 DWORD.
enum class RegistryValueType { String = 0, Binary = 1, Dword = 2 };

struct RegistryValue {
    std::string text;                // bytes as "A 0 FF", a DWORD as eight hex digits, text as is
    std::vector<unsigned char> data; // the raw data (text without its final zero)
    double number = 0;               // a DWORD's value, else 0
    int typeCode = 0;
};

class clsEasyRegistry final {
public:
    clsEasyRegistry() = default;
    ~clsEasyRegistry();
    clsEasyRegistry(const clsEasyRegistry&) = delete;
    clsEasyRegistry& operator=(const clsEasyRegistry&) = delete;

    // "" at the top level, else "\ROOT\PATH" in upper case.
    const std::string& CurrentKey() const { return m_current; }
    platform::Status Cd(const std::string& path);
    // The six root names at the top level; nothing for a key without subkeys.
    platform::Result<std::optional<std::vector<std::string>>> DirKey();
    // Per value: name, data as text, type code as text; nothing at the top level or without values.
    platform::Result<std::optional<std::vector<std::array<std::string, 3>>>> DirValue();
    platform::Result<RegistryValue> ValueOf(const std::string& name);
    // typeCode 0 takes text, 1 bytes, 2 a whole Double from 0 to 4294967295.
    platform::Status setValueOf(const std::string& name, int typeCode, const platform::data::Variant& value);
    platform::Status MakeKey(const std::string& path);
    platform::Status DeleteKey(const std::string& name);
    platform::Status DeleteValue(const std::string& name);

private:
    void closeKey();
    platform::Status openKeyPath(std::string path);
    template <typename Operation>
    platform::Status withWriteHandle(Operation operation);
    platform::registry::HKEY m_key = nullptr; // the current key, open for reading
    std::string m_current;
};

} // namespace mail

/*
 * Browses and edits the registry through a current position, much like a shell's working
 * directory: Cd moves it, and listing, reading and writing act on the key it points to. The
 * position is a read-only handle plus its path text, and an empty path with a null handle means
 * the top level above the roots. Writes don't use that handle; withWriteHandle opens a second one
 * with full access for the single operation. Registry result codes pass through checkApiResult and
 * mistakes of the caller through classError, so both kinds come back as an Error with a readable
 * text.
 */
#include "mail-server/administration/easy_registry.h"

#include "platform/core/text.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace mail {

namespace reg = platform::registry;
using platform::Error;
using platform::Status;
using platform::data::Variant;
using platform::data::VariantType;

namespace {

constexpr reg::DWORD NAME_BUFFER = 1024;
constexpr reg::DWORD DATA_BUFFER = 1024;

struct Root {
    const char* name;
    reg::HKEY key;
};
// Names must stay in upper case, since openKeyPath raises the path to upper case before comparing.
// DirKey lists the roots in this order.
const Root ROOTS[] = {{"HKEY_CLASSES_ROOT", reg::HKEY_CLASSES_ROOT}, {"HKEY_CURRENT_USER", reg::HKEY_CURRENT_USER},
                      {"HKEY_LOCAL_MACHINE", reg::HKEY_LOCAL_MACHINE}, {"HKEY_USERS", reg::HKEY_USERS},
                      {"HKEY_DYN_DATA", reg::HKEY_DYN_DATA},         {"HKEY_CURRENT_CONFIG", reg::HKEY_CURRENT_CONFIG}};

const char* CLASS_ERRORS[] = {"", "No current Key.", "Invalid Key root.", "Type passed doesn't match Value passed.",
                              "Type passed doesn't exist. Use STRING, DWORD or BINARY."};

// The code is both the index into CLASS_ERRORS and the offset added to the error number, so it
// must lie between 1 and 4, and entries can't be reordered without changing the callers.
Error classError(int code) { return Error{EASY_REGISTRY_CLASS_ERROR + code, CLASS_ERRORS[code]}; }

struct ApiText {
    reg::LONG result;
    const char* text;
};
const ApiText API_TEXTS[] = {{2, "Key/Value does not exist."},   {5, "Access to Registry Denied."},
                             {14, "Out of memory."},             {87, "Invalid Parameter."},
                             {1009, "Corrupt Registry Database!"}, {1010, "Key name is bad."},
                             {1011, "Cannot Open Key."},          {1012, "Cannot Read Key."},
                             {1013, "Cannot Write Key."}};

// The error number is the same for every failed call; only the text tells the causes apart, with
// one general text for codes not in the table.
Status checkApiResult(reg::LONG result) {
    if (result == reg::ERROR_SUCCESS) {
        return {};
    }
    for (const auto& entry : API_TEXTS) {
        if (entry.result == result) {
            return Error{EASY_REGISTRY_API_ERROR, entry.text};
        }
    }
    return Error{EASY_REGISTRY_API_ERROR, "Undefined key error code!"};
}

// Bytes are written in hex without a leading zero and parted by single spaces: 0x0A 0xFF gives "A
// FF".
std::string bytesText(const unsigned char* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%X", data[i]);
        text += (i == 0 ? "" : " ") + std::string(hex);
    }
    return text;
}

// Reads four bytes with the lowest first, whatever the machine's own byte order: 78 56 34 12 gives
// 0x12345678. The caller must have checked that four bytes are there.
reg::DWORD dwordOf(const unsigned char* data) {
    return static_cast<reg::DWORD>(data[0]) | static_cast<reg::DWORD>(data[1]) << 8 |
           static_cast<reg::DWORD>(data[2]) << 16 | static_cast<reg::DWORD>(data[3]) << 24;
}

std::string hex8(reg::DWORD value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// "0,000,000,000"
std::string groupedTen(reg::DWORD value) {
    // Ten digits hold the largest 32-bit value. 1234567 is padded to "0001234567" and, with commas
    // before digits 1, 4 and 7, becomes "0,001,234,567".
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010u", value);
    std::string text;
    for (int i = 0; i < 10; ++i) {
        if (i == 1 || i == 4 || i == 7) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

// These are the codes setValueOf takes: 1 for binary, 2 for DWORD, 0 for text. Types other than
// the first two are also reported as 0.
int typeCodeOf(reg::DWORD type) {
    return type == reg::REG_BINARY ? 1 : type == reg::REG_DWORD ? 2 : 0;
}

} // namespace

clsEasyRegistry::~clsEasyRegistry() { closeKey(); }

void clsEasyRegistry::closeKey() {
    // Clearing the handle lets this be called repeatedly, at the top level and again from the
    // destructor, without closing a handle twice.
    if (m_key != nullptr) {
        (void)checkApiResult(reg::RegCloseKey(m_key));
        m_key = nullptr;
    }
}

Status clsEasyRegistry::Cd(const std::string& path) { return openKeyPath(path); }

// Takes "\" for the top level, ".." for the parent, a path with a leading backslash from a root,
// and otherwise a path below the current key. On success m_key and m_current change together,
// since the other methods rely on both naming the same key.
Status clsEasyRegistry::openKeyPath(std::string path) {
    path = platform::toUpperAscii(platform::trim(path));
    if (path == "\\") {
        closeKey();
        m_current.clear();
        return {};
    }
    if (path == "..") {
        if (m_current.empty()) {
            return classError(1);
        }
        // Keeps everything up to the last backslash and opens that as an absolute path.
        // "\HKEY_USERS\A" gives "\HKEY_USERS\", whose trailing backslash is dropped below;
        // "\HKEY_USERS" gives "\", the top level.
        return openKeyPath(m_current.substr(0, m_current.rfind('\\') + 1));
    }
    if (path.size() > 1 && path.back() == '\\') {
        path.pop_back();
    }
    // Above the roots there is no key to be relative to, so "HKEY_USERS" is read as "\HKEY_USERS".
    if (m_current.empty() && (path.empty() || path[0] != '\\')) {
        path = "\\" + path;
    }
    reg::HKEY opened = nullptr;
    if (path[0] == '\\') {
        // The old position is given up before the new one is looked up, so an absolute path that
        // fails leaves the object at the top level.
        closeKey();
        m_current.clear();
        // "\HKEY_USERS\A\B" splits into the root "HKEY_USERS" and the subkey "A\B". Without a
        // second backslash the subkey is empty and the root itself is opened.
        const std::size_t end = path.find('\\', 1);
        const std::string rootName = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        const std::string subKey = end == std::string::npos ? std::string() : path.substr(end + 1);
        const Root* root = nullptr;
        for (const auto& candidate : ROOTS) {
            if (rootName == candidate.name) {
                root = &candidate;
            }
        }
        if (root == nullptr) {
            return classError(2);
        }
        if (auto s = checkApiResult(reg::RegOpenKeyEx(root->key, subKey.c_str(), 0, reg::KEY_READ, &opened)); !s) {
            return s;
        }
        m_key = opened;
        m_current = path;
        return {};
    }
    // The new key is opened from the old handle, so that handle may be closed only afterwards. A
    // failure here keeps the present position.
    if (auto s = checkApiResult(reg::RegOpenKeyEx(m_key, path.c_str(), 0, reg::KEY_READ, &opened)); !s) {
        return s;
    }
    closeKey();
    m_key = opened;
    m_current += "\\" + path;
    return {};
}

// Opens the current key again through an empty subkey name, now with write access, and runs the
// operation on that handle. The handle is closed whether the operation succeeds or not, and the
// operation's result is the one returned.
template <typename Operation>
Status clsEasyRegistry::withWriteHandle(Operation operation) {
    reg::HKEY writable = nullptr;
    // At the top level there is no key: the registry call itself refuses.
    if (auto s = checkApiResult(reg::RegOpenKeyEx(m_key, "", 0, reg::KEY_ALL_ACCESS, &writable)); !s) {
        return s;
    }
    Status result = checkApiResult(operation(writable));
    reg::RegCloseKey(writable);
    return result;
}

platform::Result<std::optional<std::vector<std::string>>> clsEasyRegistry::DirKey() {
    if (m_current.empty()) {
        std::vector<std::string> names;
        for (const auto& root : ROOTS) {
            names.emplace_back(root.name);
        }
        return std::optional(names);
    }
    reg::DWORD count = 0;
    if (auto s = checkApiResult(reg::RegQueryInfoKey(m_key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr));
        !s) {
        return s.error();
    }
    // No subkeys is reported as an empty optional, distinct from an error.
    if (count == 0) {
        return std::optional<std::vector<std::string>>();
    }
    std::vector<std::string> names;
    for (reg::DWORD i = 0; i < count; ++i) {
        char name[NAME_BUFFER];
        // Goes in as the buffer's capacity and comes back as the name's length, so it must be set
        // anew in each round.
        reg::DWORD size = NAME_BUFFER;
        if (auto s = checkApiResult(reg::RegEnumKeyEx(m_key, i, name, &size, nullptr, nullptr, nullptr, nullptr)); !s) {
            return s.error();
        }
        names.emplace_back(name, size);
    }
    return std::optional(names);
}

// Each row holds the name, the data as text and the type code as text. A value without data keeps
// the last two empty. The top level and a key without values both give an empty optional, and one
// failed read ends the whole listing with its error.
platform::Result<std::optional<std::vector<std::array<std::string, 3>>>> clsEasyRegistry::DirValue() {
    using Table = std::vector<std::array<std::string, 3>>;
    if (m_current.empty()) {
        return std::optional<Table>();
    }
    reg::DWORD count = 0;
    if (auto s = checkApiResult(reg::RegQueryInfoKey(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     &count, nullptr, nullptr, nullptr, nullptr));
        !s) {
        return s.error();
    }
    if (count == 0) {
        return std::optional<Table>();
    }
    Table table;
    for (reg::DWORD i = 0; i < count; ++i) {
        char name[NAME_BUFFER];
        reg::DWORD nameSize = NAME_BUFFER;
        unsigned char data[DATA_BUFFER];
        reg::DWORD dataSize = DATA_BUFFER;
        reg::DWORD type = 0;
        if (auto s = checkApiResult(reg::RegEnumValue(m_key, i, name, &nameSize, nullptr, &type, data, &dataSize)); !s) {
            return s.error();
        }
        std::array<std::string, 3> row{std::string(name, nameSize), "", ""};
        if (dataSize > 0) {
            if (type == reg::REG_BINARY) {
                row[1] = bytesText(data, dataSize);
            } else if (type == reg::REG_DWORD && dataSize == 4) {
                row[1] = hex8(dwordOf(data)) + " (" + groupedTen(dwordOf(data)) + ")";
            } else {
                // Leaves out the last byte, the terminating zero of a stored string: "abc" takes
                // four bytes and yields three characters.
                row[1] = std::string(reinterpret_cast<const char*>(data), dataSize - 1);
            }
            row[2] = std::to_string(typeCodeOf(type));
        }
        table.push_back(std::move(row));
    }
    return std::optional(table);
}

platform::Result<RegistryValue> clsEasyRegistry::ValueOf(const std::string& name) {
    reg::DWORD type = 0;
    reg::DWORD size = 0;
    // The first call passes no buffer and only learns the size; the second fills a buffer of that
    // size and reports how much it wrote.
    if (auto s = checkApiResult(reg::RegQueryValueEx(m_key, name.c_str(), nullptr, &type, nullptr, &size)); !s) {
        return s.error();
    }
    std::vector<unsigned char> data(size);
    if (auto s = checkApiResult(reg::RegQueryValueEx(m_key, name.c_str(), nullptr, &type, data.data(), &size)); !s) {
        return s.error();
    }
    data.resize(size);
    RegistryValue value;
    value.typeCode = typeCodeOf(type);
    if (value.typeCode == 1) {
        value.text = bytesText(data.data(), data.size());
    } else if (value.typeCode == 2 && data.size() == 4) {
        value.text = hex8(dwordOf(data.data()));
        value.number = dwordOf(data.data());
    } else {
        // Only a zero that is really there is removed, so text stored without one stays whole. As
        // data is moved out below, value.data lacks that zero too.
        if (!data.empty() && data.back() == 0) {
            data.pop_back();
        }
        value.text.assign(data.begin(), data.end());
    }
    value.data = std::move(data);
    return value;
}

// The value's variant type must fit the type code: Text for 0, Binary for 1, Double for 2.
// Everything is checked and turned into bytes before a write handle is opened, so a refused value
// never reaches the registry.
Status clsEasyRegistry::setValueOf(const std::string& name, int typeCode, const Variant& value) {
    std::vector<unsigned char> bytes;
    reg::DWORD type = 0;
    switch (typeCode) {
    case 0:
        if (value.type() != VariantType::Text) {
            return classError(3);
        }
        bytes.assign(value.bytes().begin(), value.bytes().end());
        // The terminating zero is part of the stored data and counts in the size passed on.
        bytes.push_back(0);
        type = reg::REG_SZ;
        break;
    case 1:
        if (value.type() != VariantType::Binary) {
            return classError(3);
        }
        bytes = value.toBinary();
        type = reg::REG_BINARY;
        break;
    case 2: {
        const double number = value.type() == VariantType::Double ? value.toDouble() : -1;
        // Only whole numbers from 0 to 4294967295 pass, which makes the cast below exact; 2.5 and
        // -1 are refused.
        if (value.type() != VariantType::Double || number < 0 || number > 4294967295.0 || std::floor(number) != number) {
            return classError(3);
        }
        const auto whole = static_cast<reg::DWORD>(number);
        // Lowest byte first, the order dwordOf reads: 258 is stored as 02 01 00 00.
        bytes = {static_cast<unsigned char>(whole), static_cast<unsigned char>(whole >> 8),
                 static_cast<unsigned char>(whole >> 16), static_cast<unsigned char>(whole >> 24)};
        type = reg::REG_DWORD;
        break;
    }
    default:
        return classError(4);
    }
    return withWriteHandle([&](reg::HKEY key) {
        return reg::RegSetValueEx(key, name.c_str(), 0, type, bytes.data(), static_cast<reg::DWORD>(bytes.size()));
    });
}

// The path is taken below the current key, and the position doesn't move to the new key. The
// handle that creation returns is closed at once, as only the key's existence is wanted.
Status clsEasyRegistry::MakeKey(const std::string& path) {
    return withWriteHandle([&](reg::HKEY key) {
        reg::HKEY made = nullptr;
        char noClass[1] = "";
        const reg::LONG result = reg::RegCreateKeyEx(key, path.c_str(), 0, noClass, reg::REG_OPTION_NON_VOLATILE,
                                                     reg::KEY_ALL_ACCESS, nullptr, &made, nullptr);
        if (result == reg::ERROR_SUCCESS) {
            reg::RegCloseKey(made);
        }
        return result;
    });
}

// The name is taken below the current key, so the key at the position itself is not the one named
// here.
Status clsEasyRegistry::DeleteKey(const std::string& name) {
    return withWriteHandle([&](reg::HKEY key) { return reg::RegDeleteKey(key, name.c_str()); });
}

Status clsEasyRegistry::DeleteValue(const std::string& name) {
    return withWriteHandle([&](reg::HKEY key) { return reg::RegDeleteValue(key, name.c_str()); });
}

} // namespace mail

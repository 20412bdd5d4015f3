#pragma once
// The REGEDIT4 text form of registry keys: read (REGEDIT4, and version 5 files in UTF-16LE with a
// byte order mark or in UTF-8) and written (always REGEDIT4, UTF-8). Used for the registry files
// themselves and by the regedit command.

#include "platform/core/result.h"
#include "platform/registry/registry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Longest accepted logical line (continuations joined) of a .reg file, and the largest file.
constexpr std::size_t REG_TEXT_MAX_LINE = 16u * 1024u * 1024u;
constexpr std::size_t REG_TEXT_MAX_FILE = 256u * 1024u * 1024u;

struct RegTextValue {
    std::string name;            // "" for the default value (@)
    std::optional<Value> value;  // none: "name"=- (delete the value)
    int line = 0;
};

struct RegTextKey {
    std::string root;                // the root's full name as written, upper case
    std::vector<std::string> path;   // below the root
    bool remove = false;             // [-KEY]
    std::vector<RegTextValue> values;
    int line = 0;
};

struct RegText {
    std::vector<RegTextKey> keys;
};

// Where a file comes from. The registry's own files are UTF-8. Files from Windows (regedit
// imports) are UTF-8 when valid, else Windows-1252 (REGEDIT4 text and its hex(1)/hex(2)/hex(7)
// data); version 5 files in UTF-16LE with a byte order mark, their hex texts UTF-16LE.
enum class TextOrigin { Store, Windows };

// Parses a whole file. Errors are ERROR_BADDB with "line N: ..." in the message.
Result<RegText> parseRegText(std::string_view bytes, TextOrigin origin = TextOrigin::Store);

// One value line ("name"=data, wrapped hex lines included), with its end of line.
std::string formatValueLine(const Value& value);
// "[ROOT\a\b]" for a key.
std::string formatKeyLine(std::string_view root, const std::vector<std::string>& path);

// The root handle and file name of a root written in full ("HKEY_CURRENT_USER"), or null.
HKEY rootByName(std::string_view name);
// The full name of a predefined root ("HKEY_LOCAL_MACHINE"), or "" for any other handle.
std::string_view rootName(HKEY root);
// The file that holds a root ("machine.reg"), or "" for any other handle.
std::string_view rootFileName(HKEY root);

} // namespace platform::registry

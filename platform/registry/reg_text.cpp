/*
 * Converts between the text of .reg files and keys with typed values. parseRegText settles the
 * encoding, checks the header and hands the remaining text to Parser, which walks it line by line
 * and collects keys in file order, each with the values that follow it. The first error ends the
 * parse and is returned with its line number in place of a partial result. formatKeyLine and
 * formatValueLine go the other way but write no header, so their caller supplies it. In between,
 * values are raw bytes: quoted texts end in a NUL and dwords are little-endian.
 */
#include "platform/registry/reg_text.h"

#include "platform/core/encoding.h"
#include "platform/core/text.h"

#include <array>
#include <cstdio>

namespace platform::registry {


namespace {
// Errors made here carry Win32 numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Win32};
} // namespace

namespace {

// Ties a root handle to its name in key lines and to the name of its file. The views point at
// string literals, so what the lookups return stays valid for the whole run.
struct RootEntry {
    HKEY handle;
    std::string_view name;
    std::string_view file;
};

// The one table behind rootByName, rootName and rootFileName; a root missing here is rejected by
// the parser as unknown.
const std::array<RootEntry, 6> ROOTS = {{
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "classes.reg"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "user.reg"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "machine.reg"},
    {HKEY_USERS, "HKEY_USERS", "users.reg"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "config.reg"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA", "dyndata.reg"},
}};

// The header also decides how text types in hex form are read: as single bytes under this one, as
// UTF-16LE under the version 5 header. The comparison is exact, including case, after trimming.
constexpr std::string_view HEADER_V4 = "REGEDIT4";
constexpr std::string_view HEADER_V5 = "Windows Registry Editor Version 5.00";

// Gives parse errors one code and a "line N: " prefix. For hex data spread over several lines
// callers pass the line where the value began.
Error lineError(int line, const std::string& what) {
    return makeError(ERROR_BADDB, "line " + std::to_string(line) + ": " + what);
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
Result<std::string> readQuoted(std::string_view text, std::size_t& pos, int line) {
    std::string out;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
            return out;
        }
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the text counts as
            // unclosed.
            if (pos >= text.size()) {
                break;
            }
            const char next = text[pos++];
            // Just the two escapes that quote() writes are accepted; \n, for instance, is an error
            // and not a line break.
            if (next != '\\' && next != '"') {
                return lineError(line, std::string("unknown escape \\") + next + " in a quoted text");
            }
            out.push_back(next);
        } else {
            out.push_back(c);
        }
    }
    return lineError(line, "a quoted text has no closing quote");
}

// Reads bytes separated by commas, with blanks allowed around them. Empty input gives no bytes,
// and a comma at the end is accepted because the loop then finds nothing more to read.
Result<std::string> readHexBytes(std::string_view text, int line) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            ++pos;
        }
        if (pos >= text.size()) {
            break;
        }
        const int hi = hexDigit(text[pos]);
        if (hi < 0) {
            return lineError(line, "a byte is not written in hexadecimal");
        }
        int value = hi;
        ++pos;
        // The second digit is optional: "a" gives 0x0a and "1e" gives 1 * 16 + 14 = 30. A third
        // digit fails the comma test below.
        if (pos < text.size() && hexDigit(text[pos]) >= 0) {
            value = value * 16 + hexDigit(text[pos]);
            ++pos;
        }
        out.push_back(static_cast<char>(value));
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
            ++pos;
        }
        if (pos >= text.size()) {
            break;
        }
        if (text[pos] != ',') {
            return lineError(line, "bytes must be separated by commas");
        }
        ++pos;
    }
    return out;
}

bool isTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Reads the lines after the header. The position and line number are shared by run and
// parseValueLine, because hex data may take further lines through nextLine; run then goes on after
// the last line taken. Meant for one run per object, as nothing resets the position.
class Parser {
public:
    Parser(std::string_view text, bool unicodeData, bool windowsData)
        : m_text(text), m_unicodeData(unicodeData), m_windowsData(windowsData) {}

    Result<RegText> run(int firstLine) {
        RegText out;
        m_lineNo = firstLine;
        std::string_view raw;
        while (nextLine(raw)) {
            const std::string_view line = trim(raw);
            if (line.empty() || line.front() == ';') {
                continue;
            }
            if (line.front() == '[') {
                auto key = parseKeyLine(line);
                if (!key.ok()) {
                    return key.error();
                }
                // A key that appears twice gives two entries, not a merged one, so the order of
                // deletions and additions in the file is kept.
                out.keys.push_back(std::move(*key));
                continue;
            }
            if (line.front() != '"' && line.front() != '@') {
                return lineError(m_lineNo, "expected a [key] or a \"name\"=value line");
            }
            // Must come before the calls to back() below, which need at least one key.
            if (out.keys.empty()) {
                return lineError(m_lineNo, "a value stands before the first [key]");
            }
            if (out.keys.back().remove) {
                return lineError(m_lineNo, "a value stands under a key being deleted");
            }
            auto value = parseValueLine(std::string(line));
            if (!value.ok()) {
                return value.error();
            }
            out.keys.back().values.push_back(std::move(*value));
        }
        return out;
    }

    bool nextLine(std::string_view& line) {
        // Text that ends in a newline yields no extra empty line: "a\n" leaves the position at the
        // size, and the next call returns false.
        if (m_pos > m_text.size() || (m_pos == m_text.size() && m_started)) {
            return false;
        }
        // The first call leaves the number alone, since run has already set it to that line.
        if (m_started) {
            ++m_lineNo;
        }
        m_started = true;
        const auto end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos) {
            line = m_text.substr(m_pos);
            // One past the size marks that a last line without a newline has been handed out.
            m_pos = m_text.size() + 1;
        } else {
            line = m_text.substr(m_pos, end - m_pos);
            m_pos = end + 1;
        }
        return true;
    }

private:
    Result<RegTextKey> parseKeyLine(std::string_view line) {
        if (line.back() != ']') {
            return lineError(m_lineNo, "a key line does not end in ]");
        }
        // The line starts with [ and ends in ], so it has at least two characters and size - 2
        // cannot wrap.
        std::string_view inner = line.substr(1, line.size() - 2);
        RegTextKey key;
        key.line = m_lineNo;
        if (!inner.empty() && inner.front() == '-') {
            key.remove = true;
            inner.remove_prefix(1);
        }
        // Splits at backslashes. For [-HKEY_CURRENT_USER\Software\Demo\] the minus is already gone
        // and the parts are the root, "Software", "Demo" and an empty one that is dropped below.
        // An empty part in the middle stays and is refused as an empty key name.
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const auto slash = inner.find('\\', start);
            parts.emplace_back(inner.substr(start, slash == std::string_view::npos ? slash : slash - start));
            if (slash == std::string_view::npos) {
                break;
            }
            start = slash + 1;
        }
        // The size test keeps at least one part, so front() is valid even for "[]", which then
        // fails as an unknown root.
        if (parts.size() > 1 && parts.back().empty()) {
            parts.pop_back(); // a closing backslash names the same key
        }
        if (!rootByName(parts.front())) {
            return lineError(m_lineNo, "unknown root key \"" + cleanLine(parts.front()) + "\"");
        }
        // The root matched regardless of case; upper case gives it the spelling used in ROOTS.
        key.root = toUpperAscii(parts.front());
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].empty() || parts[i].size() > MAX_KEY_NAME) {
                return lineError(m_lineNo, "a key name is empty or longer than 255 characters");
            }
            key.path.push_back(std::move(parts[i]));
        }
        if (key.remove && key.path.empty()) {
            return lineError(m_lineNo, "a root key cannot be deleted");
        }
        return key;
    }

    Result<RegTextValue> parseValueLine(std::string line) {
        RegTextValue out;
        out.line = m_lineNo;
        std::size_t pos = 0;
        // With @ the name stays empty, which stands for the key's default value; formatValueLine
        // turns an empty name back into @.
        if (line[0] == '@') {
            pos = 1;
        } else {
            auto name = readQuoted(line, pos, m_lineNo);
            if (!name.ok()) {
                return name.error();
            }
            out.name = std::move(*name);
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        if (pos >= line.size() || line[pos] != '=') {
            return lineError(m_lineNo, "expected = after the value name");
        }
        std::string data = std::string(trim(std::string_view(line).substr(pos + 1)));
        // A lone minus asks for deletion of the value, expressed by returning the name with no
        // value set.
        if (data == "-") {
            return out;
        }
        Value value;
        value.name = out.name;
        if (!data.empty() && data.front() == '"') {
            std::size_t p = 0;
            auto text = readQuoted(data, p, m_lineNo);
            if (!text.ok()) {
                return text.error();
            }
            if (!trim(std::string_view(data).substr(p)).empty()) {
                return lineError(m_lineNo, "text follows the closing quote");
            }
            value.type = REG_SZ;
            value.data = std::move(*text);
            // Quoted form leaves out the terminator, but the stored data includes it.
            // printableText insists on it and formatValueLine cuts it off again, so a text
            // survives a round trip.
            value.data.push_back('\0');
        } else if (equalsIgnoreCase(std::string_view(data).substr(0, 6), "dword:")) {
            const std::string_view digits = std::string_view(data).substr(6);
            // Eight digits are 32 bits, so the sum below cannot overflow a DWORD.
            if (digits.empty() || digits.size() > 8) {
                return lineError(m_lineNo, "a dword needs 1 to 8 hexadecimal digits");
            }
            DWORD number = 0;
            for (char c : digits) {
                if (hexDigit(c) < 0) {
                    return lineError(m_lineNo, "a dword needs 1 to 8 hexadecimal digits");
                }
                number = number * 16 + static_cast<DWORD>(hexDigit(c));
            }
            value.type = REG_DWORD;
            // Lowest byte first, whatever the byte order of the machine: dword:1e is 30 and is
            // stored as 1e 00 00 00.
            for (int i = 0; i < 4; ++i) {
                value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
            }
        } else if (equalsIgnoreCase(std::string_view(data).substr(0, 3), "hex")) {
            // nextLine moves m_lineNo on, so the start is kept for error messages about the whole
            // value.
            const int startLine = m_lineNo;
            // Long hex data continues on the next lines after a final backslash.
            while (!data.empty() && data.back() == '\\') {
                // The backslash goes before the next line is joined, so "hex:01,\" followed by
                // "02" becomes "hex:01,02". A blank next line ends the continuation.
                data.pop_back();
                std::string_view next;
                if (!nextLine(next)) {
                    return lineError(startLine, "hexadecimal data continues past the end of the file");
                }
                data += std::string(trim(next));
                // Checked after each join, which stops a long run of continuation lines from
                // growing the value without limit.
                if (data.size() > REG_TEXT_MAX_LINE) {
                    return lineError(startLine, "a value is too long");
                }
            }
            std::size_t colon = data.find(':');
            if (colon == std::string::npos) {
                return lineError(startLine, "expected hex: or hex(type):");
            }
            // The data starts with "hex", so the first colon is at index 3 or later and colon - 3
            // cannot wrap. For "hex(2):" the head is "(2)"; for plain "hex:" it is empty and the
            // type stays REG_BINARY.
            const std::string_view head = trim(std::string_view(data).substr(3, colon - 3));
            value.type = REG_BINARY;
            if (!head.empty()) {
                // Between 3 and 10 characters with the parentheses means 1 to 8 digits, again what
                // fits a DWORD.
                if (head.size() < 3 || head.front() != '(' || head.back() != ')' || head.size() > 10) {
                    return lineError(startLine, "expected hex: or hex(type):");
                }
                DWORD type = 0;
                for (char c : head.substr(1, head.size() - 2)) {
                    if (hexDigit(c) < 0) {
                        return lineError(startLine, "the type in hex(type) is not hexadecimal");
                    }
                    type = type * 16 + static_cast<DWORD>(hexDigit(c));
                }
                value.type = type;
            }
            auto bytes = readHexBytes(std::string_view(data).substr(colon + 1), startLine);
            if (!bytes.ok()) {
                return bytes.error();
            }
            value.data = std::move(*bytes);
            // Applies to the three text types alone; binary data and other types keep their bytes
            // as written. UTF-16 units take two bytes, so three bytes of text under the version 5
            // header are an error.
            if (m_unicodeData && isTextType(value.type)) {
                if (value.data.size() % 2 != 0) {
                    return lineError(startLine, "UTF-16 text data has an odd number of bytes");
                }
                value.data = utf16leToUtf8(value.data);
            } else if (m_windowsData && isTextType(value.type)) {
                value.data = textFromWindows(value.data);
            }
        } else {
            return lineError(m_lineNo, "the value's data is neither \"text\", dword:, hex: nor -");
        }
        out.value = std::move(value);
        return out;
    }

    // A view, not a copy: the text handed to the constructor must outlive the parser.
    std::string_view m_text;
    // Set from the version 5 header, not from the encoding of the file, so a UTF-8 file with that
    // header still has its hex texts read as UTF-16LE.
    bool m_unicodeData;
    bool m_windowsData; // texts in hex form may be Windows-1252
    std::size_t m_pos = 0;
    bool m_started = false;
    // Number of the line last handed out by nextLine, used in error messages.
    int m_lineNo = 1;
};

// Tells whether a value can be written in quotes and read back unchanged. That needs REG_SZ with
// exactly one NUL, at the end, and no line break, since the parser works by lines. Data holding
// just the NUL passes and is written as "".
bool printableText(const Value& value) {
    if (value.type != REG_SZ || value.data.empty() || value.data.back() != '\0') {
        return false;
    }
    for (std::size_t i = 0; i + 1 < value.data.size(); ++i) {
        const char c = value.data[i];
        if (c == '\0' || c == '\r' || c == '\n') {
            return false;
        }
    }
    return true;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace

// Ignores case and returns null for an unknown name, which parseKeyLine uses as its test for a
// valid root.
HKEY rootByName(std::string_view name) {
    for (const auto& root : ROOTS) {
        if (equalsIgnoreCase(root.name, name)) {
            return root.handle;
        }
    }
    return nullptr;
}

// Gives an empty view for a handle that is not in the table, as does rootFileName.
std::string_view rootName(HKEY root) {
    for (const auto& entry : ROOTS) {
        if (entry.handle == root) {
            return entry.name;
        }
    }
    return {};
}

std::string_view rootFileName(HKEY root) {
    for (const auto& entry : ROOTS) {
        if (entry.handle == root) {
            return entry.file;
        }
    }
    return {};
}

Result<RegText> parseRegText(std::string_view bytes, TextOrigin origin) {
    // Measured on the raw bytes, before any conversion can enlarge the text.
    if (bytes.size() > REG_TEXT_MAX_FILE) {
        return makeError(ERROR_BADDB, "the file is larger than " + std::to_string(REG_TEXT_MAX_FILE) + " bytes");
    }
    // Owns the converted text. It is declared out here because text, and later the parser, are
    // views into it until run returns.
    std::string converted;
    std::string_view text = bytes;
    // A byte order mark decides first, whatever the origin. Without one, Windows-1252 is assumed
    // just for text of Windows origin that is not valid UTF-8; other text is taken as it is.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        converted = utf16leToUtf8(text.substr(2));
        text = converted;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    } else if (origin == TextOrigin::Windows && !isValidUtf8(text)) {
        converted = windows1252ToUtf8(text);
        text = converted;
    }
    // The header is the first line that is not blank.
    std::string_view line;
    int lineNo = 0;
    std::size_t consumed = 0;
    while (true) {
        const auto end = text.find('\n', consumed);
        line = text.substr(consumed, end == std::string_view::npos ? std::string_view::npos : end - consumed);
        ++lineNo;
        // Ends up just after the header line, or at the size when that line has no newline, which
        // the check further down treats as a file without keys.
        consumed = end == std::string_view::npos ? text.size() : end + 1;
        if (!trim(line).empty() || end == std::string_view::npos) {
            break;
        }
    }
    const std::string_view header = trim(line);
    bool unicode = false;
    if (header == HEADER_V5) {
        unicode = true;
    } else if (header != HEADER_V4) {
        return lineError(lineNo, "not a registry file (the first line must be REGEDIT4 or \"" +
                                     std::string(HEADER_V5) + "\")");
    }
    if (consumed >= text.size()) {
        return RegText{};
    }
    // The two flags exclude each other: byte texts from Windows occur only under the REGEDIT4
    // header.
    Parser parser(text.substr(consumed), unicode, origin == TextOrigin::Windows && !unicode);
    return parser.run(lineNo + 1);
}

std::string formatKeyLine(std::string_view root, const std::vector<std::string>& path) {
    std::string out = "[" + std::string(root);
    for (const auto& part : path) {
        out += "\\" + part;
    }
    out += "]\n";
    return out;
}

// Picks the shortest fitting form: quoted text, dword, or hex. Hex output holds the stored bytes
// as they are, with no conversion to UTF-16, so for text types it suits a REGEDIT4 file and would
// be misread under the version 5 header.
std::string formatValueLine(const Value& value) {
    std::string out = value.name.empty() ? "@" : quote(value.name);
    out.push_back('=');
    if (printableText(value)) {
        out += quote(std::string_view(value.data).substr(0, value.data.size() - 1));
        out.push_back('\n');
        return out;
    }
    char buffer[32];
    // A REG_DWORD of another length cannot be shown as a number and falls through to hex(4):,
    // which keeps its bytes.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        // Starts at the highest byte, undoing the little-endian order: 1e 00 00 00 becomes 30 and
        // prints as dword:0000001e.
        for (int i = 3; i >= 0; --i) {
            number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
        }
        std::snprintf(buffer, sizeof buffer, "dword:%08x\n", number);
        return out + buffer;
    }
    if (value.type == REG_BINARY) {
        out += "hex:";
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
        out += buffer;
    }
    std::size_t column = out.size();
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(value.data[i]));
        out += buffer;
        column += 2;
        // No comma or line break after the last byte, so the value never ends in a backslash that
        // would draw the next line into it.
        if (i + 1 < value.data.size()) {
            out.push_back(',');
            ++column;
            // Breaks after a comma once the line passes 76 columns. After "A"=hex: (8 columns)
            // that happens at 23 bytes, 8 + 23 * 3 = 77; a continuation line starts at column 2
            // and takes 25 bytes. The parser trims the two leading blanks.
            if (column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    out.push_back('\n');
    return out;
}

} // namespace platform::registry

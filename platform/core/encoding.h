#pragma once
// The suite's text encoding: inside the suite all text is UTF-8. Text from files that come from
// Windows (registry exports, ini files) is UTF-8 when it is valid UTF-8, and Windows-1252 (the
// Western code page) otherwise; "Unicode" files are UTF-16LE, or UTF-16BE when their byte-order
// mark says so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Windows-1252 bytes as UTF-8. The five bytes the code page leaves unassigned become the control
// characters of the same number, as Windows converts them.
std::string windows1252ToUtf8(std::string_view bytes);

// UTF-16LE bytes as UTF-8; unpaired surrogates become U+FFFD, an odd last byte is dropped.
std::string utf16leToUtf8(std::string_view bytes);

// Text from a file made on Windows: kept when it is valid UTF-8, else decoded from Windows-1252.
std::string textFromWindows(std::string_view bytes);

enum class TextEncoding { Utf8, Windows1252, Utf16LE, Utf16BE };

// The encoding a byte-order mark at the start of a file names, and the mark's length.
struct ByteOrderMark {
    TextEncoding encoding;
    std::size_t length;
};
std::optional<ByteOrderMark> byteOrderMark(std::string_view head);

// A whole text file from Windows as UTF-8: UTF-16 (LE or BE) when its byte-order mark says so,
// else as textFromWindows decodes it (a UTF-8 mark is dropped).
std::string textFileToUtf8(std::string_view bytes);

// Text of the encoding as UTF-8. UTF-8 is kept as it is; in UTF-16 an unpaired surrogate becomes
// U+FFFD and an odd last byte is dropped.
std::string decodeText(std::string_view bytes, TextEncoding encoding);

// Tells whether text that arrives in pieces is well-formed UTF-8; a sequence may be split
// between pieces.
class Utf8Check final {
public:
    void feed(std::string_view piece);
    // True when everything fed, taken together, is valid UTF-8.
    bool finish() const { return m_valid && m_carry.empty(); }

private:
    std::string m_carry; // the start of a sequence the last piece cut
    bool m_valid = true;
};

void appendUtf8(std::string& out, std::uint32_t codePoint);

} // namespace platform

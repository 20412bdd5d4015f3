/*
 * Checks UTF-8 and converts Windows-1252 and UTF-16 text to it. Conversions build their output
 * through appendUtf8, one code point at a time. textFileToUtf8 lets a byte order mark choose the
 * decoder and, without one, falls back on textFromWindows, which guesses from the bytes. Utf8Check
 * does the validity test on a stream, holding back a sequence that is split between two pieces.
 */
#include "platform/core/encoding.h"

#include <array>

namespace platform {

namespace {

// Code points of Windows-1252 bytes 0x80..0x9F; the rest of the page is Latin-1.
constexpr std::array<std::uint16_t, 32> CP1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would pass
        // U+10FFFF. Continuation bytes in lead position are refused too.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Refuses what the lead byte alone does not show: overlong forms, such as E0 80 80 for 0,
        // values above U+10FFFF, and surrogates, such as ED A0 80 for U+D800.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Takes cp as it is, without a check; decodeText replaces surrogates before calling. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Outside the table the byte value is the code point. The five bytes that Windows-1252
        // leaves undefined, such as 0x81, map to themselves, so no input fails.
        appendUtf8(out, c >= 0x80 && c <= 0x9F ? CP1252_HIGH[c - 0x80] : c);
    }
    return out;
}

std::string utf16leToUtf8(std::string_view bytes) {
    return decodeText(bytes, TextEncoding::Utf16LE);
}

std::string textFromWindows(std::string_view bytes) {
    // Accented Windows-1252 text is rarely valid UTF-8 by chance: in "caf" plus 0xE9 the last byte
    // asks for two more that are not there, so the text is converted.
    return isValidUtf8(bytes) ? std::string(bytes) : windows1252ToUtf8(bytes);
}

std::optional<ByteOrderMark> byteOrderMark(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) {
        return ByteOrderMark{TextEncoding::Utf8, 3};
    }
    if (head.starts_with("\xFF\xFE")) {
        return ByteOrderMark{TextEncoding::Utf16LE, 2};
    }
    if (head.starts_with("\xFE\xFF")) {
        return ByteOrderMark{TextEncoding::Utf16BE, 2};
    }
    return std::nullopt;
}

std::string textFileToUtf8(std::string_view bytes) {
    const auto mark = byteOrderMark(bytes);
    if (mark) {
        bytes.remove_prefix(mark->length);
    }
    if (!mark || mark->encoding == TextEncoding::Utf8) {
        // A UTF-8 mark is not taken as proof: the bytes behind it are still checked and read as
        // Windows-1252 if they are invalid.
        return textFromWindows(bytes);
    }
    return decodeText(bytes, mark->encoding);
}

std::string decodeText(std::string_view bytes, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return std::string(bytes);
    case TextEncoding::Windows1252:
        return windows1252ToUtf8(bytes);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
        break;
    }
    const bool little = encoding == TextEncoding::Utf16LE;
    const auto unit = [&](std::size_t i) {
        const auto first = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
        const auto second = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]));
        return little ? first | (second << 8) : (first << 8) | second;
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    // An odd last byte forms no unit and is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step then
                // skips the low half, which would otherwise come out as U+FFFD.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Only the high half is replaced; the unit after it is decoded on its own in the
                // next round.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A low half without a high one before it, or a high half with no full unit after it.
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

void Utf8Check::feed(std::string_view piece) {
    // One invalid piece settles the answer; later pieces are ignored.
    if (!m_valid) {
        return;
    }
    std::string bytes = m_carry;
    bytes += piece;
    m_carry.clear();
    // A lead byte among the last three whose sequence runs past the end waits for the next piece.
    std::size_t cut = bytes.size();
    // Three bytes back are enough, as a sequence has at most four and an unfinished one lacks at
    // least one. For a piece ending in E2 82 the lead is found at back = 2, needs 3 bytes, and
    // both bytes are held back.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (c >= 0xC0) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (length > back) {
                cut = bytes.size() - back;
            }
            break;
        }
        if (c < 0x80) {
            break;
        }
    }
    m_valid = isValidUtf8(std::string_view(bytes).substr(0, cut));
    // At most three bytes. m_valid says nothing about them yet, so a text that ends inside a
    // sequence leaves m_valid true and m_carry filled.
    m_carry = bytes.substr(cut);
}

} // namespace platform

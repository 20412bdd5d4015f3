/*
 * Converts bytes to Base64 text and back. Encoding cuts three bytes into four 6-bit indexes into
 * ALPHABET; decoding looks each character up in DECODE, a table derived from the same ALPHABET at
 * compile time, and collects the bits until a byte is full. The decoder reports the first fault it
 * meets and returns no partial result.
 */
#include "platform/core/base64.h"

#include <array>
#include <cstdint>

namespace platform {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t NOT_BASE64 = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) {
        v = NOT_BASE64;
    }
    for (std::uint8_t i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = i;
    }
    return table;
}

constexpr auto DECODE = makeDecodeTable();

Error invalid(std::string what, std::size_t position) {
    return makeError(BASE64_INVALID,
                     "Invalid Base64 text: " + what + " at position " + std::to_string(position));
}

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                    (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                    std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += ALPHABET[(group >> 6) & 63];
        out += ALPHABET[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. For "f" (0x66) the group is 0x660000, its first
        // two indexes are 25 and 32, and the text is "Zg==".
        std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) {
            group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        }
        out += ALPHABET[(group >> 18) & 63];
        out += ALPHABET[(group >> 12) & 63];
        out += rest == 2 ? ALPHABET[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return makeError(BASE64_INVALID, "Invalid Base64 text: its length " + std::to_string(text.size()) +
                                             " is not a multiple of four");
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // Index size - 2 exists because the text is not empty and its length is a multiple of
        // four. A third "=" stays among the data characters and is refused in the loop.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t dataChars = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const std::uint8_t v = DECODE[static_cast<unsigned char>(text[i])];
        if (v == NOT_BASE64) {
            return invalid(text[i] == '=' ? "padding inside the text" : "a character outside the alphabet",
                           i);
        }
        // Old bits may fall off the top, as only the lowest bitCount bits, at most 12 here, still
        // matter. "Zg" gives 25 * 64 + 32 = 1632; shifted right by 4 that is 102, "f", with four
        // zero bits left over.
        bits = (bits << 6) | v;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out += static_cast<char>((bits >> bitCount) & 0xff);
        }
    }
    // What padding leaves over must be zero, or two texts would decode to the same bytes.
    if (bitCount > 0 && (bits & ((1u << bitCount) - 1)) != 0) {
        return invalid("non-zero bits before the padding", dataChars - 1);
    }
    return out;
}

} // namespace platform

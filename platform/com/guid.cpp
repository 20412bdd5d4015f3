/*
 * Converts class ids between their binary fields and the braced text used in registry keys and
 * messages, and prints result codes as hexadecimal.
 */
#include "platform/com/com.h"

#include "platform/core/text.h"

#include <cstdio>

namespace platform::com {

namespace {
// Errors made here carry HRESULT values.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::HResult};
} // namespace

Result<GUID> parseGuid(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, dashes at fixed places.
    constexpr std::string_view SHAPE = "{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH}";
    const auto refuse = [&] {
        return makeError(CO_E_CLASSSTRING, "\"" + cleanLine(text, 60) + "\" is not a class id of the form " + std::string(SHAPE) + ".");
    };
    // With equal lengths, the loop below can index both strings by the same i.
    if (text.size() != SHAPE.size()) {
        return refuse();
    }
    std::uint8_t bytes[16] = {};
    int nibble = 0;
    for (std::size_t i = 0; i < SHAPE.size(); ++i) {
        if (SHAPE[i] != 'H') {
            if (text[i] != SHAPE[i]) {
                return refuse();
            }
            continue;
        }
        const int value = hexDigit(text[i]);
        if (value < 0) {
            return refuse();
        }
        // Two digits fill one byte, the high one first: for "5E" the byte becomes 5, then 5 << 4 |
        // 14 = 0x5E.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    GUID guid;
    // The bytes stand in reading order, so 12 34 56 78 gives 0x12345678 on any machine. The casts
    // keep the shift by 24 out of the sign bit of an int.
    guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.data4[static_cast<std::size_t>(i)] = bytes[8 + i];
    }
    return guid;
}

std::string formatGuid(const GUID& guid) {
    // 38 characters and the closing null; with less room snprintf would cut the text.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
    return text;
}

std::string formatHresult(HRESULT hr) {
    char text[11];
    // The cast keeps the bits and gives %X the unsigned value it expects, so E_FAIL prints as
    // 0x80004005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace platform::com

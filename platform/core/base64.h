#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks), for Basic authorization
// headers and for values that older versions of the programs stored in Base64.

#include "platform/core/result.h"

#include <string>
#include <string_view>

namespace platform {

// The code of every decoding failure.
inline constexpr long BASE64_INVALID = 1;

// The Base64 text of any bytes: 4 * ceil(n / 3) characters.
std::string base64Encode(std::string_view bytes);

// The bytes of a Base64 text. Strict: the length must be a multiple of four, only the alphabet may
// appear, "=" only as one or two final characters, and the bits that padding leaves over must be
// zero. White space is not skipped. Anything else is an error naming the first fault.
Result<std::string> base64Decode(std::string_view text);

} // namespace platform

#pragma once
// The keyed string hash the host offers every plug-in through its host block.

#include <cstdint>
#include <string_view>

namespace pixhaul {

// Texts longer than this hash to 0, as the empty text does.
constexpr std::size_t STRING_HASH_MAX_TEXT = 80;

// A 32-bit keyed hash of a text of 1 to STRING_HASH_MAX_TEXT characters; 0 otherwise.
std::int32_t StringHash(std::string_view text, std::uint32_t key);

// Keys HostStringHash with this company name (PIM::SetHost); safe against concurrent callers.
void SetHostHashCompany(std::string_view company);
// StringHash(text, StringHash(company, seed)); the callback of every host block.
extern "C" std::int32_t HostStringHash(const char* text);

} // namespace pixhaul

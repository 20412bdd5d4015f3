#pragma once
// The Date header of an article ("Fri, 18 Dec 2026 04:26:46 +0000", RFC 5322 section 3.3 with its
// obsolete forms: no day name, two-digit years, named zones, no seconds).

#include <cstdint>
#include <optional>
#include <string_view>

namespace scanner {

// Seconds since 1970-01-01 UTC; nothing for a value that is not a date.
std::optional<std::int64_t> ParseArticleDate(std::string_view text);

} // namespace scanner

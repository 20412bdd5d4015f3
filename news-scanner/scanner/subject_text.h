#pragma once
// A subject line as a person reads it. Posters write subjects in RFC 2047 encoded-words
// ("=?UTF-8?Q?Caf=C3=A9?=") or in raw 8-bit bytes of their own code page; the articles keep
// those bytes, and so do the filters, but the windows show UTF-8.

#include <string>
#include <string_view>

namespace scanner {

// Encoded-words of UTF-8, US-ASCII, ISO-8859-1 or Windows-1252 decoded (RFC 2047 sections 4
// and 6; blanks between two encoded-words dropped), other charsets left as written, and bytes
// that are not UTF-8 read as Windows-1252. Always valid UTF-8.
std::string DisplaySubject(std::string_view raw);

} // namespace scanner

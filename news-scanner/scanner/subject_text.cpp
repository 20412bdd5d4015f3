/*
 * Scans a subject from left to right for encoded-words and builds the readable line from the
 * decoded words and the text between them. DisplaySubject finds each candidate and hands its
 * charset, encoding letter and payload to decodeWord, which first restores the bytes and then
 * converts them to UTF-8. A candidate that fails is not copied at once; it stays in the pending
 * text and comes out as written.
 */
#include "news-scanner/scanner/subject_text.h"

#include "platform/core/base64.h"
#include "platform/core/encoding.h"
#include "platform/core/text.h"

#include <optional>

namespace scanner {

namespace {

// The text of one encoded-word in UTF-8, or nothing when it cannot be read.
std::optional<std::string> decodeWord(std::string_view charset, char encoding, std::string_view text) {
    std::string bytes;
    if (encoding == 'B' || encoding == 'b') {
        auto decoded = platform::base64Decode(text);
        if (!decoded) {
            return std::nullopt;
        }
        bytes = std::move(*decoded);
    } else if (encoding == 'Q' || encoding == 'q') {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '_') {
                // Both hex digits must lie inside the payload, so =C3 becomes byte 12 * 16 + 3 =
                // 195, while a stray or cut = is kept as an ordinary character.
                bytes += ' ';
            } else if (text[i] == '=' && i + 2 < text.size() && platform::hexDigit(text[i + 1]) >= 0 &&
                       platform::hexDigit(text[i + 2]) >= 0) {
                bytes += static_cast<char>(platform::hexDigit(text[i + 1]) * 16 + platform::hexDigit(text[i + 2]));
                i += 2;
            } else {
                bytes += text[i];
            }
        }
    } else {
        return std::nullopt;
    }
    std::string name = platform::toLowerAscii(charset);
    if (const auto star = name.find('*'); star != std::string::npos) {
        name.resize(star); // RFC 2231 language suffix
    }
    if (name == "utf-8" || name == "utf8" || name == "us-ascii") {
        return platform::textFromWindows(bytes);
    }
    if (name == "iso-8859-1" || name == "latin1" || name == "windows-1252" || name == "cp1252") {
        return platform::windows1252ToUtf8(bytes);
    }
    return std::nullopt;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

} // namespace

std::string DisplaySubject(std::string_view raw) {
    std::string out;
    std::size_t copied = 0;
    // Equals copied once a word has been decoded; npos before that keeps blanks ahead of the first
    // word.
    std::size_t lastWordEnd = std::string_view::npos;
    for (std::size_t at = raw.find("=?"); at != std::string_view::npos; at = raw.find("=?", at + 2)) {
        const std::size_t q1 = raw.find('?', at + 2);
        if (q1 == std::string_view::npos || q1 + 2 >= raw.size() || raw[q1 + 2] != '?') {
            continue;
        }
        // Searching from q1 + 3 skips the question mark before the payload, so a payload that
        // starts with =, as in ?Q?=41?=, is not taken for the end.
        const std::size_t end = raw.find("?=", q1 + 3);
        if (end == std::string_view::npos) {
            break;
        }
        const auto word = decodeWord(raw.substr(at + 2, q1 - at - 2), raw[q1 + 1], raw.substr(q1 + 3, end - q1 - 3));
        if (!word) {
            continue;
        }
        const std::string_view between = raw.substr(copied, at - copied);
        if (!(lastWordEnd == copied && blank(between))) {
            out += platform::textFromWindows(between);
        }
        out += *word;
        copied = end + 2;
        lastWordEnd = copied;
        at = end;
    }
    out += platform::textFromWindows(raw.substr(copied));
    return out;
}

} // namespace scanner

/*
 * Filters and compares text byte by byte, without locale or shared state. The single-line and
 * file-name cleaners replace unwanted bytes one for one, and share a helper that shortens text
 * only at a character boundary. The terminal filter is a small scanner instead: it recognises the
 * start of a sequence, jumps past its end and copies what remains. Trimming returns a view into
 * the caller's text, so that text must outlive the result; the other functions that return text
 * build a new string.
 */
#include "platform/core/text.h"

#include <algorithm>

namespace platform {

namespace {

// Back off from maxBytes to the start of a UTF-8 sequence so that no character is cut in half.
std::size_t utf8Cut(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text.size();
    }
    std::size_t cut = maxBytes;
    // text[cut] is the first byte to be dropped, and it exists because the text is longer than
    // maxBytes. While it is a continuation byte (10xxxxxx), the cut would split a character. For
    // "éé" (C3 A9 C3 A9) and a limit of 3, text[3] is A9, so the cut moves back to 2 and one whole
    // é stays.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

char foldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char foldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string cleanLine(std::string_view text, std::size_t maxBytes) {
    std::string out(text.substr(0, utf8Cut(text, maxBytes)));
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20,
        // turning every accented letter into spaces.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

std::string stripTerminalControls(std::string_view text) {
    constexpr unsigned char ESC = 0x1B;
    constexpr unsigned char BEL = 0x07;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    // Skips a control string (OSC, DCS, APC, PM, SOS) up to its BEL or ST (ESC \ or C1 0x9C).
    auto skipString = [&](std::size_t from) {
        std::size_t j = from;
        while (j < n) {
            if (byte(j) == BEL) {
                return j + 1;
            }
            if (byte(j) == ESC && j + 1 < n && text[j + 1] == '\\') {
                return j + 2;
            }
            if (byte(j) == 0xC2 && j + 1 < n && byte(j + 1) == 0x9C) {
                return j + 2;
            }
            ++j;
        }
        // Without a terminator the rest of the text counts as part of the control string and is
        // dropped.
        return n;
    };
    // Skips the parameters and the final byte of a CSI sequence.
    auto skipCsi = [&](std::size_t from) {
        std::size_t j = from;
        while (j < n && byte(j) >= 0x20 && byte(j) <= 0x3F) {
            ++j;
        }
        // The final byte is skipped only when it is in range; any other byte is left for the main
        // loop to judge. In ESC [31m the digits are parameters and m is the final byte.
        return j < n && byte(j) >= 0x40 && byte(j) <= 0x7E ? j + 1 : j;
    };
    while (i < n) {
        const unsigned char c = byte(i);
        if (c == ESC) {
            if (i + 1 >= n) {
                break;
            }
            const char kind = text[i + 1];
            if (kind == '[') {
                i = skipCsi(i + 2);
            } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
                i = skipString(i + 2);
            } else {
                i += 2;
            }
            continue;
        }
        // In UTF-8 the C1 controls U+0080 to U+009F are C2 followed by a byte of the same number.
        // Checking both bytes leaves characters such as é (C3 A9) alone.
        if (c == 0xC2 && i + 1 < n && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            const unsigned char c1 = byte(i + 1);
            if (c1 == 0x9B) {
                i = skipCsi(i + 2);
            } else if (c1 == 0x9D || c1 == 0x90 || c1 == 0x9F || c1 == 0x9E || c1 == 0x98) {
                i = skipString(i + 2);
            } else {
                i += 2;
            }
            continue;
        }
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

std::string safeFileName(std::string_view name, std::size_t maxBytes) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                         c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        out.push_back(bad ? '_' : c);
    }
    // Runs after the replacement, so "../../etc/passwd" is ".._.._etc_passwd" by now and loses
    // only its first two dots. A name of nothing but dots and blanks becomes empty here and gets
    // its "_" below.
    const auto first = out.find_first_not_of(". ");
    out.erase(0, first == std::string::npos ? out.size() : first);
    out.resize(utf8Cut(out, maxBytes));
    if (out.empty()) {
        out = "_";
    }
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), foldUpper);
    return out;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), foldLower);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldLower(x) == foldLower(y); });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace platform

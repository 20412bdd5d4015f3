#include "news-scanner/scanner/decoder_lines.h"

#include "platform/core/text.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace scanner {

namespace {

// The pieces a long yEnc data line is cut into; what the usual encoders write.
constexpr std::size_t YENC_PIECE = 128;
// What a shortened other line keeps of its start and of its end.
constexpr std::size_t KEEP_START = 100;
constexpr std::size_t KEEP_END = 90;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// "begin 644 name": the offset of the name, or npos.
std::size_t uuBeginName(std::string_view line) {
    if (!line.starts_with("begin ")) {
        return std::string_view::npos;
    }
    std::size_t i = 6;
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '7') {
        ++i;
    }
    if (i - digits < 3 || i - digits > 4 || i >= line.size() || line[i] != ' ') {
        return std::string_view::npos;
    }
    return i + 1;
}

} // namespace

std::string StandInName(std::string_view announced) {
    std::string_view last = announced;
    if (const auto cut = last.find_last_of("\\/:"); cut != std::string_view::npos) {
        last.remove_prefix(cut + 1);
    }
    std::string extension;
    if (const auto dot = last.find_last_of('.'); dot != std::string_view::npos && dot > 0 && last.size() - dot <= 32) {
        extension = last.substr(dot);
        for (std::size_t i = 1; i < extension.size(); ++i) {
            const char c = extension[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                               c == '-';
            if (!plain) {
                extension.clear();
                break;
            }
        }
    }
    char hash[32];
    std::snprintf(hash, sizeof hash, "pixhaul-%016llx", static_cast<unsigned long long>(fnv1a(announced)));
    return hash + extension;
}

std::string DecoderLines::standIn(std::string_view announced) {
    std::string name = StandInName(announced);
    m_names[name] = std::string(announced);
    return name;
}

std::map<std::string, std::string> DecoderLines::TakeNames() { return std::exchange(m_names, {}); }

void DecoderLines::wrapYencData(std::string_view line, std::string& out) const {
    // Cut between encoded bytes (an escape "=X" is one), never so that a piece starts with "=y",
    // which would read as a control line; a piece preferably starts with no '=' or '.' at all.
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        const bool escape = line[i] == '=' && i + 1 < line.size();
        const std::size_t unit = escape ? 2 : 1;
        const bool control = escape && line[i + 1] == 'y';
        const bool awkward = line[i] == '=' || line[i] == '.';
        const std::size_t length = i - start;
        if (length > 0 && !control && ((length + unit > YENC_PIECE && !awkward) || length + unit > DECODER_MAX_LINE - 8)) {
            out.append(line.substr(start, length));
            out += "\r\n";
            start = i;
        }
        i += unit;
    }
    out.append(line.substr(start));
}

std::string_view DecoderLines::Shape(std::string_view line, std::string& scratch) {
    const bool yencBegin = line.starts_with("=ybegin ");
    if (yencBegin) {
        m_inYenc = true;
    } else if (line.starts_with("=yend")) {
        m_inYenc = false;
    }
    if (line.size() <= DECODER_MAX_LINE) {
        return line;
    }
    scratch.clear();
    if (m_inYenc && !line.starts_with("=y")) {
        wrapYencData(line, scratch);
        return scratch;
    }
    std::string text(line);
    if (yencBegin) {
        // The name is the rest of the line, blanks and all.
        if (const auto at = text.find(" name="); at != std::string::npos) {
            text = text.substr(0, at + 6) + standIn(std::string_view(line).substr(at + 6));
        }
    } else if (const auto at = uuBeginName(line); at != std::string_view::npos) {
        text = text.substr(0, at) + standIn(line.substr(at));
    } else {
        // MIME parameters: name="..." and filename="..." (or without quotes, up to ';').
        const std::string lower = platform::toLowerAscii(text);
        std::string shaped;
        std::size_t copied = 0;
        for (std::size_t at = lower.find("name="); at != std::string::npos; at = lower.find("name=", at + 5)) {
            std::size_t begin = at + 5;
            std::size_t end = std::string::npos;
            if (begin < text.size() && text[begin] == '"') {
                ++begin;
                end = text.find('"', begin);
            } else {
                end = text.find(';', begin);
            }
            if (end == std::string::npos) {
                end = text.size();
            }
            if (end - begin < DECODER_MAX_LINE / 4) {
                continue; // a short value stays
            }
            shaped += text.substr(copied, begin - copied) + standIn(std::string_view(text).substr(begin, end - begin));
            copied = end;
            at = end > 5 ? end - 5 : 0;
        }
        if (copied > 0) {
            text = shaped + text.substr(copied);
        }
    }
    if (text.size() > DECODER_MAX_LINE) {
        text = text.substr(0, KEEP_START) + " ... " + text.substr(text.size() - KEEP_END);
    }
    scratch = std::move(text);
    return scratch;
}

} // namespace scanner

/*
 * Recomputes sizes and CRC-32 values of yEnc data and compares them with what the control lines
 * announce. CheckYencBlocks decodes the blocks of one article itself and keeps the first mismatch.
 * CheckDecodedYenc instead collects the announcements for one name from several articles through
 * readAnnounced, then measures the file already decoded on disk. Both walk articles with
 * forEachLine, parse values with field, decimal and hex, and share Crc32, which carries a running
 * value from one piece to the next. A value that is absent or unreadable is not compared.
 */
#include "news-scanner/scanner/yenc_check.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string_view>
#include <algorithm>
#include <unistd.h>

namespace scanner {

namespace {

// Eight tables: table[k][b] is the CRC of byte b followed by k zero bytes, so eight bytes are
// folded in at once.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 is the usual byte table for the reflected CRC-32 polynomial; each later table pushes the
// previous one's entry through one more zero byte.
CrcTables makeTables() {
    CrcTables table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
        }
    }
    return table;
}

// Calls each(line) for every line of the file (without its CR LF or LF), reading it in large
// blocks; false when the file cannot be opened or read.
template <typename Each>
bool forEachLine(const std::string& path, Each each) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string carry; // the start of a line the last block cut
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        std::string_view block(buffer, static_cast<std::size_t>(n));
        for (std::size_t end = block.find('\n'); end != std::string_view::npos; end = block.find('\n')) {
            std::string_view line = block.substr(0, end);
            // A line that spans blocks is joined in carry, and the view then points there, so
            // carry may be cleared only after the callback has returned.
            if (!carry.empty()) {
                carry.append(line);
                line = carry;
            }
            // Checked after joining, so a CR at the end of one block and its LF at the start of
            // the next still go together.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            each(line);
            carry.clear();
            block.remove_prefix(end + 1);
        }
        carry.append(block);
    }
    ::close(fd);
    // A last line without LF is still delivered, but not after a read error.
    if (ok && !carry.empty()) {
        std::string_view line = carry;
        if (line.back() == '\r') {
            line.remove_suffix(1);
        }
        each(line);
    }
    return ok;
}

// The value of " key=" on a yEnc control line (the key must follow a blank).
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    // The search goes on past a match inside a longer word: looking for crc32 in "=yend size=5
    // pcrc32=1 crc32=2" passes pcrc32 and returns 2.
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        if (at > 0 && line[at - 1] == ' ' && at + key.size() < line.size() && line[at + key.size()] == '=') {
            std::string_view value = line.substr(at + key.size() + 1);
            return value.substr(0, value.find(' '));
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> decimal(std::optional<std::string_view> text) {
    // Nineteen nines are below 2^64, so the limit lets the value build up without overflow.
    if (!text || text->empty() || text->size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::uint32_t> hex(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    std::string_view t = *text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.remove_prefix(2);
    }
    // Eight hex digits fill 32 bits exactly; longer text is refused even when the extra digits are
    // leading zeros.
    if (t.empty() || t.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : t) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string hexText(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

} // namespace

// Pass 0 for the first piece and the previous result for the next. The inversion on entry undoes
// the one on return, so pieces of any length give the same value as one call over all of them.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    static const CrcTables table = makeTables();
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        // The bytes are joined by shifts, not by a wider load, so the result does not depend on
        // byte order or alignment. The first byte still has seven after it in the group, hence
        // table 7.
        const std::uint32_t low = crc ^ (std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 |
                                         std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24);
        crc = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^ table[5][(low >> 16) & 0xFF] ^ table[4][low >> 24] ^
              table[3][bytes[i + 4]] ^ table[2][bytes[i + 5]] ^ table[1][bytes[i + 6]] ^ table[0][bytes[i + 7]];
    }
    for (; i < size; ++i) {
        crc = table[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

YencCheck CheckYencBlocks(const std::string& articleFile) {
    bool inBlock = false;
    bool partial = false; // the block is one part of a larger file
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string decoded;
    YencCheck result;
    forEachLine(articleFile, [&](std::string_view text) {
        // forEachLine has no early exit, so later lines are passed over and the first finding
        // stays.
        if (result.damaged) {
            return;
        }
        if (text.starts_with("=ybegin ")) {
            inBlock = true;
            partial = field(text, "part").has_value();
            size = 0;
            crc = 0;
            return;
        }
        if (!inBlock) {
            return;
        }
        if (text.starts_with("=ypart ")) {
            partial = true;
            return;
        }
        if (text.starts_with("=yend")) {
            inBlock = false;
            // Here size counts the bytes decoded since =ybegin, so for a part it is compared with
            // the part's own length on =yend.
            if (const auto announced = decimal(field(text, "size")); announced && *announced != size) {
                result = {true, "a yEnc block of " + std::to_string(size) + " bytes announces " +
                                    std::to_string(*announced)};
                return;
            }
            std::optional<std::uint32_t> expected = hex(field(text, "pcrc32"));
            // In a part, crc32 covers the whole file rather than this block, so it is used only
            // for a single-part block.
            if (!expected && !partial) {
                expected = hex(field(text, "crc32"));
            }
            if (expected && *expected != crc) {
                result = {true, "a yEnc block's CRC-32 is " + hexText(crc) + ", not " + hexText(*expected)};
            }
            return;
        }
        decoded.resize(text.size());
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // An escape takes 64 off the next byte before the usual 42: =} is 125 - 64 - 42 = 19.
            // A lone = at the line's end is decoded as plain data.
            if (c == '=' && i + 1 < text.size()) {
                c = static_cast<unsigned char>(static_cast<unsigned char>(text[++i]) - 64);
            }
            // Unsigned byte arithmetic wraps round, so an encoded 1 gives 215.
            decoded[n++] = static_cast<char>(static_cast<unsigned char>(c - 42));
        }
        size += n;
        crc = Crc32(crc, decoded.data(), n);
    });
    return result;
}

} // namespace scanner

namespace scanner {

namespace {

// A name at least this long may be one the decoder cut.
constexpr std::size_t CUT_NAME = 200;

struct AnnouncedPart {
    std::uint64_t begin = 0; // 1-based, as =ypart gives it
    std::uint64_t end = 0;
    std::uint32_t crc = 0;
};

struct Announced {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> crc;
    std::vector<AnnouncedPart> parts;
};

// The last component of a name, as the decoder names its files.
std::string_view lastComponent(std::string_view name) {
    const auto cut = name.find_last_of("\\/:");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Adds to out, so calls for several articles build one picture: the first readable size stays, the
// last readable crc32 wins and parts pile up.
void readAnnounced(const std::string& articleFile, std::string_view name, Announced& out) {
    bool inBlock = false;
    std::uint64_t begin = 0; // of the current part, 0 when not announced
    std::uint64_t end = 0;
    forEachLine(articleFile, [&](std::string_view text) {
        if (!text.starts_with("=y")) {
            return;
        }
        if (text.starts_with("=ybegin ")) {
            // The name runs to the end of the line and may hold blanks, so field, which stops at a
            // blank, cannot read it.
            const auto at = text.find(" name=");
            // The decoder may have cut a long name: a block whose name starts with it is its block.
            const std::string_view announced = at == std::string_view::npos ? std::string_view() : text.substr(at + 6);
            inBlock = at != std::string_view::npos && !name.empty() &&
                      (lastComponent(announced) == lastComponent(name) ||
                       (name.size() >= CUT_NAME && (announced.starts_with(name) ||
                                                    lastComponent(announced).starts_with(lastComponent(name)))));
            begin = 0;
            end = 0;
            if (inBlock && !out.size) {
                // Only the text before the name is searched, so a name such as "a size=5" cannot
                // supply the size.
                out.size = decimal(field(text.substr(0, at), "size"));
            }
        } else if (inBlock && text.starts_with("=ypart ")) {
            begin = decimal(field(text, "begin")).value_or(0);
            end = decimal(field(text, "end")).value_or(0);
        } else if (inBlock && text.starts_with("=yend")) {
            inBlock = false;
            if (const auto crc = hex(field(text, "crc32"))) {
                out.crc = crc;
            }
            const auto partCrc = hex(field(text, "pcrc32"));
            // Without a usable =ypart range the part's CRC has nothing to be measured against and
            // is dropped.
            if (partCrc && begin >= 1 && end >= begin) {
                out.parts.push_back(AnnouncedPart{begin, end, *partCrc});
            }
        }
    });
}

// CRC-32 of [from, to) of an open file; nothing when the file is shorter.
std::optional<std::uint32_t> rangeCrc(std::ifstream& file, std::uint64_t from, std::uint64_t to) {
    // An earlier short read would leave the fail and end bits set, and the next read would then
    // fail too.
    file.clear();
    file.seekg(static_cast<std::streamoff>(from));
    std::uint32_t crc = 0;
    char buffer[65536];
    for (std::uint64_t left = to - from; left > 0;) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof buffer));
        file.read(buffer, want);
        if (file.gcount() != want) {
            return std::nullopt;
        }
        crc = Crc32(crc, buffer, static_cast<std::size_t>(want));
        left -= static_cast<std::uint64_t>(want);
    }
    return crc;
}

} // namespace

YencCheck CheckDecodedYenc(const std::vector<std::string>& articleFiles, const std::string& name,
                           const std::string& decodedFile) {
    Announced announced;
    for (const auto& file : articleFiles) {
        readAnnounced(file, name, announced);
    }
    std::ifstream decoded(decodedFile, std::ios::binary | std::ios::ate);
    if (!decoded) {
        return {true, "the decoded file cannot be read"};
    }
    // The stream was opened at its end, so its position is the file's length.
    const auto size = static_cast<std::uint64_t>(decoded.tellg());
    if (announced.size && *announced.size != size) {
        return {true, "yEnc decoded to " + std::to_string(size) + " bytes, " + std::to_string(*announced.size) +
                          " announced"};
    }
    if (announced.crc) {
        if (const auto crc = rangeCrc(decoded, 0, size); !crc || *crc != *announced.crc) {
            return {true, "the decoded file's CRC-32 is " + hexText(crc.value_or(0)) + ", not " +
                              hexText(*announced.crc)};
        }
    }
    for (const auto& part : announced.parts) {
        // The 1-based inclusive range turns into a half-open one: begin 1, end 100 reads offsets 0
        // to 99. A part that ends beyond the file counts as a mismatch without a read.
        const auto crc = part.end <= size ? rangeCrc(decoded, part.begin - 1, part.end) : std::nullopt;
        if (!crc || *crc != part.crc) {
            return {true, "the decoded bytes " + std::to_string(part.begin) + "-" + std::to_string(part.end) +
                              " do not match their part's CRC-32 " + hexText(part.crc)};
        }
    }
    // Also reached when no article announced anything for this name.
    return {};
}

} // namespace scanner

/*
 * Computes a file's CRC-32 block by block, so memory use does not grow with the file. A table
 * built at compile time turns each byte into one lookup. FileChecksum carries the register from
 * block to block through crcUpdate and hands it to crcText once at the end, because complementing
 * it earlier would spoil the blocks that follow. Callbacks report failures and progress on the
 * way.
 */
#include "webcam-fetcher/core/checksum.h"

#include <array>
#include <cstdio>
#include <memory>
#include <new>

namespace snapwell {

namespace {

constexpr std::uint32_t POLYNOMIAL = 0xEDB88320u; // reflected IEEE 802.3

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            // Each step shifts one bit out and applies the polynomial when that bit was 1: entry
            // 128 shifts down to 1 in seven steps, and the eighth makes it 0xEDB88320.
            c = (c & 1u) != 0 ? POLYNOMIAL ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> TABLE = makeTable();

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::uint32_t crcUpdate(std::uint32_t reg, std::string_view bytes) {
    for (const char c : bytes) {
        reg = TABLE[(reg ^ static_cast<unsigned char>(c)) & 0xFFu] ^ (reg >> 8);
    }
    return reg;
}

std::string crcText(std::uint32_t reg) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(~reg));
    return text;
}

std::string TChecksum::FileChecksum(const std::string& fileName) {
    // Reset first, so that bytesRead() gives 0 and not an older count after an early return.
    m_bytesRead = 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[CHECKSUM_BLOCK_BYTES]);
    if (!buffer) {
        if (OnMemAllocError) {
            OnMemAllocError(*this);
        }
        return ErrorResult;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        if (OnFileOpenError) {
            OnFileOpenError(*this);
        }
        return ErrorResult;
    }
    std::uint32_t reg = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.get(), 1, CHECKSUM_BLOCK_BYTES, file.get());
        if (got == 0) {
            break; // end of file or a read error
        }
        m_bytesRead += got;
        if (OnFileBytesRead) {
            OnFileBytesRead(*this, m_bytesRead);
        }
        reg = crcUpdate(reg, std::string_view(buffer.get(), got));
        if (Background && letEventsRun) {
            letEventsRun();
        }
    }
    return crcText(reg);
}

} // namespace snapwell

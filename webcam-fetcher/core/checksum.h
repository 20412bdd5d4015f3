#pragma once
// The checksum the duplicate check compares: a CRC-32 with the IEEE 802.3 table whose register
// starts at 0 instead of all ones, complemented at the end and written as 8 upper-case hexadecimal
// digits ("abc" gives 359A672F, an empty file FFFFFFFF). The camera book stores checksums of this
// form, so the start value is part of the file format.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace snapwell {

// Bytes read from the file at a time.
constexpr std::size_t CHECKSUM_BLOCK_BYTES = 16384;

// Feeds bytes into a running register (start with 0).
std::uint32_t crcUpdate(std::uint32_t reg, std::string_view bytes);
// The text of a finished register: its complement in 8 upper-case hexadecimal digits.
std::string crcText(std::uint32_t reg);

class TChecksum final {
public:
    // FileChecksum of a file, or ErrorResult when it cannot be read.
    std::string FileChecksum(const std::string& fileName);

    std::string ErrorResult = "********";
    // Let pending events run between blocks (through letEventsRun, which the owner sets).
    bool Background = false;
    std::function<void()> letEventsRun;

    std::function<void(TChecksum& sender)> OnMemAllocError;
    std::function<void(TChecksum& sender)> OnFileOpenError;
    std::function<void(TChecksum& sender, std::uint64_t bytesRead)> OnFileBytesRead;

    // Bytes read by the last FileChecksum.
    std::uint64_t bytesRead() const { return m_bytesRead; }

private:
    std::uint64_t m_bytesRead = 0;
};

} // namespace snapwell

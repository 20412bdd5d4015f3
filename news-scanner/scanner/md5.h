#pragma once
// MD5 digests exactly as RFC 1321 defines them, for the duplicate check of decoded pictures.

#include "platform/core/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace scanner {

using Digest = std::array<std::uint8_t, 16>;

class CMD5 final {
public:
    CMD5() { Init(); }
    void Init();
    void Update(const void* bytes, std::size_t length);
    void Final(Digest& digest);

private:
    void transform(const std::uint8_t block[64]);

    std::uint32_t m_state[4];
    std::uint64_t m_bits = 0;
    std::uint8_t m_buffer[64];
};

// The digest of an open file from its current position to its end, read in 1024-byte blocks.
platform::Result<Digest> DigestOpenFile(std::FILE* file);
platform::Result<Digest> DigestFileByName(const std::string& path);
Digest DigestBuffer(const void* bytes, std::size_t length);

} // namespace scanner

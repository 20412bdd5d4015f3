/*
 * Computes MD5 digests of byte streams, files and memory blocks. Update collects input, however it
 * is split, in a 64-byte buffer and runs transform whenever the buffer is full; Final feeds the
 * padding and the bit count through the same path and then writes out the state. m_state and
 * m_bits carry the message from call to call, and Final ends with Init, so an object can go on to
 * a new message. The free functions wrap one CMD5 per digest, and the two that read files return a
 * Result because reading can fail.
 */
#include "news-scanner/scanner/md5.h"

#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scanner {

namespace {

// RFC 1321 section 3.4: per-round shift amounts and the sine table.
constexpr std::uint32_t SHIFTS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, since a shift by 32 is undefined for a 32-bit value; SHIFTS stays between 4
// and 23.
std::uint32_t rotl(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

} // namespace

// m_buffer needs no clearing: m_bits tells how full it is, and old bytes are overwritten before
// transform reads them.
void CMD5::Init() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bits = 0;
}

void CMD5::transform(const std::uint8_t block[64]) {
    std::uint32_t x[16];
    // Words are built by shifts, so the host's byte order does not matter: bytes 01 02 03 04 give
    // 0x04030201.
    for (int i = 0; i < 16; ++i) {
        x[i] = block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) |
               (std::uint32_t{block[4 * i + 3]} << 24);
    }
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The new value needs the old a, b, c and d, so it is computed before they change places.
        const std::uint32_t next = b + rotl(a + f + SINES[i] + x[g], SHIFTS[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5::Update(const void* bytes, std::size_t length) {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    // The fill level follows from the bit count: 808 bits are 101 bytes, which leaves 37 in the
    // buffer.
    std::size_t used = static_cast<std::size_t>((m_bits / 8) % 64);
    m_bits += static_cast<std::uint64_t>(length) * 8;
    while (length > 0) {
        // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 start the
        // next one.
        const std::size_t take = std::min<std::size_t>(64 - used, length);
        std::memcpy(m_buffer + used, in, take);
        used += take;
        in += take;
        length -= take;
        if (used == 64) {
            transform(m_buffer);
            used = 0;
        }
    }
}

void CMD5::Final(Digest& digest) {
    // Taken before padding, because Update counts the padding bytes in m_bits too.
    const std::uint64_t bits = m_bits;
    const std::uint8_t pad = 0x80;
    Update(&pad, 1);
    const std::uint8_t zero = 0;
    // Stops with eight bytes left for the length. After a 60-byte message and its 0x80, three
    // zeros complete that block and 56 more begin another.
    while ((m_bits / 8) % 64 != 56) {
        Update(&zero, 1);
    }
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // These eight bytes fill the block, so the last transform has run before the state is read
    // below.
    Update(length, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (8 * j));
        }
    }
    Init();
}

// The caller keeps ownership of the file, which stays open here on success and on failure.
platform::Result<Digest> DigestOpenFile(std::FILE* file) {
    CMD5 md5;
    std::uint8_t block[1024];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, file);
        if (n > 0) {
            md5.Update(block, n);
        }
        // A short count means end of file or an error, and ferror tells them apart. A file of
        // exactly 1024 bytes takes a second read that returns 0.
        if (n < sizeof block) {
            if (std::ferror(file)) {
                return platform::files::errnoError(errno, "cannot read a picture for its digest",
                                                   platform::files::ERROR_READ_FAULT_CODE);
            }
            break;
        }
    }
    Digest digest;
    md5.Final(digest);
    return digest;
}

platform::Result<Digest> DigestFileByName(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return platform::files::errnoError(errno, "cannot open " + path, platform::files::ERROR_FILE_NOT_FOUND_CODE);
    }
    auto result = DigestOpenFile(file);
    std::fclose(file);
    return result;
}

Digest DigestBuffer(const void* bytes, std::size_t length) {
    CMD5 md5;
    md5.Update(bytes, length);
    Digest digest;
    md5.Final(digest);
    return digest;
}

} // namespace scanner

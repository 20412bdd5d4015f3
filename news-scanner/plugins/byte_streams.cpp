/*
 * Reads and writes flat byte blocks made of raw bytes, NUL-terminated strings, string lists and
 * length-prefixed blocks. MemReader tests a length against the bytes left before it moves its
 * cursor, and strings and lists come back as malloc'd copies. GrowBuffer sends every kind of write
 * through Append, the one place where the buffer grows. Both sides measure string lists with
 * StringListSize, so they agree on where a list ends.
 */
#include "news-scanner/plugins/byte_streams.h"

#include "news-scanner/plugins/item_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pixhaul {

// Null is stored as an empty string. When malloc fails nothing is added, so the count stays as it
// was.
void StringList::AddCopy(const char* text) {
    const char* source = text ? text : "";
    std::size_t length = std::strlen(source) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy) {
        std::memcpy(copy, source, length);
        Add(copy);
    }
}

int MemReader::Read(void* destination, std::uint32_t n) {
    if (Remaining() < n) {
        return 0;
    }
    if (n) {
        std::memcpy(destination, m_cursor, n);
    }
    m_cursor += n;
    return 1;
}

int MemReader::Skip(std::uint32_t n) {
    if (Remaining() < n) {
        return 0;
    }
    m_cursor += n;
    return 1;
}

// The caller must already have checked length against Remaining; no test is made here.
char* MemReader::TakeCopy(std::size_t length) {
    if (length == 0) {
        return nullptr;
    }
    auto* copy = static_cast<char*>(std::malloc(length));
    if (!copy) {
        return nullptr;
    }
    std::memcpy(copy, m_cursor, length);
    m_cursor += length;
    return copy;
}

char* MemReader::ReadString() {
    const void* nul = std::memchr(m_cursor, 0, Remaining());
    return nul ? TakeCopy(static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - m_cursor) + 1) : nullptr;
}

char* MemReader::ReadStringList() {
    // An unterminated list measures 0, which TakeCopy turns into null without moving the cursor.
    return TakeCopy(StringListSize(reinterpret_cast<const char*>(m_cursor), Remaining()));
}

std::uint16_t MemReader::PeekU16() const {
    if (Remaining() < 2) {
        return 0;
    }
    return static_cast<std::uint16_t>(m_cursor[0] | (m_cursor[1] << 8));
}

int MemReader::ReadBlock(void* destination, std::uint32_t maxLength) {
    if (Remaining() < 2) {
        return 0;
    }
    std::uint16_t length = PeekU16();
    m_cursor += 2;
    if (Remaining() < length) {
        return 0;
    }
    std::uint32_t taken = std::min<std::uint32_t>(length, maxLength);
    if (taken) {
        std::memcpy(destination, m_cursor, taken);
    }
    // With L = 10 and maxLength = 4, four bytes are copied and the cursor still moves by 10, so
    // the next block starts in the right place.
    return Skip(length);
}

GrowBuffer::GrowBuffer(std::uint32_t initialSize) {
    m_allocated = initialSize ? initialSize : 1;
    m_begin = static_cast<std::uint8_t*>(std::malloc(m_allocated));
    if (!m_begin) {
        m_allocated = 0;
    }
    m_cur = m_begin;
}

GrowBuffer::~GrowBuffer() { std::free(m_begin); }

// The source must not point into this buffer, because growing frees the old block before the new
// bytes are copied.
int GrowBuffer::Append(const void* source, std::uint32_t n) {
    std::uint32_t written = Size();
    if (m_allocated - written < n) {
        // Growth at least doubles: with 8 allocated, 6 used and 5 to add, the choice is between 16
        // and 13. The sum is made in 64 bits so that it cannot wrap before the limit test.
        std::uint64_t wanted = std::max<std::uint64_t>(2ull * m_allocated, std::uint64_t{m_allocated} + n);
        if (wanted > UINT32_MAX) {
            return 0;
        }
        auto* grown = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(wanted)));
        if (!grown) {
            return 0;
        }
        if (m_begin) {
            std::memcpy(grown, m_begin, m_allocated);
        }
        std::free(m_begin);
        m_begin = grown;
        m_cur = grown + written;
        m_allocated = static_cast<std::uint32_t>(wanted);
    }
    if (n) {
        std::memcpy(m_cur, source, n);
    }
    m_cur += n;
    return 1;
}

int GrowBuffer::AppendString(const char* text) {
    const char* source = text ? text : "";
    return Append(source, static_cast<std::uint32_t>(std::strlen(source) + 1));
}

int GrowBuffer::AppendStringList(const char* list) {
    static const char empty[1] = {0};
    const char* source = list ? list : empty;
    // No limit applies here, so the caller's list must really end with an empty string.
    std::size_t length = StringListSize(source, SIZE_MAX);
    return Append(source, static_cast<std::uint32_t>(length));
}

int GrowBuffer::AppendBlock(const void* data, std::uint16_t n) {
    std::uint8_t length[2] = {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
    return Append(length, 2) && Append(data, n);
}

// For "ab", "c" and the closing NUL, i goes 0, 3, 5 and the result is 6; with a limit of 5 the end
// is not reached and the result is 0.
std::size_t StringListSize(const char* list, std::size_t limit) {
    // The list ends at the first NUL that starts an empty string.
    std::size_t i = 0;
    while (i < limit) {
        if (list[i] == 0) {
            return i + 1; // an empty string: the list's end
        }
        const void* nul = std::memchr(list + i, 0, limit - i);
        if (!nul) {
            return 0;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(nul) - list) + 1;
    }
    return 0;
}

} // namespace pixhaul

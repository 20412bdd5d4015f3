#pragma once
// MemReader and GrowBuffer: reading and writing the length-prefixed blocks of the plug-in
// information cache. A block is a little-endian u16 length L followed by L bytes.

#include <cstddef>
#include <cstdint>

namespace pixhaul {

// A read cursor over bytes it does not own. Every length test against the rest is unsigned, so a
// length from outside can never move the cursor past the end.
class MemReader final {
public:
    MemReader(const void* begin, std::uint32_t size)
        : m_begin(static_cast<const std::uint8_t*>(begin)), m_size(size), m_cursor(m_begin) {}

    std::uint32_t Remaining() const { return static_cast<std::uint32_t>(m_begin + m_size - m_cursor); }

    // Copies n bytes and advances: 1; 0 and nothing consumed when fewer remain.
    int Read(void* destination, std::uint32_t n);
    int Skip(std::uint32_t n);
    // A malloc'd copy of the NUL-terminated string at the cursor; null (cursor unchanged) when no
    // NUL lies among the remaining bytes.
    char* ReadString();
    // A malloc'd copy of a list of strings ended by an empty one (a single NUL for an empty list).
    char* ReadStringList();
    // Reads a block: its length L, then min(L, maxLength) bytes into destination, skipping the rest.
    // 0 when the length is missing or fewer than L bytes follow (the length stays consumed).
    int ReadBlock(void* destination, std::uint32_t maxLength);
    // The next u16 without consuming it; 0 when two bytes are not there.
    std::uint16_t PeekU16() const;

private:
    // A malloc'd copy of the next length bytes (0: none), the cursor moved behind them.
    char* TakeCopy(std::size_t length);

    const std::uint8_t* m_begin;
    std::uint32_t m_size;
    const std::uint8_t* m_cursor;
};

// An owned, growable write buffer.
class GrowBuffer final {
public:
    explicit GrowBuffer(std::uint32_t initialSize);
    ~GrowBuffer();
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    // 1, or 0 when the buffer could not grow (nothing changes then).
    int Append(const void* source, std::uint32_t n);
    int AppendString(const char* text);
    int AppendStringList(const char* list);
    int AppendBlock(const void* data, std::uint16_t n);

    const std::uint8_t* Data() const { return m_begin; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_cur - m_begin); }
    std::uint32_t Allocated() const { return m_allocated; }

private:
    std::uint8_t* m_begin = nullptr;
    std::uint8_t* m_cur = nullptr;
    std::uint32_t m_allocated = 0;
};

// The length of a string list through its final NUL (1 for an empty list), reading at most
// `limit` bytes; 0 when the end is not within them.
std::size_t StringListSize(const char* list, std::size_t limit);

} // namespace pixhaul

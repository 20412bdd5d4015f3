#pragma once
// Whether a decoded picture fits in memory: the one rule the host and the standard module share
// (header only, so that a module needs nothing but this file). A decoded picture exists about
// three times at once (the module's frame, the packed bitmap handed to the host and the host's own
// bitmap), so it must fit a third of the smallest of the memory the machine has free and the room
// the process's address-space and data limits leave.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pixhaul {

// How many copies of a decoded picture exist at once.
inline constexpr std::uint64_t PICTURE_COPIES = 3;

namespace picture_memory_detail {

// A "Name: N kB" line of a /proc file in bytes; 0 when it is missing.
inline std::uint64_t ProcKilobytes(const char* file, const char* name) {
    std::FILE* f = std::fopen(file, "re");
    if (f == nullptr) {
        return 0;
    }
    char line[256];
    std::uint64_t value = 0;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            unsigned long long kb = 0;
            if (std::sscanf(line + length + 1, "%llu", &kb) == 1 && kb < UINT64_MAX / 1024) {
                value = kb * 1024;
            }
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Room left under a resource limit for a process that uses `used` bytes of it.
inline std::uint64_t RoomUnder(int resource, std::uint64_t used) {
    rlimit limit {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

} // namespace picture_memory_detail

// Bytes of memory the machine has free for new allocations (MemAvailable); 0 when unknown.
inline std::uint64_t AvailableMemory() {
    return picture_memory_detail::ProcKilobytes("/proc/meminfo", "MemAvailable");
}

// Bytes of a picture of this size at this depth (rows padded to 4 bytes); UINT64_MAX for a negative
// side or a product past 64 bits.
inline std::uint64_t PictureBytes(std::int64_t width, std::int64_t height, int bitsPerPixel) {
    if (width < 0 || height < 0 || bitsPerPixel <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return UINT64_MAX;
    }
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4;
    if (height != 0 && row > UINT64_MAX / static_cast<std::uint64_t>(height)) {
        return UINT64_MAX;
    }
    return row * static_cast<std::uint64_t>(height);
}

// The largest decoded picture that fits, with its copies, in `available` bytes (0: no figure, the
// process's limits and the allocation itself decide) and the room the process's limits leave.
inline std::uint64_t PictureMemoryRoom(std::uint64_t available) {
    using namespace picture_memory_detail;
    std::uint64_t room = available != 0 ? available : UINT64_MAX;
    room = std::min(room, RoomUnder(RLIMIT_AS, ProcKilobytes("/proc/self/status", "VmSize")));
    room = std::min(room, RoomUnder(RLIMIT_DATA, ProcKilobytes("/proc/self/status", "VmData")));
    return room / PICTURE_COPIES;
}

inline bool PictureFitsMemory(std::uint64_t bytes, std::uint64_t available) {
    return bytes <= PictureMemoryRoom(available);
}

inline bool PictureFitsMemory(std::uint64_t bytes) { return PictureFitsMemory(bytes, AvailableMemory()); }

} // namespace pixhaul

#include "platform/core/memory.h"

#include <malloc.h>

namespace platform {

namespace {
constexpr int LARGE_BUFFER_LIMIT = 64 * 1024 * 1024;
}

void keepLargeBuffersInHeap() {
    // Setting either threshold turns off the C library's sliding adjustment of both.
    (void)mallopt(M_MMAP_THRESHOLD, LARGE_BUFFER_LIMIT);
    (void)mallopt(M_TRIM_THRESHOLD, 2 * LARGE_BUFFER_LIMIT);
}

void returnFreeMemory() { (void)malloc_trim(0); }

} // namespace platform

#pragma once
// Allocation tuning for programs that handle many large buffers (whole mail messages).

namespace platform {

// By default the C library maps every allocation over 128 KiB freshly from the kernel and
// unmaps it when freed, so each large message pays for zeroed pages again. Servers call this
// once at start so that such buffers come from, and return to, the process's own heap.
void keepLargeBuffersInHeap();

} // namespace platform

#pragma once
// Allocation tuning for programs that handle many large buffers (whole mail messages).

namespace platform {

// By default the C library maps every allocation over 128 KiB freshly from the kernel and
// unmaps it when freed, so each large message pays for zeroed pages again. Servers call this
// once at start so that such buffers come from, and return to, the process's own heap.
void keepLargeBuffersInHeap();

// Gives the heap's free pages back to the system: for the end of a burst of large buffers, which
// the heap otherwise keeps (with the setting above, up to twice LARGE_BUFFER_LIMIT at its top and
// every free page below it). Takes a few milliseconds on a large heap.
void returnFreeMemory();

} // namespace platform

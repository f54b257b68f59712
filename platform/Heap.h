#pragma once
// The C allocator's heap: how much of it is in use, and giving freed memory back.
// Both may be called from any thread.

#include <cstdint>

namespace platform {

// Bytes the allocator has handed out and not yet got back (every arena, large blocks
// included).
uint64_t HeapBytesInUse();

// Returns free memory of every arena to the system (glibc's malloc_trim). It walks the
// whole heap: call it after a large release, not per allocation.
void TrimHeap();

}  // namespace platform

#include "platform/Heap.h"

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NF_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NF_SANITIZER_ALLOCATOR 1
#endif

#ifdef NF_SANITIZER_ALLOCATOR
// The sanitizers' allocator statistics (sanitizer/allocator_interface.h, which not every
// compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace platform {

uint64_t HeapBytesInUse() {
#ifdef NF_SANITIZER_ALLOCATOR
  // A sanitizer replaces the allocator; glibc's figures would describe an unused heap.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
#endif
}

void TrimHeap() { malloc_trim(0); }

}  // namespace platform

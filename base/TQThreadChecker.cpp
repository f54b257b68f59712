#include "base/TQThreadChecker.h"

#include "platform/Thread.h"

TQThreadChecker::TQThreadChecker() : thread_(platform::GetCurrentThreadId()) {}

bool TQThreadChecker::CalledOnValidThread() const {
  const uint32_t self = platform::GetCurrentThreadId();
  uint32_t bound = 0;
  // A detached checker binds to the first caller; a race between two first callers
  // binds one of them and fails the other.
  if (thread_.compare_exchange_strong(bound, self, std::memory_order_relaxed)) return true;
  return bound == self;
}

void TQThreadChecker::DetachFromThread() { thread_.store(0, std::memory_order_relaxed); }

#include "platform/Thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Interrupted.h"

namespace platform {

uint32_t GetCurrentThreadId() {
  // The kernel id is cached per thread: it never changes and gettid is a syscall.
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  // An interrupted sleep goes on for the time that was left.
  RetryInterrupted([&] {
    const int rc = ::nanosleep(&req, &rem);
    req = rem;
    return rc;
  });
}

int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(MonotonicNs() / 1000000LL); }

int64_t WallClockMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000LL + ts.tv_nsec / 1000000L;
}

}  // namespace platform

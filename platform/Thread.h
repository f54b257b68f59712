#pragma once
// Threads, time and process identity.
// Every function here may be called from any thread.

#include <cstdint>

namespace platform {

// The calling thread's kernel id (gettid). Never 0.
uint32_t GetCurrentThreadId();

// The process id.
uint32_t GetCurrentProcessId();

// Blocks the calling thread for at least `ms` milliseconds; 0 yields.
void Sleep(uint32_t ms);

// Monotonic milliseconds, truncated to 32 bits: wraps about every 49.7 days, so
// compare ticks by unsigned difference, never by `<`.
uint32_t GetTickCount();

// Wall clock: milliseconds since 1970-01-01 00:00:00 UTC.
int64_t WallClockMs();

// Monotonic nanoseconds, for measurements.
int64_t MonotonicNs();

}  // namespace platform

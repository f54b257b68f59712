#pragma once
// Bounded waiting for tests that wait on another thread: a missed wake-up fails the
// whole program at once instead of hanging it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testwait {

inline constexpr std::chrono::milliseconds kDeadline{10000};

// Polls `ready` until it holds; aborts the test program with `what` once the deadline
// has passed (a thread that never wakes cannot be joined, so failing fast is the only
// way not to hang).
template <class Pred>
void WaitOrDie(Pred ready, const char* what, std::chrono::milliseconds limit = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "deadline passed waiting for: %s\n", what);
      std::fflush(stderr);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Polls `ready` every millisecond; false once `limit` has passed without it.
template <class Pred>
bool WaitFor(Pred ready, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Gives another thread a chance to do what it must not do yet.
inline void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace testwait

#pragma once
// Pumping the calling thread's message queue until a condition holds, with a deadline,
// for tests whose work arrives as queued messages.

#include <chrono>

#include "platform/MessageQueue.h"
#include "tests/Deadline.h"

namespace testwait {

// Pumps until `done` holds; false once `limit` has passed without it.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::WaitMessage(10);
    platform::PumpAll();
  }
  return true;
}

}  // namespace testwait

#include "base/TQAtomLocker.h"

#include "platform/Thread.h"

TQAtomLocker::~TQAtomLocker() { flag_.store(0, std::memory_order_relaxed); }

void TQAtomLocker::Init() { flag_.store(0, std::memory_order_release); }

void TQAtomLocker::Uninit() { flag_.store(0, std::memory_order_release); }

bool TQAtomLocker::TryLock() { return flag_.exchange(1, std::memory_order_acquire) == 0; }

bool TQAtomLocker::Lock() {
  while (flag_.exchange(1, std::memory_order_acquire) == 1) platform::Sleep(1);
  return true;
}

// Only the holder may unlock, so the word cannot change between the check and the
// store; a plain release store keeps the free path at one atomic instruction (the
// exchange in Lock).
bool TQAtomLocker::Unlock() {
  if (flag_.load(std::memory_order_relaxed) == 0) return false;
  flag_.store(0, std::memory_order_release);
  return true;
}

TQAtomLockerV::~TQAtomLockerV() { owner_.store(0, std::memory_order_relaxed); }

void TQAtomLockerV::Init() {
  flag_.store(0, std::memory_order_relaxed);
  owner_.store(0, std::memory_order_release);
}

void TQAtomLockerV::Uninit() { Init(); }

bool TQAtomLockerV::TryAcquire(uint32_t self) {
  uint32_t expected = 0;
  if (!owner_.compare_exchange_strong(expected, self, std::memory_order_acquire,
                                      std::memory_order_relaxed) &&
      expected != self)
    return false;
  // Only the owner writes the depth; the owner handover orders it between owners.
  flag_.store(flag_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

bool TQAtomLockerV::TryLock() { return TryAcquire(platform::GetCurrentThreadId()); }

bool TQAtomLockerV::Lock() {
  const uint32_t self = platform::GetCurrentThreadId();
  while (!TryAcquire(self)) platform::Sleep(1);
  return true;
}

bool TQAtomLockerV::Unlock() {
  const int32_t depth = flag_.load(std::memory_order_relaxed);
  if (depth > 0) {
    flag_.store(depth - 1, std::memory_order_relaxed);
    if (depth - 1 == 0) owner_.store(0, std::memory_order_release);
  }
  return true;
}

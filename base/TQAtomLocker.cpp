#include "base/TQAtomLocker.h"

#include "base/Check.h"
#include "platform/Thread.h"

namespace {
// The plain locker's owner, for the held-lock check only: `holding` names the caller,
// otherwise the lock is being given back.
inline void NoteOwner([[maybe_unused]] std::atomic<uint32_t>& owner, [[maybe_unused]] bool holding) {
#if NF_CHECKS_ON
  owner.store(holding ? platform::GetCurrentThreadId() : 0, std::memory_order_relaxed);
#endif
}
}  // namespace

TQAtomLocker::~TQAtomLocker() { flag_.store(0, std::memory_order_relaxed); }

void TQAtomLocker::Init() {
  owner_.store(0, std::memory_order_relaxed);
  flag_.store(0, std::memory_order_release);
}

void TQAtomLocker::Uninit() { TQAtomLocker::Init(); }

bool TQAtomLocker::TryLock() {
  if (flag_.exchange(1, std::memory_order_acquire) != 0) return false;
  NoteOwner(owner_, true);
  return true;
}

bool TQAtomLocker::Lock() {
  while (flag_.exchange(1, std::memory_order_acquire) == 1) platform::Sleep(1);
  NoteOwner(owner_, true);
  return true;
}

// Only the holder may unlock, so the word cannot change between the check and the
// store; a plain release store keeps the free path at one atomic instruction (the
// exchange in Lock).
bool TQAtomLocker::Unlock() {
  if (flag_.load(std::memory_order_relaxed) == 0) return false;
  NoteOwner(owner_, false);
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
  if (!owner_.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed) &&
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

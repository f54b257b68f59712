#pragma once
// TQAtomLocker: a spin lock on one atomic word (0 free, 1 held).
// TQAtomLockerV: the reentrant variant; it records the owning thread and a depth.
//
// Threads: any thread may use either locker. A waiting Lock retries every 1 ms
// (Sleep(1)) with no upper bound and no back-off; there is no fairness order among
// waiters. Taking a free lock costs one atomic instruction and never allocates.
//
// TQAtomLocker is NOT reentrant: a holder that calls Lock again waits forever, so
// never nest it. TQAtomLockerV is reentrant for its owner, which needs one Unlock per
// successful Lock/TryLock; its Unlock does not check the caller, only the owner may
// call it.
//
// Owner() names the holding thread, so that code which needs a lock held can check it
// (NF_CHECK_LOCK_HELD, base/Check.h). TQAtomLockerV always knows its owner; the plain
// TQAtomLocker records it only where checks are on, keeping its free path at one
// atomic instruction in a Release build (there Owner() answers 0).

#include <atomic>
#include <cstdint>

#include "base/TQLockerBase.h"

class TQAtomLocker : public TQLockerBase {
 public:
  constexpr TQAtomLocker() = default;
  ~TQAtomLocker() override;

  // Both set the lock free.
  void Init() override;
  void Uninit() override;
  // True when the lock was free and is now held by the caller.
  bool TryLock() override;
  // Spins with Sleep(1) between tries until the lock is taken; returns true.
  bool Lock() override;
  // Sets the lock free; false when it was not held. Only the holder may call it.
  bool Unlock() override;

  bool IsHeld() const { return flag_.load(std::memory_order_relaxed) != 0; }
  // Thread id of the holder, 0 when free (see above for the plain locker).
  uint32_t Owner() const { return owner_.load(std::memory_order_relaxed); }

 protected:
  // The lock word. TQAtomLockerV reuses it as its depth, changed by the owner only.
  std::atomic<int32_t> flag_{0};
  std::atomic<uint32_t> owner_{0};
};

class TQAtomLockerV : public TQAtomLocker {
 public:
  constexpr TQAtomLockerV() = default;
  ~TQAtomLockerV() override;

  // Both set depth and owner to 0.
  void Init() override;
  void Uninit() override;
  // Takes the lock when it is free or already the caller's (depth + 1).
  bool TryLock() override;
  // As TryLock, retried with Sleep(1) until it succeeds; returns true.
  bool Lock() override;
  // depth - 1; the lock becomes free at depth 0. On a free lock nothing changes.
  // Always true.
  bool Unlock() override;

  int32_t Depth() const { return flag_.load(std::memory_order_relaxed); }

 private:
  bool TryAcquire(uint32_t self);
};

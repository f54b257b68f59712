#pragma once
// TQThreadChecker: remembers the thread that made it (or first asked after a detach),
// for objects whose methods must all run on one thread. Use it through
// NF_CHECK_CALLED_ON_VALID_THREAD(checker) at the top of such a method: where checks
// are on (base/Check.h) a call from any other thread aborts.
//
// Threads: CalledOnValidThread may be called on any thread; the first call after
// DetachFromThread binds the checker to its caller.

#include <atomic>
#include <cstdint>

#include "base/Check.h"

class TQThreadChecker {
 public:
  TQThreadChecker();

  // True on the bound thread (which the first call after a detach becomes).
  bool CalledOnValidThread() const;
  // Lets the next CalledOnValidThread bind the checker to its caller, for an object
  // made on one thread and handed to another before use.
  void DetachFromThread();
  // The bound thread, 0 while detached.
  uint32_t BoundThread() const { return thread_.load(std::memory_order_relaxed); }

 private:
  mutable std::atomic<uint32_t> thread_;
};

#define NF_CHECK_CALLED_ON_VALID_THREAD(checker) \
  NF_CHECK((checker).CalledOnValidThread(), "called on a thread other than the owner's")

#pragma once
// TQSharedInstanceT: the on-demand shared instance of a process-wide object that is
// made on first use. Declare one as a namespace-scope or static `constinit` object;
// it needs no dynamic initialisation, so it is usable from any static initialiser.
//
// Threads: Get may be called from any thread. The first caller makes the object under
// the instance's TQAtomLocker; later callers read the published pointer without
// locking. Exactly one object is made. Ownership: the object is never destroyed by
// this class; `make` decides (for example by registering its destruction at exit),
// and Reset lets that cleanup clear the pointer.

#include <atomic>

#include "base/TQAtomLocker.h"
#include "base/TQAutoLocker.h"

template <class T>
class TQSharedInstanceT {
 public:
  constexpr TQSharedInstanceT() = default;
  TQSharedInstanceT(const TQSharedInstanceT&) = delete;
  TQSharedInstanceT& operator=(const TQSharedInstanceT&) = delete;

  // The instance, made with `make()` (returning T*) by the first caller. When `make`
  // returns null or throws (the exception reaches the caller), the next caller tries
  // again; the locker is given back on every path.
  template <class Make>
  T* Get(Make&& make) {
    if (T* p = instance_.load(std::memory_order_acquire)) return p;
    TQAutoLockerT<TQAtomLocker> hold(&locker_);
    T* p = instance_.load(std::memory_order_relaxed);
    if (p == nullptr) {
      p = make();
      instance_.store(p, std::memory_order_release);
    }
    return p;
  }

  // The instance if it has been made, else null; never makes it.
  T* Peek() const { return instance_.load(std::memory_order_acquire); }

  // Forgets the instance and returns it (the caller disposes of it). For exit-time
  // cleanup, when no other thread uses the instance any more.
  T* Reset() { return instance_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  std::atomic<T*> instance_{nullptr};
  TQAtomLocker locker_;
};

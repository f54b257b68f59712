#pragma once
// TQAutoLockerT: a scoped holder that drives any TQLockerBase.
//
// Threads: a holder lives on the stack of one thread and is used by that thread only.
// Ownership: the locker is not owned and may be null (then every operation answers
// true and does nothing). The holder takes the locker at most once: Lock or TryLock
// while holding does nothing, Unlock gives it back once, and the destructor unlocks
// only while still holding.
//
// Virtual operations in slot order: destructor, TryLock, Lock, Unlock.

#include "base/TQLockerBase.h"

template <class L = TQLockerBase>
class TQAutoLockerT {
 public:
  explicit TQAutoLockerT(L* locker) : locker_(locker) {
    if (locker_ != nullptr) {
      locker_->Lock();
      held_ = locker_;
    }
  }
  TQAutoLockerT(const TQAutoLockerT&) = delete;
  TQAutoLockerT& operator=(const TQAutoLockerT&) = delete;

  virtual ~TQAutoLockerT() {
    if (locker_ != nullptr && held_ != nullptr) locker_->Unlock();
  }

  // True when holding afterwards (or there is no locker).
  virtual bool TryLock() {
    if (locker_ == nullptr || held_ == locker_) return true;
    if (locker_->TryLock()) {
      held_ = locker_;
      return true;
    }
    held_ = nullptr;
    return false;
  }

  virtual bool Lock() {
    if (locker_ != nullptr && held_ != locker_) {
      locker_->Lock();
      held_ = locker_;
    }
    return true;
  }

  virtual bool Unlock() {
    if (locker_ != nullptr) {
      if (held_ == locker_) locker_->Unlock();
      held_ = nullptr;
    }
    return true;
  }

  bool IsHolding() const { return held_ != nullptr; }

 private:
  L* locker_;
  L* held_ = nullptr;
};

using TQAutoLocker = TQAutoLockerT<TQLockerBase>;

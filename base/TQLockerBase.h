#pragma once
// TQLockerBase: the lock interface every locker of the library implements.
//
// Virtual operations in slot order: destructor, Init, Uninit, TryLock, Lock, Unlock.
// Lock always returns true (it waits as long as needed). What a failed Unlock means
// depends on the implementation. Thread rules are stated by each implementation.

class TQLockerBase {
 public:
  constexpr TQLockerBase() = default;
  TQLockerBase(const TQLockerBase&) = delete;
  TQLockerBase& operator=(const TQLockerBase&) = delete;
  virtual ~TQLockerBase() = default;

  // Prepares the lock; Uninit releases what Init made. Both may be repeated.
  virtual void Init() = 0;
  virtual void Uninit() = 0;
  // Takes the lock if that is possible at once.
  virtual bool TryLock() = 0;
  // Takes the lock, waiting as long as needed; returns true.
  virtual bool Lock() = 0;
  // Gives the lock back.
  virtual bool Unlock() = 0;
};

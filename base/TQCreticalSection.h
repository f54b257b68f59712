#pragma once
// TQCreticalSection: a recursive mutex behind the locker interface; the only locker
// of the family that blocks in the kernel instead of polling.
//
// Threads: any thread may use it; it is reentrant for its owner, which needs one
// Unlock per successful Lock/TryLock, and only the owner may Unlock.
// States: ready (a mutex exists) or empty (none: before Init, after Uninit, or when
// it could not be made). An empty section excludes nothing: TryLock, Lock and Unlock
// all answer true. Init and Uninit must not race with other use.

#include <mutex>

#include "base/TQLockerBase.h"

class TQCreticalSection : public TQLockerBase {
 public:
  // Performs Init at once.
  TQCreticalSection();
  // Performs Uninit.
  ~TQCreticalSection() override;

  // Makes the mutex when there is none; stays empty when memory runs out.
  void Init() override;
  // Destroys the mutex; the section becomes empty.
  void Uninit() override;
  bool TryLock() override;
  bool Lock() override;
  bool Unlock() override;

  bool IsReady() const { return section_ != nullptr; }

 private:
  std::recursive_mutex* section_ = nullptr;
};

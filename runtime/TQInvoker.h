#pragma once
// TQInvoker: a queue of TQInvokeInfo entries kept in order of due time (GetTickCount
// milliseconds); among equal due times, first queued runs first.
//
// Threads: Queue may be called from any thread. RunDue and RunOne run the entries on
// the calling thread, holding the queue's write lock while an entry runs, so an entry
// must not queue onto its own invoker (the lock is not reentrant).
// Ownership: the queue holds one reference to each entry; it releases it (Release(true))
// after the entry has run, or without running it when the invoker is destroyed.
// Due times are compared by wrapping difference, so the order holds across the wrap of
// the 32-bit tick count (for due times less than 2^31 ms apart).
//
// Virtual operations in slot order: Queue, RunDue, HasDue, RunOne.

#include <cstdint>

#include "base/TQCLoopList.h"
#include "base/TQReadWriteLocker.h"

class TQInvokeInfo;

class TQInvoker {
 public:
  TQInvoker() = default;
  TQInvoker(const TQInvoker&) = delete;
  TQInvoker& operator=(const TQInvoker&) = delete;
  // Releases every entry still queued without running it.
  ~TQInvoker();

  // Retains `info` and inserts it after the last entry whose due time is not later.
  // Null is ignored.
  virtual void Queue(TQInvokeInfo* info);
  // Runs the due entries, earliest first; false when none was due.
  virtual bool RunDue();
  // True when the earliest entry's due time has come.
  virtual bool HasDue();
  // Runs the earliest entry whether due or not; false when the queue is empty.
  virtual bool RunOne();

  // The due time of the earliest entry in *due; false when the queue is empty.
  bool EarliestDue(uint32_t* due);

 private:
  TQCLoopList<TQInvokeInfo*> queue_;
  TQReadWriteLocker gate_;
};

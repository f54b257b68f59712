#pragma once
// TQInvokeInfo: one piece of work queued on a TQInvoker; concrete kinds derive from it
// and implement Invoke.
//
// Ownership: reference-counted (TQObject). The invoker holds one reference from Queue
// until the entry has run or the invoker is destroyed; make entries heap-owned (or give
// them a delegate) so that the invoker's release disposes of them.
// Threads: Invoke runs on the thread that calls the invoker's RunDue or RunOne.

#include <cstdint>

#include "base/TQObject.h"

class TQInvokeInfo : public TQObject {
 public:
  // A GetTickCount value from which the invocation may run.
  uint32_t dueTime = 0;

  virtual void Invoke() = 0;
};

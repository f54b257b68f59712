#pragma once
// WakeEvent: a descriptor that one thread waits on (with PollRead, beside its sockets)
// and any thread makes readable to end that wait. Signals are not counted: any number
// of them before a Drain wakes the waiter once.
//
// Threads: Signal may be called from any thread; Fd and Drain belong to the waiter.
// The event lives as long as its owner; its descriptor is closed with it.

#include "platform/UniqueFd.h"

namespace platform {

class WakeEvent {
 public:
  WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // -1 when the descriptor could not be made; then Signal and Drain do nothing.
  int Fd() const { return fd_.Get(); }
  // Makes the descriptor readable (stays so until Drain).
  void Signal();
  // Makes it unreadable again; signals that follow wake the next wait.
  void Drain();

 private:
  UniqueFd fd_;
};

}  // namespace platform

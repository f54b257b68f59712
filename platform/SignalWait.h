#pragma once
// SignalWait: process signals read from a descriptor (signalfd), so that a program's one
// wait (PollRead) covers them beside its sockets and no handler runs at a random point.
//
// The constructor blocks the signals for the calling thread; construct it on the main
// thread before any other thread starts, so that every thread inherits the mask. The
// destructor closes the descriptor and restores the mask.

#include <initializer_list>

#include <signal.h>

#include "platform/UniqueFd.h"

namespace platform {

inline constexpr int kSigHup = SIGHUP;
inline constexpr int kSigInt = SIGINT;
inline constexpr int kSigTerm = SIGTERM;

class SignalWait {
 public:
  explicit SignalWait(std::initializer_list<int> signals);
  ~SignalWait();
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;

  // -1 when the descriptor could not be made.
  int Fd() const { return fd_.Get(); }
  // The next pending signal's number, or 0 when none is pending. Never blocks.
  int Take();

 private:
  UniqueFd fd_;
  sigset_t old_;
};

}  // namespace platform

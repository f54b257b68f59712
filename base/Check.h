#pragma once
// NF_CHECK: a rule the code relies on, checked at run time where NASFINDER_CHECKS is
// defined (every build but Release: the test builds always check). A broken rule
// prints the condition, its reason and the place to standard error and aborts at once,
// so that a wrong thread or a missing lock fails where it happens instead of as a
// corrupted list later. Without NASFINDER_CHECKS the condition is not evaluated.
//
// NF_CHECK_LOCK_HELD(locker): the calling thread holds `locker` (any locker with
// Owner(): TQAtomLocker, TQAtomLockerV).

#include "platform/Thread.h"

namespace nfcheck {
// Prints "check failed: <condition> (<reason>) at <file>:<line>" and aborts.
[[noreturn]] void Fail(const char* condition, const char* reason, const char* file, int line);
}  // namespace nfcheck

#if defined(NASFINDER_CHECKS)
#define NF_CHECKS_ON 1
#define NF_CHECK(condition, reason) \
  ((condition) ? static_cast<void>(0) : ::nfcheck::Fail(#condition, reason, __FILE__, __LINE__))
#else
#define NF_CHECKS_ON 0
#define NF_CHECK(condition, reason) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif

#define NF_CHECK_LOCK_HELD(locker) \
  NF_CHECK((locker).Owner() == ::platform::GetCurrentThreadId(), "the caller must hold the lock")

#pragma once
// RetryInterrupted: runs a system call again for as long as a signal interrupts it
// (-1 with EINTR), and returns its first other result. The platform layer restarts
// interrupted calls here and nowhere else; close is never passed through it (the
// descriptor is gone even when close reports EINTR).

#include <cerrno>

namespace platform {

template <class Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

}  // namespace platform

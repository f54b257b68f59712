/*
 * Blocks the given signals for the calling thread and reads them from a signalfd instead. The
 * destructor closes the descriptor before restoring the old mask, and Take reads one signal at a
 * time.
 */
#include "platform/SignalWait.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SignalWait::SignalWait(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
  fd_.Reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

SignalWait::~SignalWait() {
  fd_.Reset();
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int SignalWait::Take() {
  if (!fd_) return 0;
  signalfd_siginfo info;
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), &info, sizeof info);
    // A short read, or EAGAIN when nothing is pending, yields 0.
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace platform

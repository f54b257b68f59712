/*
 * Wraps a non-blocking eventfd: Signal adds one to its counter, which makes it readable, and Drain
 * reads the counter back to zero.
 */
#include "platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeEvent::Signal() {
  if (!fd_) return;
  const uint64_t one = 1;
  // A full counter (EAGAIN) is readable already.
  while (::write(fd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Drain() {
  if (!fd_) return;
  uint64_t value = 0;
  // One read takes the whole count, and a read of an empty counter fails with EAGAIN and is
  // ignored.
  while (::read(fd_.Get(), &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace platform

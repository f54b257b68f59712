#include "platform/UniqueFd.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

void UniqueFd::Reset(int fd) {
  const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
  if (old >= 0) {
    const int error = errno;
    ::close(old);
    errno = error;
  }
}

bool UniqueFd::Close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  // Never retried: the descriptor is released even when close reports EINTR, and its
  // number may already belong to another file.
  return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace platform

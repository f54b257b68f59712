#pragma once
// UniqueFd: the one owner of a descriptor. It closes the descriptor once, when it is
// destroyed, reset or closed, and never after handing it on (a move or Release); a
// descriptor number the system has meanwhile given to another file is never closed by a
// stale copy. Close says whether the close reported an error (a write that failed late).
//
// Threads: an owner belongs to one thread at a time, like the descriptor it holds.

#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` (-1 or any negative value: nothing).
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, still owned here; -1 when none is held.
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }

  // Hands the descriptor to the caller, who closes it from now on.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor, if any, without looking at the result, and takes `fd`.
  void Reset(int fd = -1);
  // Closes the held descriptor now: false, with the reason in errno, when the close
  // reported an error (the descriptor is gone all the same) or when none was held
  // (EBADF).
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace platform

#pragma once
// A heap-owned object without a locker that holds one reference when made and counts its
// destruction: the payload tests hand to notifications and watch being released once.

#include <atomic>

#include "base/TQObject.h"

namespace testpayload {

class CountedPayload : public TQObject {
 public:
  explicit CountedPayload(std::atomic<int>* destroyed) : destroyed_(destroyed) {
    SetLocker(nullptr);
    SetHeapOwned(true);
    Retain();
  }
  ~CountedPayload() override { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};

}  // namespace testpayload

/*
 * Builds a writer-preferring read/write lock from counters read and changed only under guard_,
 * polling every millisecond while waiting: writers announce themselves first, then wait for
 * readers to drain.
 */
#include "base/TQReadWriteLocker.h"

#include "platform/Thread.h"

TQReadWriteLocker::TQReadWriteLocker() : guard_(new TQCreticalSection) {}

TQReadWriteLocker::~TQReadWriteLocker() { delete guard_; }

void TQReadWriteLocker::ReadLock() {
  for (;;) {
    guard_->Lock();
    // Waits on any announced writer, not only an active one, so a queued writer holds off new
    // readers.
    if (writers_ == 0) break;
    guard_->Unlock();
    platform::Sleep(1);
  }
  ++readers_;
  guard_->Unlock();
}

void TQReadWriteLocker::ReadUnlock() {
  guard_->Lock();
  --readers_;
  guard_->Unlock();
}

void TQReadWriteLocker::WriteLock() {
  guard_->Lock();
  // Counted before waiting, so readers arriving meanwhile stay out.
  ++writers_;
  guard_->Unlock();
  for (;;) {
    guard_->Lock();
    if (readers_ == 0 && writerActive_ == 0) break;
    guard_->Unlock();
    platform::Sleep(1);
  }
  writerActive_ = 1;
  guard_->Unlock();
}

void TQReadWriteLocker::WriteUnlock() {
  guard_->Lock();
  --writers_;
  writerActive_ = 0;
  guard_->Unlock();
}

int32_t TQReadWriteLocker::Readers() const {
  guard_->Lock();
  const int32_t n = readers_;
  guard_->Unlock();
  return n;
}

int32_t TQReadWriteLocker::Writers() const {
  guard_->Lock();
  const int32_t n = writers_;
  guard_->Unlock();
  return n;
}

bool TQReadWriteLocker::WriterActive() const {
  guard_->Lock();
  const bool active = writerActive_ != 0;
  guard_->Unlock();
  return active;
}

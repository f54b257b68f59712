/*
 * Wraps a heap-made recursive mutex whose absence turns each lock call into a no-op that reports
 * success.
 */
#include "base/TQCreticalSection.h"

#include <new>

TQCreticalSection::TQCreticalSection() { Init(); }

TQCreticalSection::~TQCreticalSection() { Uninit(); }

void TQCreticalSection::Init() {
  if (section_ == nullptr) section_ = new (std::nothrow) std::recursive_mutex;
}

void TQCreticalSection::Uninit() {
  delete section_;
  section_ = nullptr;
}

// Empty, it answers true without excluding anyone; otherwise false while another thread holds the
// mutex.
bool TQCreticalSection::TryLock() { return section_ == nullptr || section_->try_lock(); }

bool TQCreticalSection::Lock() {
  if (section_ != nullptr) section_->lock();
  return true;
}

bool TQCreticalSection::Unlock() {
  if (section_ != nullptr) section_->unlock();
  return true;
}

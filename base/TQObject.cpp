/*
 * Implements reference counting under an optional locker, with a deferred count that raises the
 * level at which a plain Release disposes of the object. Counting methods lock, edit the 31 count
 * bits and unlock before any disposal work. Disposal runs on the thread whose Release reaches the
 * threshold: the delegate may keep the object, else a heap-owned one goes through its type functor
 * or delete.
 */
#include "base/TQObject.h"

#include "base/TQAtomLocker.h"
#include "platform/Debug.h"

bool TQObjectDelegate::OnObjectRelease(TQObject*) { return true; }

void TQObjectTypeFnBase::Destroy(void*) {}

TQObject::~TQObject() { ClearLocker(); }

void TQObject::ResetCounts() {
  SetCount(0);
  deferred_ = 0;
}

void TQObject::SetDelegate(TQObjectDelegate* delegate) {
  ResetCounts();
  delegate_ = delegate;
}

void TQObject::SetLocker(TQLockerBase* locker) {
  ClearLocker();
  if (locker != nullptr) {
    locker_ = locker;
  } else {
    locker_ = new TQAtomLocker;
    lockerOwned_ = true;
  }
}

void TQObject::ClearLocker() {
  if (lockerOwned_) delete locker_;
  locker_ = nullptr;
  lockerOwned_ = false;
}

TQObject* TQObject::Retain() {
  LockCounts();
  SetCount(Count() + 1);
  UnlockCounts();
  return this;
}

TQObject* TQObject::Release(bool all) {
  LockCounts();
  // With count 3 and deferred 1, a plain Release leaves 2 and the object lives; the next leaves 1,
  // meets the threshold 1 and disposes. With `all`, count 3 and deferred 1 fall to 2, then to 1,
  // and it lives.
  int32_t threshold;
  if (all) {
    SetCount(Count() - deferred_);
    deferred_ = 0;
    threshold = 0;
  } else {
    threshold = deferred_;
  }
  SetCount(Count() - 1);
  const int32_t count = Count();
  if (count > threshold) {
    UnlockCounts();
    return this;
  }
  SetCount(0);
  deferred_ = 0;
  UnlockCounts();
#ifndef NDEBUG
  // Released more often than retained: the object was already finished.
  if (count < threshold) platform::OutputDebugString(u"TQObject::Release: released more often than retained");
#endif

  if (delegate_ != nullptr && !delegate_->OnObjectRelease(this)) return nullptr;
  if (IsHeapOwned()) {
    // Clearing first frees an owned locker here, so the destructor's own ClearLocker finds nothing
    // left to free.
    ClearLocker();
    if (typeFn_ != nullptr && allocationContext_ != nullptr)
      typeFn_->Destroy(allocationContext_);
    else
      delete this;
  }
  return nullptr;
}

void TQObject::DeferReleaseUnlocked() {
  if (deferred_ < Count()) ++deferred_;
}

TQSmartPtr TQObject::GetSmartPtr() {
  LockCounts();
  // Deferring before the increment compares deferred with the old count: from count 1 and deferred
  // 0 it gives deferred 1 and count 2, and the smart pointer's Release(true) then brings both to
  // 0.
  DeferReleaseUnlocked();
  SetCount(Count() + 1);
  UnlockCounts();
  return TQSmartPtr(this);
}

TQObject* TQObject::DeferRelease() {
  LockCounts();
  DeferReleaseUnlocked();
  UnlockCounts();
  return this;
}

TQObject* TQObject::ApplyDeferred(bool discard) {
  LockCounts();
  if (!discard) {
    const int32_t count = Count() - deferred_;
    SetCount(count < 0 ? 0 : count);
  }
  deferred_ = 0;
  UnlockCounts();
  return this;
}

int32_t TQObject::RetainCount() const {
  LockCounts();
  const int32_t count = Count();
  UnlockCounts();
  return count;
}

int32_t TQObject::DeferredCount() const {
  LockCounts();
  const int32_t deferred = deferred_;
  UnlockCounts();
  return deferred;
}

uint32_t TQObject::CountWord() const {
  LockCounts();
  const uint32_t word = countWord_;
  UnlockCounts();
  return word;
}

void TQObject::SetHeapOwned(bool heapOwned) {
  if (heapOwned)
    flags_ |= kHeapOwned;
  else
    flags_ &= ~kHeapOwned;
}

void TQObject::SetAllocation(void* context, TQObjectTypeFnBase* typeFn) {
  allocationContext_ = context;
  typeFn_ = typeFn;
}

void TQObject::SetCountWordTopBit(bool set) {
  // ~kCountMask is only the top bit, so setting ORs it in and clearing masks down to the count
  // bits, leaving the count unchanged.
  if (set)
    countWord_ |= ~kCountMask;
  else
    countWord_ &= kCountMask;
}

TQSmartPtr::~TQSmartPtr() { object_->Release(true); }

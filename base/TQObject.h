#pragma once
// TQObject: the reference-counted base of the library's shared objects.
// TQSmartPtr: holds one reference and drops it when it goes away.
// TQObjectDelegate, TQObjectTypeFnBase/TQObjectTypeFn: how owners (pools, factories)
// take part in disposal.
//
// Count word: the low 31 bits are the reference count, read as a signed 31-bit
// number; the top bit is reserved and kept by every counting operation. Beside it a
// deferred count marks references whose release is deferred (never above the count).
//
// Threads: the counting operations (Retain, Release, GetSmartPtr, DeferRelease,
// ApplyDeferred and the count readers) run under the object's locker when it has one,
// so they are safe from any thread; without a locker they are unguarded and the object
// must stay with one thread at a time. ResetCounts, SetDelegate, SetLocker,
// ClearLocker, SetHeapOwned and SetAllocation never lock: call them while only one
// thread knows the object. The delegate and type functor are set before the object is
// shared and never change afterwards.
//
// Ownership: a shared heap object is created with count 0, marked heap-owned, given
// its own TQAtomLocker with SetLocker(nullptr) and retained by its creator; every
// further holder retains before keeping it and releases when done. The last Release
// disposes of it on the thread that makes it: the delegate may take it back (a pool);
// otherwise a heap-owned object is destroyed through the type functor (when both the
// functor and the allocation context are set) or its virtual destructor. Objects
// whose heap-owned flag is clear are never destroyed here. Release gives the locker
// back before it consults the delegate, so object lockers are leaves.
//
// Virtual operations in slot order: destructor, ResetCounts, SetDelegate, SetLocker,
// ClearLocker, Retain, Release, GetSmartPtr, DeferRelease, ApplyDeferred.

#include <cstdint>

#include "base/TQLockerBase.h"

class TQObject;
class TQSmartPtr;

class TQObjectDelegate {
 public:
  // True lets the object be disposed of; false means the delegate has taken it back.
  // Called on the thread of the last Release, with no object lock held.
  virtual bool OnObjectRelease(TQObject* object);
  virtual ~TQObjectDelegate() = default;
};

class TQObjectTypeFnBase {
 public:
  virtual ~TQObjectTypeFnBase() = default;
  // Disposes of an object given its allocation context; the base does nothing.
  virtual void Destroy(void* allocationContext);
};

// Disposes of objects of type T. The context is a T*; when T provides a static
// DestroyFromContext(void*), that does the work (pool nodes), otherwise the object is
// deleted through its (virtual) destructor. One instance per type, made on first use;
// it is stateless, so any thread may use it. The instance is never destroyed: objects
// released during process exit (by static objects destroyed late) still reach it.
template <class T>
class TQObjectTypeFn : public TQObjectTypeFnBase {
 public:
  void Destroy(void* allocationContext) override {
    if (allocationContext == nullptr) return;
    if constexpr (requires { T::DestroyFromContext(allocationContext); })
      T::DestroyFromContext(allocationContext);
    else
      delete static_cast<T*>(allocationContext);
  }

  static TQObjectTypeFn* Instance() {
    static TQObjectTypeFn* const instance = new TQObjectTypeFn;
    return instance;
  }
};

class TQObject {
 public:
  static constexpr uint32_t kHeapOwned = 1u;

  TQObject() = default;
  TQObject(const TQObject&) = delete;
  TQObject& operator=(const TQObject&) = delete;

  // Destroys an owned locker.
  virtual ~TQObject();

  // count = 0 (top bit kept), deferred = 0. Never locks.
  virtual void ResetCounts();
  // ResetCounts, then stores the delegate (not owned). Never locks.
  virtual void SetDelegate(TQObjectDelegate* delegate);
  // ClearLocker; then uses `locker` without owning it, or, for null, makes and owns a
  // new TQAtomLocker. Never locks.
  virtual void SetLocker(TQLockerBase* locker);
  // Destroys the locker when owned; the object is then unguarded. Never locks.
  virtual void ClearLocker();
  // count + 1; returns this.
  virtual TQObject* Retain();
  // Drops one reference and, with `all`, every deferred one. Returns this while the
  // object lives, null once the count reached its threshold (0 with `all`, else the
  // deferred count) - after which the caller must not touch it.
  virtual TQObject* Release(bool all);
  // Defers one release and adds one reference in one locked step; the smart pointer's
  // Release(true) later drops its reference together with every deferred one.
  virtual TQSmartPtr GetSmartPtr();
  // deferred + 1 while deferred < count; returns this.
  virtual TQObject* DeferRelease();
  // discard: deferred = 0. Otherwise count -= deferred (not below 0), deferred = 0.
  // Never disposes of the object; returns this.
  virtual TQObject* ApplyDeferred(bool discard);

  // Counts read under the locker (the count as a signed 31-bit number).
  int32_t RetainCount() const;
  int32_t DeferredCount() const;
  // The whole count word, reserved top bit included.
  uint32_t CountWord() const;

  uint32_t Flags() const { return flags_; }
  bool IsHeapOwned() const { return (flags_ & kHeapOwned) != 0; }
  void SetHeapOwned(bool heapOwned);
  TQObjectDelegate* Delegate() const { return delegate_; }
  TQLockerBase* Locker() const { return locker_; }
  bool OwnsLocker() const { return lockerOwned_; }
  void* AllocationContext() const { return allocationContext_; }
  TQObjectTypeFnBase* TypeFn() const { return typeFn_; }
  // How a heap-owned object is disposed of: typeFn->Destroy(context) when both are set.
  void SetAllocation(void* context, TQObjectTypeFnBase* typeFn);

 protected:
  // For owners that keep flags in the reserved top bit of the count word.
  void SetCountWordTopBit(bool set);

 private:
  static constexpr uint32_t kCountMask = 0x7fffffffu;
  // The count bits read as a signed 31-bit number.
  int32_t Count() const { return static_cast<int32_t>(countWord_ << 1) >> 1; }
  void SetCount(int32_t count) {
    countWord_ = (countWord_ & ~kCountMask) | (static_cast<uint32_t>(count) & kCountMask);
  }
  void LockCounts() const {
    if (locker_ != nullptr) locker_->Lock();
  }
  void UnlockCounts() const {
    if (locker_ != nullptr) locker_->Unlock();
  }
  void DeferReleaseUnlocked();

  uint32_t countWord_ = 0;
  uint32_t flags_ = 0;
  int32_t deferred_ = 0;
  TQObjectDelegate* delegate_ = nullptr;
  TQLockerBase* locker_ = nullptr;
  bool lockerOwned_ = false;
  void* allocationContext_ = nullptr;
  TQObjectTypeFnBase* typeFn_ = nullptr;
};

// Holds one object (never null) and calls Release(true) on it when destroyed.
// Made only by TQObject::GetSmartPtr; it can be neither copied nor moved, so the
// reference it holds is dropped exactly once. Belongs to one thread.
//
// Virtual operations in slot order: destructor, IsSame.
class TQSmartPtr {
 public:
  TQSmartPtr(const TQSmartPtr&) = delete;
  TQSmartPtr& operator=(const TQSmartPtr&) = delete;
  virtual ~TQSmartPtr();

  virtual bool IsSame(TQObject* const& object) const { return object_ == object; }

  TQObject* Get() const { return object_; }
  TQObject* operator->() const { return object_; }

 private:
  friend class TQObject;
  explicit TQSmartPtr(TQObject* object) : object_(object) {}

  TQObject* object_;
};

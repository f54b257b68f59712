#pragma once
// TQMemoryObjectManager<T>: a pool of fixed-size objects that grows in blocks of
// growBy (1024) objects and hands freed objects out again first-in, first-out.
//
// Threads: none of its operations lock; a pool is used by one thread at a time or
// under its owner's lock. Ownership: the pool owns its blocks and frees them only when
// it is destroyed; each element is constructed once per block with T's default
// constructor and destroyed with the block (objects still handed out included).
// Alloc hands an element out as its last user left it: the pool never resets it.
// Order: a new block's objects are appended to the free list in address order; Free
// appends, Alloc takes the first, so a freed object comes back only after every object
// that was already free.
//
// Virtual operations in slot order: destructor, Alloc, Free, Grow.

#include <cstdint>
#include <new>
#include <type_traits>

#include "base/TQCLoopList.h"

template <class T>
struct TQMemoryObject {
  T element{};
  TQMemoryObject* prev = nullptr;
  TQMemoryObject* next = nullptr;
};

template <class T>
class TQMemoryObjectManager {
 public:
  using Object = TQMemoryObject<T>;
  static constexpr uint32_t kDefaultGrowBy = 1024;

  // Starts with one block of free objects (none when that block cannot be made).
  TQMemoryObjectManager() {
    free_.prev = free_.next = &free_;
    used_.prev = used_.next = &used_;
    Grow();
  }
  TQMemoryObjectManager(const TQMemoryObjectManager&) = delete;
  TQMemoryObjectManager& operator=(const TQMemoryObjectManager&) = delete;

  virtual ~TQMemoryObjectManager() {
    for (Object* block : blocks_) delete[] block;
  }

  // The first free object (moved to the used list), growing by one block when none is
  // free; null when no block can be added.
  virtual Object* Alloc() {
    if (freeCount_ == 0) Grow();
    if (freeCount_ == 0) return nullptr;
    Object* object = free_.next;
    Unlink(object);
    --freeCount_;
    LinkLast(used_, object);
    return object;
  }

  // Gives back an object that this pool's Alloc handed out (null does nothing). It must
  // not be given back twice.
  virtual void Free(Object* object) {
    if (object == nullptr) return;
    Unlink(object);
    LinkLast(free_, object);
    ++freeCount_;
  }

  // Adds one block of growBy free objects; false when growBy is 0 or memory runs out.
  virtual bool Grow() {
    if (growBy_ == 0) return false;
    Object* block = new (std::nothrow) Object[growBy_];
    if (block == nullptr) return false;
    blocks_.Append(block);
    for (uint32_t i = 0; i < growBy_; ++i) LinkLast(free_, &block[i]);
    freeCount_ += growBy_;
    return true;
  }

  uint32_t FreeCount() const { return freeCount_; }
  uint32_t GrowBy() const { return growBy_; }
  void SetGrowBy(uint32_t growBy) { growBy_ = growBy; }
  int32_t BlockCount() const { return blocks_.Count(); }

  // The pool object around an element it handed out.
  static Object* ObjectOf(T* element) {
    static_assert(std::is_standard_layout_v<Object>, "the element must lead its object");
    return reinterpret_cast<Object*>(element);
  }

 private:
  static void Unlink(Object* object) {
    object->prev->next = object->next;
    object->next->prev = object->prev;
    object->prev = object->next = nullptr;
  }
  static void LinkLast(Object& sentinel, Object* object) {
    object->prev = sentinel.prev;
    object->next = &sentinel;
    sentinel.prev->next = object;
    sentinel.prev = object;
  }

  TQCLoopList<Object*> blocks_;
  Object free_;
  Object used_;
  uint32_t growBy_ = kDefaultGrowBy;
  uint32_t freeCount_ = 0;
};

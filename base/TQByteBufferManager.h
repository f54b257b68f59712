#pragma once
// TQByteBufferManagerT<TQByteBuffer>: the pool of byte buffers, one free list per size
// class, handing released buffers out again without allocating.
//
// Size classes: class i (1..class count) keeps buffers of exactly
// (i - 1) * step + minimum bytes; a request gets the smallest class that holds it (a
// request below the minimum gets the first class). A request beyond the last class
// gets null: the pool makes no buffer it could not take back. A class's free list is
// made when the class is first used, so a pool over millions of classes costs only a
// small directory until then.
//
// Use: GetBuffer(size, true) -> check for null -> Retain -> use data/capacity -> every
// further holder retains -> each holder calls Release(true) (or GiveBackBuffer). The
// last release brings the buffer back to its free list (first in, first out) with its
// locker returned; the next user gets it with length 0, position = data, free size =
// capacity and the old bytes still in the storage.
//
// Threads: GetBuffer, the recycling step (the last Release of a buffer, on whichever
// thread makes it), FlushBuffers, FreeAllBuffers and PreallocateBuffers run under the
// manager's own TQAtomLocker, so buffers may be taken on one thread and released on
// any other. A buffer got "with locker" guards its count with a spare TQAtomLocker of
// the manager, so holders on several threads may retain and release it. Configure and
// the two limit setters take no lock: use them before the manager is shared.
// FindBufferList, TakeLocker and ReturnLocker expect the manager's lock to be held
// (checked where checks are on, base/Check.h).
//
// Ownership: the manager owns its free lists, the pooled buffers and the spare
// lockers. A buffer that is out belongs to its holders; when the pool refuses it (limits
// reached, unconfigured manager, a size that is no class) it is destroyed by its last
// Release. The manager must outlive every buffer it handed out.
//
// Diagnostics go to standard output, one line each; "pid is" gives the thread id.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "base/Check.h"
#include "base/TQAtomLocker.h"
#include "base/TQAutoLocker.h"
#include "base/TQByteBuffer.h"
#include "base/TQCLoopList.h"
#include "base/TQObject.h"
#include "base/TQSharedInstance.h"
#include "platform/Thread.h"

template <class B>
class TQByteBufferManagerT : public TQAtomLocker, public TQObjectDelegate {
 public:
  class TQByteBufferList;
  using BufferNode = typename TQCLoopList<B>::Node;
  using LockerNode = typename TQCLoopList<TQAtomLocker>::Node;

  // The unit the pool allocates: the list node around the buffer (previous and next
  // both null while the buffer is out) and the list it was made for.
  struct TQByteBufferNode : BufferNode {
    TQByteBufferList* list = nullptr;
    // The spare locker lent to the buffer while it is out, null otherwise. Kept here so
    // that it comes back even when a holder has given the buffer another locker.
    TQAtomLocker* spareLocker = nullptr;

    // Disposal through TQObjectTypeFn<TQByteBufferNode>: drops the buffer's locker,
    // frees its storage and the node.
    static void DestroyFromContext(void* context) {
      auto* node = static_cast<TQByteBufferNode*>(context);
      node->value.ClearLocker();
      delete node;
    }
  };

  // One free list; class size 0 marks the extra list.
  class TQByteBufferList : public TQCLoopList<B> {
   public:
    explicit TQByteBufferList(uint32_t classSize) : classSize_(classSize) {}
    ~TQByteBufferList() override { Clear(); }

    // Destroys every pooled buffer of the list.
    void Clear() override {
      while (!this->IsEmpty())
        TQByteBufferNode::DestroyFromContext(static_cast<TQByteBufferNode*>(this->DetachNode(this->First())));
      this->SetCursor(this->Sentinel());
    }

    uint32_t ClassSize() const { return classSize_; }

   private:
    uint32_t classSize_;
  };

  static constexpr uint32_t kUnlimited = 2147483647u;

  // Performs Configure(minimum, step, maximum).
  TQByteBufferManagerT(uint32_t minimum, uint32_t step, uint32_t maximum) { Configure(minimum, step, maximum); }
  ~TQByteBufferManagerT() override {
    if (classCount_ != 0) FreeAllBuffers();
  }

  // The process-wide manager (minimum 1024, step 1024, maximum 2147483647), made by the
  // first caller; null only when it cannot be made. At process exit its pooled buffers
  // are destroyed and it becomes unconfigured, but the manager object itself stays: a
  // buffer still held by a static object destroyed later then comes back to a live
  // manager, which lets it be destroyed, instead of to freed memory.
  static TQByteBufferManagerT* Shared() {
    return SharedInstance().Get([]() -> TQByteBufferManagerT* {
      auto* manager = new (std::nothrow) TQByteBufferManagerT(1024, 1024, 0x7fffffffu);
      if (manager != nullptr) std::atexit(&FreeSharedAtExit);
      return manager;
    });
  }

  // Builds the size classes (step 0 means 1024; a maximum below the minimum is raised to
  // it). A configured manager whose maximum, step and class count would stay the same
  // is left as it is; otherwise its pooled buffers are destroyed first. False when the
  // configuration needs more classes than a 32-bit count holds.
  virtual bool Configure(uint32_t minimum, uint32_t step, uint32_t maximum) {
    if (step == 0) step = 1024;
    maximum = std::max(maximum, minimum);
    const uint64_t count = (uint64_t{maximum} - minimum + step - 1) / step + 1;
    if (classCount_ != 0 && maximum == maximum_ && step == step_ && count == classCount_) return true;
    if (classCount_ != 0) FreeAllBuffers();
    if (count >= 0xffffffffu) return false;
    minimum_ = minimum;
    step_ = step;
    maximum_ = maximum;
    classCount_ = static_cast<uint32_t>(count);
    chunks_.resize((classCount_ + uint64_t{kChunkSize}) / kChunkSize);
    return true;
  }

  // Destroys every free list with its buffers; the manager becomes unconfigured.
  // Buffers that are out stay alive and are destroyed when they come back.
  virtual void FreeAllBuffers() {
    TQAutoLockerT<TQAtomLocker> hold(this);
    FreeAllLocked();
  }

  // Destroys the pooled buffers of every list; the classes stay.
  virtual void FlushBuffers() {
    TQAutoLockerT<TQAtomLocker> hold(this);
    for (auto& chunk : chunks_)
      if (chunk)
        for (uint32_t i = 0; i < kChunkSize; ++i)
          if (chunk[i] != nullptr) chunk[i]->Clear();
    pooledBytes_ = 0;
    pooledCount_ = 0;
  }

  // Makes `count` buffers for the class of `size` and pools them (fewer when memory
  // runs out; none when unconfigured or beyond the last class).
  virtual void PreallocateBuffers(uint32_t size, uint32_t count) {
    TQAutoLockerT<TQAtomLocker> hold(this);
    if (TQByteBufferList* list = ClassListLocked(size)) {
      for (uint32_t i = 0; i < count; ++i) {
        TQByteBufferNode* node = MakeNode(list);
        if (node == nullptr) continue;
        list->AttachNode(node);
        ++pooledCount_;
        pooledBytes_ += list->ClassSize();
      }
    }
  }

  // A buffer of at least `size` bytes with count 0 (the caller retains it), or null
  // when unconfigured, beyond the last class or out of memory. `withLocker` gives it a
  // spare locker so that several threads may hold it.
  virtual B* GetBuffer(uint32_t size, bool withLocker) {
    TQAutoLockerT<TQAtomLocker> hold(this);
    TQByteBufferList* list = ClassListLocked(size);
    if (list == nullptr) return nullptr;
    TQByteBufferNode* node = nullptr;
    if (!list->IsEmpty()) {
      node = static_cast<TQByteBufferNode*>(list->DetachNode(list->First()));
      B& buffer = node->value;
      pooledBytes_ -= buffer.capacity;
      --pooledCount_;
      buffer.position = buffer.data;
      buffer.freeSize = buffer.capacity;
      buffer.length = 0;
    } else if ((node = MakeNode(list)) == nullptr) {
      return nullptr;
    }
    if (withLocker) {
      TQAtomLocker* locker = TakeLocker();
      if (locker == nullptr) {
        list->AttachNodeBefore(list->First(), node);
        ++pooledCount_;
        pooledBytes_ += node->value.capacity;
        return nullptr;
      }
      node->value.SetLocker(locker);
      node->spareLocker = locker;
    }
    ++buffersOut_;
    return &node->value;
  }

  // Release(true) on the buffer; null does nothing.
  virtual void GiveBackBuffer(B* buffer) {
    if (buffer != nullptr) buffer->Release(true);
  }

  virtual void SetMaxPooledBytes(uint32_t bytes) { maxPooledBytes_ = bytes; }
  virtual void SetMaxPooledCount(uint32_t count) { maxPooledCount_ = count; }

  // The list for a size: the smallest class that holds it, or the extra list beyond the
  // last class; made on first use. Null when unconfigured or out of memory. Call with
  // the manager's lock held.
  virtual TQByteBufferList* FindBufferList(uint32_t size) {
    NF_CHECK_LOCK_HELD(*this);
    if (classCount_ == 0) return nullptr;
    return ListAt(ClassIndexOf(size));
  }

  // A free spare locker for a buffer, or null when memory runs out. Lock held.
  virtual TQAtomLocker* TakeLocker() {
    NF_CHECK_LOCK_HELD(*this);
    LockerNode* node = nullptr;
    if (!spareLockers_.IsEmpty()) {
      node = spareLockers_.DetachNode(spareLockers_.First());
    } else if ((node = new (std::nothrow) LockerNode) == nullptr) {
      return nullptr;
    }
    ++lockersOut_;
    return &node->value;
  }

  // Takes back a locker from TakeLocker; null does nothing. Lock held.
  virtual void ReturnLocker(TQAtomLocker* locker) {
    NF_CHECK_LOCK_HELD(*this);
    if (locker == nullptr) return;
    --lockersOut_;
    spareLockers_.AttachNode(TQCLoopList<TQAtomLocker>::NodeOf(locker));
  }

  // The recycling step, on the thread of a buffer's last Release: true lets the buffer
  // be destroyed, false means it is back in its free list (or was never out).
  bool OnObjectRelease(TQObject* object) override {
    auto* buffer = static_cast<B*>(object);
    auto* node = static_cast<TQByteBufferNode*>(buffer->AllocationContext());
    TQAutoLockerT<TQAtomLocker> hold(this);
    if (node != nullptr) {
      ReturnLocker(node->spareLocker);
      node->spareLocker = nullptr;
    }
    buffer->ClearLocker();
    const uint32_t thread = platform::GetCurrentThreadId();
    if (classCount_ == 0) return true;
    if (node == nullptr) {
      std::printf("BufferManager error mpThis,  pid is %d\n", static_cast<int>(thread));
      return true;
    }
    if (node->prev != nullptr || node->next != nullptr) {
      // Released while pooled (an extra Release): it stays where it is, linked once.
      bool found = false;
      for (BufferNode* n = node->list->First(); !node->list->IsEnd(n); n = n->next)
        if (n == node) found = true;
      std::printf(found ? "TQByteBufferManager find error node p =%p, n =%p\n"
                        : "TQByteBufferManager no find error node p =%p, n =%p\n",
                  static_cast<void*>(node->prev), static_cast<void*>(node->next));
      return false;
    }
    if (pooledCount_ >= maxPooledCount_ || pooledBytes_ >= maxPooledBytes_) {
      hold.Unlock();
      std::printf("TQByteBufferManager 1-1, pid is %d\n", static_cast<int>(thread));
      return true;
    }
    const uint32_t capacity = buffer->capacity;
    const uint64_t index = ClassIndexOf(capacity);
    if (capacity > LastClassSize()) {
      std::printf("BufferManager error max buffer list,  pid is %d, count is %d, find is %d\n",
                  static_cast<int>(thread), static_cast<int>(classCount_),
                  static_cast<int>((uint64_t{capacity} - minimum_ + step_ - 1) / step_ + 1));
      return true;
    }
    if (capacity < minimum_) {
      std::printf("BufferManager error min buffer list, pid is %d, value is -%d\n", static_cast<int>(thread),
                  static_cast<int>((uint64_t{minimum_} - capacity + step_ - 1) / step_));
      return true;
    }
    TQByteBufferList* list = ListAt(index);
    if (list == nullptr || ClassSize(index) != capacity) {
      // Resized by its user: pooling it would hand out a buffer smaller than its class.
      if (list != nullptr)
        std::printf("BufferManager error buffer size, pid is %d, size is %u\n", static_cast<int>(thread), capacity);
      return true;
    }
    node->list = list;
    list->AttachNode(node);
    buffer->ResetCounts();
    ++buffer->recycleCount;
    ++pooledCount_;
    pooledBytes_ += capacity;
    --buffersOut_;
    return false;
  }

  // Configuration and counters (read them while the manager is quiet).
  uint32_t ClassCount() const { return classCount_; }
  uint32_t MinimumSize() const { return minimum_; }
  uint32_t Step() const { return step_; }
  uint32_t MaximumSize() const { return maximum_; }
  uint64_t PooledBytes() const { return pooledBytes_; }
  uint32_t PooledCount() const { return pooledCount_; }
  uint32_t MaxPooledBytes() const { return maxPooledBytes_; }
  uint32_t MaxPooledCount() const { return maxPooledCount_; }
  uint64_t BuffersOut() const { return buffersOut_; }
  uint64_t LockersOut() const { return lockersOut_; }
  int32_t SpareLockerCount() const { return spareLockers_.Count(); }
  // Free lists made so far (the extra list included).
  uint64_t ListsMade() const { return listsMade_; }
  // The class a size falls into, 0 for beyond the last class.
  uint64_t ClassIndexOf(uint32_t size) const {
    const uint64_t s = std::max(size, minimum_);
    if (classCount_ == 0 || s > LastClassSize()) return 0;
    return (s - minimum_ + step_ - 1) / step_ + 1;
  }
  // The buffer capacity of a class; 0 for the extra list.
  uint64_t ClassSize(uint64_t index) const { return index == 0 ? 0 : (index - 1) * step_ + minimum_; }
  uint64_t LastClassSize() const { return ClassSize(classCount_); }

 private:
  static constexpr uint32_t kChunkSize = 1024;  // list pointers per directory chunk

  static TQSharedInstanceT<TQByteBufferManagerT>& SharedInstance() {
    static constinit TQSharedInstanceT<TQByteBufferManagerT> instance;
    return instance;
  }
  static void FreeSharedAtExit() {
    if (TQByteBufferManagerT* manager = SharedInstance().Peek()) manager->FreeAllBuffers();
  }

  // The list of a class, made on first use; null when out of memory. Lock held.
  TQByteBufferList* ListAt(uint64_t index) {
    NF_CHECK_LOCK_HELD(*this);
    auto& chunk = chunks_[index / kChunkSize];
    if (!chunk) {
      chunk.reset(new (std::nothrow) TQByteBufferList* [kChunkSize] {});
      if (!chunk) return nullptr;
    }
    TQByteBufferList*& list = chunk[index % kChunkSize];
    if (list == nullptr) {
      try {
        list = new TQByteBufferList(static_cast<uint32_t>(ClassSize(index)));
        ++listsMade_;
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return list;
  }

  // The list of the class serving `size`; null when unconfigured, beyond the last class,
  // for a class too large for a buffer, or out of memory. Lock held.
  TQByteBufferList* ClassListLocked(uint32_t size) {
    const uint64_t index = ClassIndexOf(size);
    if (index == 0 || ClassSize(index) > 0xffffffffu) return nullptr;
    return ListAt(index);
  }

  // A new pooled buffer for `list`, or null when memory runs out. Lock held.
  TQByteBufferNode* MakeNode(TQByteBufferList* list) {
    NF_CHECK_LOCK_HELD(*this);
    auto* node = new (std::nothrow) TQByteBufferNode{};
    if (node == nullptr) return nullptr;
    B& buffer = node->value;
    buffer.SetHeapOwned(true);
    buffer.SetAllocation(node, TQObjectTypeFn<TQByteBufferNode>::Instance());
    buffer.SetDelegate(this);
    node->list = list;
    if (!buffer.Resize(list->ClassSize(), false)) {
      delete node;
      return nullptr;
    }
    return node;
  }

  void FreeAllLocked() {
    NF_CHECK_LOCK_HELD(*this);
    if (classCount_ == 0) return;
    for (auto& chunk : chunks_)
      if (chunk)
        for (uint32_t i = 0; i < kChunkSize; ++i) delete chunk[i];
    chunks_.clear();
    chunks_.shrink_to_fit();
    classCount_ = minimum_ = step_ = maximum_ = 0;
    pooledBytes_ = 0;
    pooledCount_ = 0;
    listsMade_ = 0;
  }

  // Directory of the class lists: element 0 is the extra list, 1..class count the
  // classes, grouped in chunks of kChunkSize pointers that are made on first use.
  std::vector<std::unique_ptr<TQByteBufferList*[]>> chunks_;
  uint32_t classCount_ = 0;
  uint32_t minimum_ = 0;
  uint32_t step_ = 0;
  uint32_t maximum_ = 0;
  uint64_t pooledBytes_ = 0;
  uint32_t maxPooledBytes_ = kUnlimited;
  uint32_t pooledCount_ = 0;
  uint32_t maxPooledCount_ = kUnlimited;
  TQCLoopList<TQAtomLocker> spareLockers_;
  uint64_t buffersOut_ = 0;
  uint64_t lockersOut_ = 0;
  uint64_t listsMade_ = 0;
};

using TQByteBufferManager = TQByteBufferManagerT<TQByteBuffer>;

/*
 * Tests the reference counting of TQObject: retain and release, deferred references marked for a
 * later release, and disposal through a delegate, heap ownership or a type function. It also
 * covers owned and supplied lockers, smart pointers, and the top bit of the count word. Heap-owned
 * probes set a flag in their destructor, so each case can tell disposal apart from a plain drop to
 * zero. Objects that survive a case are released until they are disposed, so no case leaks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/TQAtomLocker.h"
#include "base/TQObject.h"
#include "tests/Deadline.h"

namespace {

// Reports its destruction; the top bit of its count word can be set from outside.
class Probe : public TQObject {
 public:
  // destroyed may be null for probes whose end is not checked.
  explicit Probe(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Probe() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  using TQObject::SetCountWordTopBit;

 private:
  bool* destroyed_;
};

// A heap-owned probe with its own locker and `count` references.
Probe* NewShared(bool* destroyed, int count) {
  auto* p = new Probe(destroyed);
  // Heap ownership lets the last release delete the object.
  p->SetHeapOwned(true);
  // A null locker gives the object a locker of its own, as the locker test shows through
  // OwnsLocker.
  p->SetLocker(nullptr);
  for (int i = 0; i < count; ++i) p->Retain();
  return p;
}

class AnsweringDelegate : public TQObjectDelegate {
 public:
  explicit AnsweringDelegate(bool answer) : answer_(answer) {}
  // Records the object it was asked about and returns the fixed answer: true lets the release
  // dispose of it, false keeps it.
  bool OnObjectRelease(TQObject* object) override {
    seen = object;
    return answer_;
  }
  TQObject* seen = nullptr;

 private:
  bool answer_;
};

// A default-constructed object has a zero count word, no flags, and no delegate, locker,
// allocation context or type function.
TEST(TQObject, NewObjectIsEmpty) {
  Probe p;
  EXPECT_EQ(p.CountWord(), 0u);
  EXPECT_EQ(p.DeferredCount(), 0);
  EXPECT_EQ(p.Flags(), 0u);
  EXPECT_EQ(p.Delegate(), nullptr);
  EXPECT_EQ(p.Locker(), nullptr);
  EXPECT_FALSE(p.OwnsLocker());
  EXPECT_EQ(p.AllocationContext(), nullptr);
  EXPECT_EQ(p.TypeFn(), nullptr);
}

// With a single reference, Release disposes of the object and returns null, whether or not all is
// set.
TEST(TQObject, LastReleaseDisposesWithOrWithoutAll) {
  for (bool all : {false, true}) {
    SCOPED_TRACE(all);
    bool destroyed = false;
    Probe* p = NewShared(&destroyed, 1);
    EXPECT_EQ(p->Release(all), nullptr);
    EXPECT_TRUE(destroyed);
  }
}

// Release drops one reference and, with all, also the deferred ones. The object is disposed once
// no reference beyond the deferred ones remains. For 4 references with 2 deferred, a plain release
// leaves 3 with 2 deferred; with all it leaves 4 - 1 - 2 = 1 and none deferred. For 3 with 2
// deferred, a plain release leaves only deferred references, so the object is disposed.
TEST(TQObject, ReleaseHonoursDeferredReferences) {
  struct Case {
    int count, defers;
    bool all;
    bool alive;
    int countAfter, deferredAfter;  // when alive
  };
  const Case cases[] = {
      // Only deferred references remain: finished.
      {3, 2, false, false, 0, 0},
      // All three dropped at once.
      {3, 2, true, false, 0, 0},
      {4, 2, false, true, 3, 2},
      {4, 2, true, true, 1, 0},
      {2, 0, false, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " refs, " << c.defers << " deferred, all=" << c.all);
    bool destroyed = false;
    Probe* p = NewShared(&destroyed, c.count);
    for (int i = 0; i < c.defers; ++i) p->DeferRelease();
    ASSERT_EQ(p->DeferredCount(), c.defers);
    TQObject* result = p->Release(c.all);
    EXPECT_EQ(destroyed, !c.alive);
    if (!c.alive) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    EXPECT_EQ(result, p);
    EXPECT_EQ(p->RetainCount(), c.countAfter);
    EXPECT_EQ(p->DeferredCount(), c.deferredAfter);
    // The survivor is released until disposed, so the case does not leak.
    p->Release(true);
    while (!destroyed) p->Release(false);
  }
}

// DeferRelease cannot mark more references than the object holds. With two references, a third
// call leaves the deferred count at 2, and the count itself is unchanged.
TEST(TQObject, DeferReleaseStopsAtTheCount) {
  Probe p;
  p.Retain();
  p.Retain();
  p.DeferRelease();
  p.DeferRelease();
  p.DeferRelease();
  EXPECT_EQ(p.DeferredCount(), 2);
  EXPECT_EQ(p.RetainCount(), 2);
}

// ApplyDeferred clears the deferred count and returns the object. It subtracts the deferred
// references from the count or, with discard, leaves the count as it was. It does not dispose even
// at 0: 2 references with 2 deferred end at 0 and alive, while 3 with 2 discarded stay at 3.
TEST(TQObject, ApplyDeferredNeverDisposes) {
  struct Case {
    int count, defers;
    bool discard;
    int countAfter;
  };
  const Case cases[] = {
      {2, 2, false, 0},
      {3, 1, false, 2},
      {3, 2, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << "/" << c.defers << " discard=" << c.discard);
    bool destroyed = false;
    Probe* p = NewShared(&destroyed, c.count);
    for (int i = 0; i < c.defers; ++i) p->DeferRelease();
    EXPECT_EQ(p->ApplyDeferred(c.discard), p);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(p->RetainCount(), c.countAfter);
    EXPECT_EQ(p->DeferredCount(), 0);
    while (!destroyed) p->Release(false);
  }
}

// Once every deferred reference is applied and the count is 0, the next plain release disposes of
// the object and returns null.
TEST(TQObject, ReleaseAfterApplyingEveryDeferredReferenceDisposes) {
  bool destroyed = false;
  Probe* p = NewShared(&destroyed, 2);
  p->DeferRelease();
  p->DeferRelease();
  p->ApplyDeferred(false);
  ASSERT_FALSE(destroyed);
  EXPECT_EQ(p->Release(false), nullptr);
  EXPECT_TRUE(destroyed);
}

// At the last release, a delegate is asked if one is set. The object is disposed only when the
// delegate answers true and the object is heap-owned. Without a delegate, heap ownership alone
// decides. Release returns null at zero whether or not the object was destroyed.
TEST(TQObject, DisposalFollowsDelegateAndHeapOwnership) {
  struct Case {
    const char* name;
    bool hasDelegate, delegateAnswer, heapOwned;
    bool destroyed;
  };
  const Case cases[] = {
      {"delegate keeps it", true, false, true, false},
      {"delegate lets it go", true, true, true, true},
      {"no delegate, heap-owned", false, false, true, true},
      {"not heap-owned", false, false, false, false},
      {"not heap-owned, delegate agrees", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool destroyed = false;
    AnsweringDelegate delegate(c.delegateAnswer);
    auto* p = new Probe(&destroyed);
    p->SetHeapOwned(c.heapOwned);
    p->SetLocker(nullptr);
    if (c.hasDelegate) p->SetDelegate(&delegate);
    p->Retain();
    p->Retain();
    // With two references and none deferred, a release with all drops only one, so the object
    // comes back.
    EXPECT_EQ(p->Release(true), p);
    EXPECT_EQ(p->Release(true), nullptr);
    EXPECT_EQ(destroyed, c.destroyed);
    if (c.hasDelegate) {
      // The delegate is asked in each case that has one, including the object that is not
      // heap-owned.
      EXPECT_EQ(delegate.seen, p);
    }
    if (!destroyed) {
      // A surviving object reads zero references and is deleted by the test itself.
      EXPECT_EQ(p->RetainCount(), 0);
      delete p;
    }
  }
}

// Records the context it was asked to destroy.
class RecordingTypeFn : public TQObjectTypeFnBase {
 public:
  // Deletes the context as a Probe, so it is used only where the context is the probe itself.
  void Destroy(void* context) override {
    seen = context;
    delete static_cast<Probe*>(context);
  }
  void* seen = nullptr;
};

// A heap-owned object with an allocation context is disposed by passing that context to the type
// function. With a null context the type function sees nothing, yet the object is still destroyed.
TEST(TQObject, HeapOwnedObjectGoesThroughTypeFnOnlyWithAContext) {
  for (bool withContext : {false, true}) {
    SCOPED_TRACE(withContext);
    bool destroyed = false;
    RecordingTypeFn typeFn;
    Probe* p = NewShared(&destroyed, 1);
    p->SetAllocation(withContext ? p : nullptr, &typeFn);
    EXPECT_EQ(p->Release(false), nullptr);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(typeFn.seen, withContext ? static_cast<void*>(p) : nullptr);
  }
}

// A type whose allocation context is a record around it.
struct Wrapped {
  Probe object;
  bool* wrapperGone;
  // Deleting the record also ends the embedded probe, whose destructor sets objectGone.
  static void DestroyFromContext(void* context) {
    auto* w = static_cast<Wrapped*>(context);
    *w->wrapperGone = true;
    delete w;
  }
};

// TQObjectTypeFn<T> has one instance per type, and its Destroy deletes the pointer as a T and
// ignores null. For Wrapped, the object's context is the record around it, so disposal deletes the
// whole record, probe included.
TEST(TQObjectTypeFn, DeletesTheTypeOrDefersToItsOwnDisposal) {
  bool destroyed = false;
  auto* plain = new Probe(&destroyed);
  TQObjectTypeFn<Probe>::Instance()->Destroy(plain);
  EXPECT_TRUE(destroyed);
  TQObjectTypeFn<Probe>::Instance()->Destroy(nullptr);  // nothing to do
  EXPECT_EQ(TQObjectTypeFn<Probe>::Instance(), TQObjectTypeFn<Probe>::Instance());

  bool objectGone = false, wrapperGone = false;
  auto* w = new Wrapped{Probe(&objectGone), &wrapperGone};
  w->object.SetHeapOwned(true);
  w->object.SetAllocation(w, TQObjectTypeFn<Wrapped>::Instance());
  w->object.Retain();
  EXPECT_EQ(w->object.Release(true), nullptr);
  EXPECT_TRUE(wrapperGone);
  EXPECT_TRUE(objectGone);
}

// A locker passed to SetLocker is borrowed, so ClearLocker and the destructor leave it alone.
// SetLocker(nullptr) creates an owned locker, which a later supplied locker replaces and
// ClearLocker removes.
TEST(TQObject, SuppliedLockerIsNeverDestroyedOwnLockerIs) {
  TQAtomLocker supplied;
  {
    Probe p;
    p.SetLocker(&supplied);
    EXPECT_EQ(p.Locker(), &supplied);
    EXPECT_FALSE(p.OwnsLocker());
    p.ClearLocker();
    EXPECT_EQ(p.Locker(), nullptr);
    p.SetLocker(&supplied);
    p.Retain();
  }  // the destructor must leave `supplied` alone (ASan reports a stack free otherwise)
  // The supplied locker can still be taken after the probe that used it is gone.
  EXPECT_TRUE(supplied.TryLock());
  supplied.Unlock();

  Probe p;
  p.SetLocker(nullptr);
  EXPECT_TRUE(p.OwnsLocker());
  ASSERT_NE(p.Locker(), nullptr);
  p.SetLocker(&supplied);  // replaces (and frees) the own locker
  EXPECT_FALSE(p.OwnsLocker());
  p.SetLocker(nullptr);
  p.ClearLocker();
  EXPECT_EQ(p.Locker(), nullptr);
  EXPECT_FALSE(p.OwnsLocker());
}

// Setting a delegate zeroes both the count and the deferred count.
TEST(TQObject, SetDelegateResetsBothCounts) {
  AnsweringDelegate delegate(false);
  Probe p;
  p.Retain();
  p.Retain();
  p.DeferRelease();
  p.SetDelegate(&delegate);
  EXPECT_EQ(p.RetainCount(), 0);
  EXPECT_EQ(p.DeferredCount(), 0);
  EXPECT_EQ(p.Delegate(), &delegate);
}

TEST(TQObject, SmartPtrTakesOverTheDeferredReference) {
  struct Case {
    int count;
    bool alive;
    int countAfter;
  };
  // GetSmartPtr marks one existing reference for release and adds its own; both go
  // when the smart pointer does.
  const Case cases[] = {{0, false, 0}, {1, false, 0}, {2, true, 1}, {3, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    bool destroyed = false;
    Probe* p = NewShared(&destroyed, c.count);
    TQObject* other = nullptr;
    {
      // With 2 references, the smart pointer brings the count to 3 with one deferred. When it
      // goes, both go with it, leaving 1.
      TQSmartPtr sp = p->GetSmartPtr();
      EXPECT_TRUE(sp.IsSame(static_cast<TQObject* const&>(p)));
      EXPECT_FALSE(sp.IsSame(other));
      EXPECT_EQ(p->RetainCount(), c.count + 1);
      EXPECT_EQ(p->DeferredCount(), c.count > 0 ? 1 : 0);
    }
    EXPECT_EQ(destroyed, !c.alive);
    if (c.alive) {
      EXPECT_EQ(p->RetainCount(), c.countAfter);
      while (!destroyed) p->Release(true);
    }
  }
}

// Retain, release, defer, apply, smart pointers and over-release all keep the top bit of the count
// word. ResetCounts clears every other bit, which leaves 0x80000000.
TEST(TQObject, TopBitOfCountWordSurvivesEveryCountingOperation) {
  Probe p;  // not heap-owned: reaching zero leaves it alive
  p.SetLocker(nullptr);
  p.SetCountWordTopBit(true);
  auto topBitKept = [&] { return (p.CountWord() & 0x80000000u) != 0; };

  p.Retain();
  p.Retain();
  p.Retain();
  EXPECT_TRUE(topBitKept());
  EXPECT_EQ(p.RetainCount(), 3);
  p.DeferRelease();
  { TQSmartPtr sp = p.GetSmartPtr(); }
  EXPECT_TRUE(topBitKept());
  EXPECT_EQ(p.RetainCount(), 1);
  p.ApplyDeferred(false);
  p.ApplyDeferred(true);
  // The probe is not heap-owned, so reaching zero returns null without destroying it.
  EXPECT_EQ(p.Release(false), nullptr);
  EXPECT_TRUE(topBitKept());
  EXPECT_EQ(p.RetainCount(), 0);
  // Over-release of a finished object: the count reads negative for a moment and ends at 0.
  EXPECT_EQ(p.Release(true), nullptr);
  EXPECT_TRUE(topBitKept());
  EXPECT_EQ(p.RetainCount(), 0);
  p.ResetCounts();
  EXPECT_EQ(p.CountWord(), 0x80000000u);
}

// Four threads each run 300 rounds of two retains and two releases, one release with all and one
// without. With nothing deferred, each release drops one reference. The count returns to the
// creator's 1, and nothing is disposed until the final release.
TEST(TQObject, RetainAndReleaseFromSeveralThreadsDisposeExactlyOnce) {
  std::atomic<int> destructions{0};
  struct Counted : TQObject {
    explicit Counted(std::atomic<int>& n) : n_(n) {}
    ~Counted() override { ++n_; }
    std::atomic<int>& n_;
  };
  auto* object = new Counted(destructions);
  object->SetHeapOwned(true);
  object->SetLocker(nullptr);
  object->Retain();  // the creator's reference

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([object] {
      for (int i = 0; i < 300; ++i) {
        object->Retain();
        object->Retain();
        object->Release(true);
        object->Release(false);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(object->RetainCount(), 1);
  EXPECT_EQ(destructions.load(), 0);
  object->Release(true);
  EXPECT_EQ(destructions.load(), 1);
}

}  // namespace

/*
 * Tests the lockers, starting with a typed contract that each exclusive locker must pass. That
 * contract checks three things: a try from another thread is refused while the lock is held, a
 * blocked Lock returns only after Unlock, and concurrent holders never overlap. Further tests pin
 * down the rules of each implementation: reentrancy and depth, unlocking a free lock, and a
 * critical section that is not initialised. TQAutoLocker is checked against a recording locker
 * that counts what it is asked to do. Helper threads exercise the read-write locker's handling of
 * waiting writers and TQSharedInstanceT's single construction, timed with Settle and WaitOrDie.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/TQAtomLocker.h"
#include "base/TQAutoLocker.h"
#include "base/TQCreticalSection.h"
#include "base/TQReadWriteLocker.h"
#include "base/TQSharedInstance.h"
#include "tests/Deadline.h"

namespace {

using testwait::Settle;
using testwait::WaitOrDie;

// ---- One contract for every exclusive locker ------------------------------------

template <class L>
class ExclusiveLockerContract : public ::testing::Test {
 protected:
  // Each typed test gets its own default-constructed locker of type L.
  L locker;
};
using ExclusiveLockers = ::testing::Types<TQAtomLocker, TQAtomLockerV, TQCreticalSection>;
// Each of the three listed types runs every TYPED_TEST of this contract.
TYPED_TEST_SUITE(ExclusiveLockerContract, ExclusiveLockers);

// The try runs on a new thread because reentrant lockers would grant their own owner. A successful
// try is released again, so the locker ends as it began. The join orders the write to `got` before
// it is returned.
bool TryLockOnOtherThread(TQLockerBase& locker) {
  bool got = false;
  std::thread([&] {
    got = locker.TryLock();
    if (got) locker.Unlock();
  }).join();
  return got;
}

TYPED_TEST(ExclusiveLockerContract, OtherThreadsTryLockFailsWhileHeldAndSucceedsAfterUnlock) {
  ASSERT_TRUE(this->locker.TryLock());
  EXPECT_FALSE(TryLockOnOtherThread(this->locker));
  EXPECT_TRUE(this->locker.Unlock());
  EXPECT_TRUE(TryLockOnOtherThread(this->locker));
}

TYPED_TEST(ExclusiveLockerContract, SecondThreadsLockReturnsOnlyAfterHoldersUnlock) {
  ASSERT_TRUE(this->locker.Lock());
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    this->locker.Lock();
    entered = true;
    this->locker.Unlock();
  });
  // Settle gives the waiter time to block. `entered` still being false shows that its Lock did not
  // return while the first holder held the locker.
  Settle();
  EXPECT_FALSE(entered.load());
  this->locker.Unlock();
  WaitOrDie([&] { return entered.load(); }, "second thread's Lock after Unlock");
  waiter.join();
}

TYPED_TEST(ExclusiveLockerContract, ConcurrentHoldersNeverOverlap) {
  int shared = 0;  // plain on purpose: the locker is the only guard
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        this->locker.Lock();
        ++shared;
        this->locker.Unlock();
      }
    });
  for (auto& th : threads) th.join();
  // The total is exactly 2000 only if no increment was lost to an overlap.
  EXPECT_EQ(shared, 4 * 500);
}

// ---- Implementation-specific rules ------------------------------------------------

TEST(TQAtomLocker, TryLockOnHeldFailsAndUnlockOnFreeReportsFalse) {
  TQAtomLocker locker;
  // Here Unlock on a free locker reports false, unlike TQAtomLockerV, which reports true.
  EXPECT_FALSE(locker.Unlock());
  EXPECT_FALSE(locker.IsHeld());
  ASSERT_TRUE(locker.TryLock());
  EXPECT_FALSE(locker.TryLock());  // not reentrant: the holder itself is refused
  EXPECT_TRUE(locker.IsHeld());
  EXPECT_TRUE(locker.Unlock());
  EXPECT_FALSE(locker.IsHeld());
}

TEST(TQAtomLockerV, OwnerNeedsOneUnlockPerTakeBeforeOthersGetIt) {
  TQAtomLockerV locker;
  ASSERT_TRUE(locker.Lock());
  ASSERT_TRUE(locker.TryLock());
  ASSERT_TRUE(locker.Lock());
  EXPECT_EQ(locker.Depth(), 3);
  // At each of the three depths, another thread is refused and the depth stays unchanged. After
  // the third Unlock the owner is 0 and the locker is free for others.
  for (int remaining = 2; remaining >= 0; --remaining) {
    EXPECT_FALSE(TryLockOnOtherThread(locker));
    EXPECT_EQ(locker.Depth(), remaining + 1) << "a refused TryLock must not touch the depth";
    EXPECT_TRUE(locker.Unlock());
  }
  EXPECT_EQ(locker.Owner(), 0u);
  EXPECT_TRUE(TryLockOnOtherThread(locker));
}

TEST(TQAtomLockerV, UnlockOnFreeLockKeepsItFree) {
  TQAtomLockerV locker;
  // Unlock on a free locker succeeds, but the depth stays at 0 instead of going negative.
  EXPECT_TRUE(locker.Unlock());
  EXPECT_EQ(locker.Depth(), 0);
  EXPECT_EQ(locker.Owner(), 0u);
  EXPECT_TRUE(locker.TryLock());
  EXPECT_EQ(locker.Depth(), 1);
  locker.Unlock();
}

TEST(TQCreticalSection, IsReentrantForItsOwner) {
  TQCreticalSection section;
  ASSERT_TRUE(section.Lock());
  ASSERT_TRUE(section.TryLock());
  // After two takes by the owner, a single Unlock leaves the section still held.
  EXPECT_FALSE(TryLockOnOtherThread(section));
  section.Unlock();
  EXPECT_FALSE(TryLockOnOtherThread(section));
  section.Unlock();
  EXPECT_TRUE(TryLockOnOtherThread(section));
}

TEST(TQCreticalSection, EmptySectionSucceedsWithoutExcludingAndInitMakesItReadyAgain) {
  TQCreticalSection section;
  section.Uninit();
  section.Uninit();  // repeatable
  ASSERT_FALSE(section.IsReady());
  EXPECT_TRUE(section.TryLock());
  EXPECT_TRUE(section.Lock());
  // An uninitialised section grants every call and excludes nothing, so another thread's try
  // succeeds while this thread "holds" it.
  EXPECT_TRUE(TryLockOnOtherThread(section));
  EXPECT_TRUE(section.Unlock());
  EXPECT_TRUE(section.Unlock());

  // Init restores real exclusion, and another thread is refused again.
  section.Init();
  ASSERT_TRUE(section.IsReady());
  ASSERT_TRUE(section.Lock());
  EXPECT_FALSE(TryLockOnOtherThread(section));
  section.Unlock();
}

// ---- TQAutoLockerT ----------------------------------------------------------------

// Records what the holder asks of it.
class RecordingLocker : public TQLockerBase {
 public:
  void Init() override {}
  void Uninit() override {}
  // Only a successful try is counted, so `locks` reflects real takes.
  bool TryLock() override {
    if (!tryLockSucceeds) return false;
    ++locks;
    return true;
  }
  bool Lock() override {
    ++locks;
    return true;
  }
  bool Unlock() override {
    ++unlocks;
    return true;
  }
  bool tryLockSucceeds = true;
  int locks = 0;
  int unlocks = 0;
};

TEST(TQAutoLockerT, NullLockerAnswersTrueAndDoesNothing) {
  // A holder with no locker reports success for every call but never counts as holding.
  TQAutoLocker holder(nullptr);
  EXPECT_FALSE(holder.IsHolding());
  EXPECT_TRUE(holder.TryLock());
  EXPECT_TRUE(holder.Lock());
  EXPECT_TRUE(holder.Unlock());
  EXPECT_FALSE(holder.IsHolding());
}

TEST(TQAutoLockerT, TakesAndGivesBackTheLockerExactlyOnce) {
  struct Case {
    const char* name;
    void (*use)(TQAutoLocker&);
    int locks;
    int unlocks;  // after the holder is destroyed
  };
  // The constructor takes once, Lock or TryLock while holding takes nothing more, a second Unlock
  // gives nothing back, and destruction unlocks only if still holding. Trace for "Unlock then
  // Lock": the constructor makes 1 lock, Unlock makes 1 unlock, Lock makes 2 locks, and the
  // destructor makes 2 unlocks.
  const Case cases[] = {
      // clang-format off
      {"scope only", [](TQAutoLocker&) {}, 1, 1},
      {"Lock while holding", [](TQAutoLocker& h) { h.Lock(); h.Lock(); }, 1, 1},
      {"TryLock while holding", [](TQAutoLocker& h) { EXPECT_TRUE(h.TryLock()); }, 1, 1},
      {"explicit Unlock", [](TQAutoLocker& h) { h.Unlock(); h.Unlock(); }, 1, 1},
      {"Unlock then Lock", [](TQAutoLocker& h) { h.Unlock(); h.Lock(); }, 2, 2},
      {"Unlock then TryLock", [](TQAutoLocker& h) { h.Unlock(); EXPECT_TRUE(h.TryLock()); }, 2, 2},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLocker locker;
    {
      TQAutoLocker holder(&locker);
      EXPECT_EQ(locker.locks, 1);
      c.use(holder);
    }
    EXPECT_EQ(locker.locks, c.locks);
    EXPECT_EQ(locker.unlocks, c.unlocks);
  }
}

TEST(TQAutoLockerT, FailedTryLockLeavesHolderNotHoldingAndDestructionDoesNotUnlock) {
  RecordingLocker locker;
  {
    TQAutoLocker holder(&locker);
    holder.Unlock();
    locker.tryLockSucceeds = false;
    EXPECT_FALSE(holder.TryLock());
    EXPECT_FALSE(holder.IsHolding());
  }
  // The constructor gave 1 lock and the explicit Unlock gave 1 unlock. The refused TryLock added
  // nothing, and the destructor added no unlock because the holder was not holding.
  EXPECT_EQ(locker.locks, 1);
  EXPECT_EQ(locker.unlocks, 1);
}

TEST(TQAutoLockerT, GuardsARealLockerAcrossThreads) {
  TQAtomLocker locker;
  {
    TQAutoLocker holder(&locker);
    EXPECT_FALSE(TryLockOnOtherThread(locker));
  }
  EXPECT_TRUE(TryLockOnOtherThread(locker));
}

// ---- TQReadWriteLocker ------------------------------------------------------------

// A thread that takes the lock in one mode, reports that it is inside and holds it
// until told to leave.
class Holder {
 public:
  // The thread takes the lock in its mode, sets inside_, waits for leave_, releases the lock, then
  // sets left_.
  Holder(TQReadWriteLocker& rw, bool writer) : rw_(rw), writer_(writer) {
    thread_ = std::thread([this] {
      writer_ ? rw_.WriteLock() : rw_.ReadLock();
      inside_ = true;
      WaitOrDie([this] { return leave_.load(); }, "permission to leave");
      writer_ ? rw_.WriteUnlock() : rw_.ReadUnlock();
      left_ = true;
    });
  }
  // Setting leave_ first lets the thread finish, so the join cannot wait on a holder that was
  // never told to go.
  ~Holder() {
    leave_ = true;
    thread_.join();
  }
  bool Inside() const { return inside_; }
  // Waiting for left_ ensures the lock has been released before the caller checks what enters
  // next.
  void LeaveAndWait() {
    leave_ = true;
    WaitOrDie([this] { return left_.load(); }, "holder left");
  }

 private:
  TQReadWriteLocker& rw_;
  bool writer_;
  // These are atomic because the holder thread writes them while the test thread reads them.
  std::atomic<bool> inside_{false}, leave_{false}, left_{false};
  std::thread thread_;
};

TEST(TQReadWriteLocker, WaitingWriterHoldsOffNewReadersUntilItHasLeft) {
  TQReadWriteLocker rw;
  Holder reader1(rw, false), reader2(rw, false);
  WaitOrDie([&] { return reader1.Inside() && reader2.Inside(); }, "two readers inside");
  EXPECT_EQ(rw.Readers(), 2);

  Holder writer(rw, true);
  // Writers() already counts the writer while it waits, before it is inside. This is how the test
  // knows a writer is queued.
  WaitOrDie([&] { return rw.Writers() == 1; }, "writer announced");
  Holder lateReader(rw, false);
  Settle();
  EXPECT_FALSE(writer.Inside());
  // The late reader is blocked by the waiting writer even though only readers are inside.
  EXPECT_FALSE(lateReader.Inside());

  reader1.LeaveAndWait();
  Settle();
  // A single remaining reader still keeps the writer out.
  EXPECT_FALSE(writer.Inside()) << "one reader is still inside";

  reader2.LeaveAndWait();
  WaitOrDie([&] { return writer.Inside(); }, "writer enters after the last reader");
  EXPECT_TRUE(rw.WriterActive());
  Settle();
  EXPECT_FALSE(lateReader.Inside());

  writer.LeaveAndWait();
  WaitOrDie([&] { return lateReader.Inside(); }, "late reader enters after the writer");
  // Once the writer leaves, it is no longer counted and the late reader gets in.
  EXPECT_EQ(rw.Writers(), 0);
  EXPECT_FALSE(rw.WriterActive());
}

TEST(TQReadWriteLocker, WritersExcludeEachOther) {
  TQReadWriteLocker rw;
  Holder first(rw, true);
  WaitOrDie([&] { return first.Inside(); }, "first writer inside");
  Holder second(rw, true);
  // A count of 2 means one writer is inside and one is waiting.
  WaitOrDie([&] { return rw.Writers() == 2; }, "second writer announced");
  Settle();
  EXPECT_FALSE(second.Inside());
  first.LeaveAndWait();
  WaitOrDie([&] { return second.Inside(); }, "second writer enters");
}

// ---- On-demand shared instance ----------------------------------------------------

constinit TQSharedInstanceT<int> gSharedInt;

TEST(TQSharedInstanceT, ConcurrentFirstUsersGetOneInstance) {
  std::atomic<int> made{0};
  std::atomic<bool> go{false};
  std::vector<int*> seen(6, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // Every thread waits for `go`, so their first calls to Get race one another.
      WaitOrDie([&] { return go.load(); }, "start signal");
      seen[i] = gSharedInt.Get([&] {
        ++made;
        return new int(42);
      });
    });
  // Peek does not construct, so the instance is still absent before any Get.
  EXPECT_EQ(gSharedInt.Peek(), nullptr);
  go = true;
  for (auto& th : threads) th.join();
  // The factory ran once, and all six callers received that same pointer.
  EXPECT_EQ(made.load(), 1);
  for (int* p : seen) EXPECT_EQ(p, gSharedInt.Peek());
  // Reset empties the holder and returns the instance, which the caller then deletes.
  delete gSharedInt.Reset();
  EXPECT_EQ(gSharedInt.Peek(), nullptr);
}

// This is a separate instance, so the throwing test starts empty whatever ran before it.
constinit TQSharedInstanceT<int> gThrowingFirst;

TEST(TQSharedInstanceT, ConstructionThatThrowsLeavesTheNextCallerFree) {
  // The factory's exception propagates out of Get, and nothing is stored.
  EXPECT_THROW(gThrowingFirst.Get([]() -> int* { throw std::runtime_error("first construction fails"); }),
               std::runtime_error);
  EXPECT_EQ(gThrowingFirst.Peek(), nullptr);
  // Another thread, then this one again: neither may find the locker still taken.
  int* other = nullptr;
  std::atomic<bool> done{false};
  // The thread is detached and its completion is awaited with WaitOrDie, so a Get that stays
  // blocked does not hang the test on a join.
  std::thread([&] {
    other = gThrowingFirst.Get([] { return new int(7); });
    done = true;
  }).detach();
  WaitOrDie([&] { return done.load(); }, "Get after a construction that threw");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(*other, 7);
  // The instance already exists, so this factory is not called and the earlier pointer comes back.
  EXPECT_EQ(gThrowingFirst.Get([] { return new int(8); }), other);
  delete gThrowingFirst.Reset();
}

}  // namespace

/*
 * Tests the thread and lock rules that the debug checks enforce. TQThreadChecker binds to the
 * thread that makes it, and once detached it binds to whichever thread calls next. OnOtherThread
 * runs a body on a fresh thread and joins it, so each test reads the result right after. The
 * RuleChecks fixture skips when NF_CHECKS_ON is false and uses threadsafe death tests, because
 * each aborting statement starts a thread. Each death test expects the message of the broken rule:
 * a model touched off its owner's thread, or a lock-held check made without the lock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/CDeviceListModel.h"
#include "base/Check.h"
#include "base/TQAtomLocker.h"
#include "base/TQByteBufferManager.h"
#include "base/TQThreadChecker.h"

namespace {

// Runs `body` on a thread of its own and waits for it.
template <class F>
void OnOtherThread(F body) {
  std::thread other(body);
  other.join();
}

class RuleChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NF_CHECKS_ON) GTEST_SKIP() << "built without NASFINDER_CHECKS";
    // The statements start threads of their own: the child runs them from a fresh start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST(TQThreadChecker, AllowedOnMakingThreadDisallowedOnOthers) {
  TQThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnValidThread());
  bool other = true;
  OnOtherThread([&] { other = checker.CalledOnValidThread(); });
  EXPECT_FALSE(other);
  EXPECT_TRUE(checker.CalledOnValidThread());
}

TEST(TQThreadChecker, DetachedBindsToNextCallerOnly) {
  TQThreadChecker checker;
  checker.DetachFromThread();
  EXPECT_EQ(checker.BoundThread(), 0u);
  bool first = false;
  OnOtherThread([&] { first = checker.CalledOnValidThread(); });
  EXPECT_TRUE(first);
  // The other thread has ended, yet the checker stays bound to it, so the thread that made the
  // checker is now refused.
  EXPECT_FALSE(checker.CalledOnValidThread());
}

TEST_F(RuleChecks, DeviceListModelCalledFromAnotherThreadAborts) {
  CDeviceListModel model;
  model.CheckOffline();  // the owner's own call passes
  EXPECT_DEATH(OnOtherThread([&] { model.CheckOffline(); }), "called on a thread other than the owner's");
  EXPECT_DEATH(OnOtherThread([&] { model.OnRecvDevMsg(u"[a]\r\nid=x"); }), "called on a thread other than the owner's");
}

TEST_F(RuleChecks, LockHeldPassesForHolderOnly) {
  for (bool reentrant : {false, true}) {
    SCOPED_TRACE(reentrant);
    TQAtomLocker plain;
    TQAtomLockerV counted;
    // TQAtomLockerV is used through a TQAtomLocker reference, so the same checks run on both kinds
    // of locker.
    TQAtomLocker& locker = reentrant ? counted : plain;
    EXPECT_DEATH(NF_CHECK_LOCK_HELD(locker), "the caller must hold the lock");
    locker.Lock();
    NF_CHECK_LOCK_HELD(locker);
    // Holding the lock on the test thread does not satisfy the check when it runs on another
    // thread.
    EXPECT_DEATH(OnOtherThread([&] { NF_CHECK_LOCK_HELD(locker); }), "the caller must hold the lock");
    locker.Unlock();
    EXPECT_DEATH(NF_CHECK_LOCK_HELD(locker), "the caller must hold the lock");
  }
}

TEST_F(RuleChecks, PoolHelperWithoutItsLockAborts) {
  TQByteBufferManager pool(1024, 1024, 4096);
  pool.Lock();
  EXPECT_NE(pool.FindBufferList(100), nullptr);
  pool.Unlock();
  EXPECT_DEATH(pool.FindBufferList(100), "the caller must hold the lock");
  EXPECT_DEATH(pool.TakeLocker(), "the caller must hold the lock");
}

}  // namespace

// The select observer: its thread follows the target list, it reports each armed
// target at most once per arming, and the observer registry finds it by name.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "base/Check.h"
#include "net/ITQSocketObserver.h"
#include "net/TQSocketSelectObserver.h"
#include "platform/MessageQueue.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tests/Deadline.h"

namespace {

using platform::INVALID_SOCKET;

using testwait::WaitFor;

// A target that records its notices; `onRead` runs inside the notice.
class RecordingTarget : public TQSocketObserverTarget, public TQSocketObserverTargetDelegate {
 public:
  std::atomic<int> reads{0};
  std::atomic<int> errors{0};
  std::atomic<uint32_t> noticeThread{0};
  std::atomic<bool> armedDuringNotice{false};
  std::function<void()> onRead;

  void Arm() { SetArmed(this); }
  void OnTargetRead(ITQSocketObserver*) override {
    noticeThread = platform::GetCurrentThreadId();
    armedDuringNotice = GetArmed() != nullptr;
    ++reads;
    if (onRead) onRead();
  }
  void OnTargetError(ITQSocketObserver*) override {
    noticeThread = platform::GetCurrentThreadId();
    ++errors;
  }
};

// A loopback UDP socket with one datagram waiting (always readable), or, made with
// false, with none until Send.
class ReadableSocket {
 public:
  explicit ReadableSocket(bool readable = true) {
    rx_ = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
    tx_ = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
    const uint16_t family = platform::kAfInet;
    std::memcpy(record_, &family, 2);
    record_[4] = 127;
    record_[7] = 1;
    platform::bind(rx_, record_, 16);
    int32_t length = 16;
    platform::getsockname(rx_, record_, &length);
    if (readable) Send();
  }
  ~ReadableSocket() { Close(); }
  void Send() {
    platform::sendto(tx_, "x", 1, 0, record_, 16);
    platform::SelectRead(rx_, 2000);
  }
  void Close() {
    if (rx_ != INVALID_SOCKET) platform::closesocket(rx_);
    if (tx_ != INVALID_SOCKET) platform::closesocket(tx_);
    rx_ = tx_ = INVALID_SOCKET;
  }
  platform::SOCKET Get() const { return rx_; }

 private:
  platform::SOCKET rx_ = INVALID_SOCKET;
  platform::SOCKET tx_ = INVALID_SOCKET;
  uint8_t record_[16] = {};
};

TEST(SelectObserver, ThreadFollowsTheTargetList) {
  TQSocketSelectObserver observer;
  RecordingTarget a, b;
  EXPECT_FALSE(observer.IsRunning());
  EXPECT_EQ(observer.GetThreadId(), 0u);

  EXPECT_TRUE(observer.AddTarget(&a));
  EXPECT_TRUE(observer.IsRunning()) << "the first target starts the thread";
  EXPECT_NE(observer.GetThreadId(), 0u);
  EXPECT_TRUE(observer.AddTarget(&a)) << "a second add of the same target is harmless";

  EXPECT_FALSE(observer.RemoveTarget(&b)) << "never added";
  EXPECT_TRUE(observer.IsRunning());

  EXPECT_TRUE(observer.RemoveTarget(&a));
  EXPECT_FALSE(observer.IsRunning()) << "one entry only: removing it once stops the thread";
  EXPECT_EQ(observer.GetThreadId(), 0u);
  EXPECT_FALSE(observer.RemoveTarget(&a));

  // Stop with targets left, then a new target starts a new thread.
  observer.AddTarget(&a);
  EXPECT_TRUE(observer.Stop());
  EXPECT_FALSE(observer.IsRunning());
  EXPECT_TRUE(observer.AddTarget(&b));
  EXPECT_TRUE(observer.IsRunning());
  EXPECT_TRUE(observer.Start());
  EXPECT_TRUE(observer.IsRunning());
  observer.RemoveTarget(&a);
  observer.RemoveTarget(&b);
  EXPECT_FALSE(observer.IsRunning());
}

TEST(SelectObserver, ReadableTargetIsReportedOncePerArmingOnTheObserverThread) {
  TQSocketSelectObserver observer;
  ReadableSocket socket;
  RecordingTarget target;
  target.SetSocket(socket.Get());
  target.Arm();
  observer.AddTarget(&target);

  ASSERT_TRUE(WaitFor([&] { return target.reads.load() == 1; }));
  EXPECT_EQ(target.noticeThread.load(), observer.GetThreadId());
  EXPECT_FALSE(target.armedDuringNotice.load()) << "disarmed before the notice";
  EXPECT_EQ(target.GetArmed(), nullptr);

  // The data stays unread: many turns pass without a second notice.
  platform::Sleep(100);
  EXPECT_EQ(target.reads.load(), 1);

  target.Arm();
  ASSERT_TRUE(WaitFor([&] { return target.reads.load() == 2; }));
  observer.RemoveTarget(&target);
  EXPECT_EQ(target.errors.load(), 0);
}

TEST(SelectObserver, DisarmedTargetIsNeverPolledAndAFailedPollIsAnError) {
  TQSocketSelectObserver observer;
  // Polling an invalid handle fails, so any poll of this target would show as an error.
  RecordingTarget target;
  ReadableSocket other;
  RecordingTarget witness;  // a readable target, to know that turns have run
  witness.SetSocket(other.Get());
  observer.AddTarget(&target);
  observer.AddTarget(&witness);
  witness.Arm();
  ASSERT_TRUE(WaitFor([&] { return witness.reads.load() == 1; }));
  witness.Arm();
  ASSERT_TRUE(WaitFor([&] { return witness.reads.load() == 2; }));
  EXPECT_EQ(target.errors.load(), 0);

  target.Arm();
  ASSERT_TRUE(WaitFor([&] { return target.errors.load() == 1; }));
  EXPECT_EQ(target.GetError(), platform::kErrBadHandle);
  EXPECT_EQ(target.GetArmed(), nullptr);
  EXPECT_EQ(target.reads.load(), 0);
  observer.RemoveTarget(&target);
  observer.RemoveTarget(&witness);
}

TEST(SelectObserver, NoticeHandlerMayRemoveTheLastTargetAndTheThreadEnds) {
  TQSocketSelectObserver observer;
  ReadableSocket socket;
  RecordingTarget target;
  target.SetSocket(socket.Get());
  target.onRead = [&] { observer.RemoveTarget(&target); };
  target.Arm();
  observer.AddTarget(&target);
  ASSERT_TRUE(WaitFor([&] { return !observer.IsRunning(); })) << "no wait on itself";
  EXPECT_EQ(target.reads.load(), 1);

  // The ended thread is replaced by the next AddTarget.
  target.onRead = nullptr;
  target.Arm();
  observer.AddTarget(&target);
  EXPECT_TRUE(observer.IsRunning());
  ASSERT_TRUE(WaitFor([&] { return target.reads.load() == 2; }));
  observer.RemoveTarget(&target);
}

TEST(SelectObserver, IdleTurnsPumpTheObserverThreadsWindowMessages) {
  TQSocketSelectObserver observer;
  ReadableSocket socket;
  RecordingTarget target;
  target.SetSocket(socket.Get());
  // A window made on the observer thread, from inside a notice.
  static std::atomic<uint32_t> procThread{0};
  procThread = 0;
  std::atomic<uint64_t> window{0};
  target.onRead = [&] {
    window = platform::CreateHiddenWindow([](platform::WindowHandle, uint32_t, platform::WParam, platform::LParam) {
               procThread = platform::GetCurrentThreadId();
               return platform::LResult{0};
             }).id;
  };
  target.Arm();
  observer.AddTarget(&target);
  ASSERT_TRUE(WaitFor([&] { return window.load() != 0; }));

  ASSERT_TRUE(platform::PostMessage(platform::WindowHandle{window.load()}, platform::kWmUser, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return procThread.load() != 0; }));
  EXPECT_EQ(procThread.load(), observer.GetThreadId());
  platform::DestroyWindow(platform::WindowHandle{window.load()});
  observer.RemoveTarget(&target);
}

TEST(SelectObserver, IdleObserverWaitsWithoutTimeOutAndArmingWakesIt) {
  TQSocketSelectObserver observer;
  ReadableSocket quiet(false), readable;
  RecordingTarget waiting, disarmed;
  waiting.SetSocket(quiet.Get());
  disarmed.SetSocket(readable.Get());
  waiting.Arm();
  observer.AddTarget(&waiting);
  observer.AddTarget(&disarmed);
  testwait::Settle();
  // Nothing to report and nothing queued: the thread stays in its wait.
  const uint64_t rounds = observer.GetWaitCount();
  platform::Sleep(100);
  EXPECT_EQ(observer.GetWaitCount(), rounds);

  // Arming the readable target from here wakes the wait; data on the armed one too.
  disarmed.Arm();
  ASSERT_TRUE(WaitFor([&] { return disarmed.reads.load() == 1; }));
  quiet.Send();
  ASSERT_TRUE(WaitFor([&] { return waiting.reads.load() == 1; }));
  testwait::Settle();
  const uint64_t after = observer.GetWaitCount();
  platform::Sleep(100);
  EXPECT_EQ(observer.GetWaitCount(), after) << "reported targets are disarmed: idle again";
  observer.RemoveTarget(&waiting);
  observer.RemoveTarget(&disarmed);
}

TEST(SelectObserver, TargetRemovedDuringTheWaitIsNeverReportedEvenWithItsDescriptorReused) {
  TQSocketSelectObserver observer;
  RecordingTarget keeper;  // keeps the thread running
  observer.AddTarget(&keeper);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RecordingTarget removed, added;
    {
      ReadableSocket quiet(false);
      removed.SetSocket(quiet.Get());
      removed.Arm();
      observer.AddTarget(&removed);
      // Still armed when it goes: only the removal keeps it from being reported.
      EXPECT_TRUE(observer.RemoveTarget(&removed));
      quiet.Send();
    }
    // The descriptor number is free again; a new readable socket may well get it.
    ReadableSocket reused;
    added.SetSocket(reused.Get());
    added.Arm();
    observer.AddTarget(&added);
    ASSERT_TRUE(WaitFor([&] { return added.reads.load() == 1; }));
    observer.RemoveTarget(&added);
    EXPECT_EQ(removed.reads.load() + removed.errors.load(), 0);
  }
  observer.RemoveTarget(&keeper);
}

TEST(SelectObserver, OneReportPerArmingWhileReArmAndRemovalRace) {
  TQSocketSelectObserver observer;
  RecordingTarget keeper;
  observer.AddTarget(&keeper);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ReadableSocket socket;  // stays readable: every arming finds it ready
    RecordingTarget target;
    target.SetSocket(socket.Get());
    std::atomic<int> arms{0};
    std::atomic<bool> stop{false};
    // Re-arms as soon as each report has taken the arming, as a socket's reads do.
    std::thread rearmer([&] {
      while (!stop.load()) {
        if (target.GetArmed() == nullptr) {
          ++arms;
          target.Arm();
        }
        std::this_thread::yield();
      }
    });
    observer.AddTarget(&target);
    ASSERT_TRUE(WaitFor([&] { return target.reads.load() >= 3; }));
    EXPECT_TRUE(observer.RemoveTarget(&target));
    socket.Close();
    const int reportsAtRemoval = target.reads.load();
    testwait::Settle();  // the re-arming goes on meanwhile
    stop = true;
    rearmer.join();
    EXPECT_EQ(target.reads.load(), reportsAtRemoval) << "no report after RemoveTarget returned";
    EXPECT_LE(target.reads.load(), arms.load()) << "never two reports for one arming";
    EXPECT_GE(target.reads.load(), arms.load() - 1) << "every arming but the last was reported";
    EXPECT_EQ(target.errors.load(), 0);
  }
  observer.RemoveTarget(&keeper);
}

TEST(SelectObserverDeathTest, TargetDestroyedWhileListedStopsAtOnce) {
  if (!NF_CHECKS_ON) GTEST_SKIP() << "built without NASFINDER_CHECKS";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TQSocketSelectObserver observer;
        auto* target = new RecordingTarget;
        observer.AddTarget(target);
        delete target;
      },
      "destroyed while an observer lists it");
}

TEST(SocketObserverRegistry, FindsObserversByNameAndAdoptsTheFirstName) {
  RecordingTarget unnamed;
  EXPECT_FALSE(AddTargetToSocketObserver(&unnamed)) << "no observer registered yet";
  EXPECT_TRUE(unnamed.GetObserverName().empty());

  TQSocketSelectObserver observer;
  TQSocketSelectObserver sameName;
  ASSERT_TRUE(RegisterSocketObserver(&observer));
  EXPECT_FALSE(RegisterSocketObserver(&sameName)) << "one observer per name";
  EXPECT_EQ(FindSocketObserver(u"TQSocketSelectObserver"), &observer);
  EXPECT_EQ(FindSocketObserver(u"tqsocketselectobserver"), nullptr);

  EXPECT_TRUE(AddTargetToSocketObserver(&unnamed));
  EXPECT_EQ(unnamed.GetObserverName(), u"TQSocketSelectObserver");
  EXPECT_TRUE(observer.IsRunning());

  RecordingTarget elsewhere;
  elsewhere.SetObserverName(u"NoSuchObserver");
  EXPECT_FALSE(AddTargetToSocketObserver(&elsewhere));

  RemoveTargetFromSocketObservers(&unnamed);
  EXPECT_FALSE(observer.IsRunning());
  EXPECT_FALSE(sameName.IsRunning());
  // The observer leaves the registry when it is destroyed.
  {
    TQSocketSelectObserver shortLived;
    UnregisterSocketObserver(&observer);
    EXPECT_TRUE(RegisterSocketObserver(&shortLived));
  }
  EXPECT_EQ(FindSocketObserver(u"TQSocketSelectObserver"), nullptr);
}

}  // namespace

/*
 * Checks how CGNotification, registered under one name of a TQNotificationCenter, delivers posts
 * to handlers on the threads that added them. A post made on a handler's own thread runs that
 * handler inside Post. A post from any other thread is queued for the adding thread and runs only
 * when that thread pumps; until then the queued message keeps the notification and its payload
 * alive. Payload counts its own destruction and snapshots the handler count at that moment, so the
 * tests can see that each reference goes back exactly once, and after handling. The fixture
 * registers its binding on construction; tests that need another center or name build their own
 * binding.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "app/CGNotification.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "runtime/TQInvokeInfo.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQWorkThread.h"
#include "tests/Deadline.h"

namespace {

// A heap payload that records its destruction and whether a handler ran before it.
class Payload : public TQObject {
 public:
  // The creator holds one reference, which each test gives back with Release(true). Heap ownership
  // lets the final release destroy the object, and the destroyed counter then shows it.
  Payload(std::atomic<int>* destroyed, std::atomic<int>* handled) : destroyed_(destroyed), handled_(handled) {
    SetLocker(nullptr);
    SetHeapOwned(true);
    Retain();
  }
  ~Payload() override {
    // The static snapshot is shared by every Payload and is overwritten at each destruction, so a
    // check of it is only meaningful right after the payload under test has gone. It stays -1
    // until the first destruction.
    handledBeforeRelease = handled_->load();
    ++*destroyed_;
  }
  static inline std::atomic<int> handledBeforeRelease{-1};

 private:
  std::atomic<int>* destroyed_;
  std::atomic<int>* handled_;
};

class Target {
 public:
  virtual ~Target() = default;
  // Records the thread and payload of each call, so a test can tell where the handler ran and with
  // what.
  virtual bool OnMsg(TQNotification* n) {
    lastThread = platform::GetCurrentThreadId();
    lastPayload = n->payload;
    ++calls;
    return false;  // the binding does not care
  }
  std::atomic<int> calls{0};
  std::atomic<uint32_t> lastThread{0};
  std::atomic<TQObject*> lastPayload{nullptr};
};

// Runs a function on a work thread through its invoker.
class Call : public TQInvokeInfo {
 public:
  // dueTime is set to the current tick so the worker treats the call as due at once.
  static Call* Make(std::function<void()> fn) {
    auto* c = new Call(std::move(fn));
    c->SetLocker(nullptr);
    c->SetHeapOwned(true);
    c->dueTime = platform::GetTickCount();
    return c;
  }
  void Invoke() override { fn_(); }

 private:
  explicit Call(std::function<void()> fn) : fn_(std::move(fn)) {}
  std::function<void()> fn_;
};

class Binding : public ::testing::Test {
 protected:
  // The fixture registers on the test thread, which RegistersItsNameAndThread expects to see as
  // RegisteringThread.
  Binding() { binding.Register(u"Nt_OnRecvDevMsgV4", &center); }
  bool Post(TQObject* payload) { return binding.Center()->Post(binding.NameId(), payload); }
  // Posts from a thread of its own and waits for it.
  void PostFromAnotherThread(TQObject* payload) {
    // The lambda captures by reference, which is valid because join returns only after Post has
    // finished on the other thread.
    std::thread poster([&] { EXPECT_TRUE(Post(payload)); });
    poster.join();
  }
  TQNotificationCenter center;
  CGNotification binding;
};

TEST_F(Binding, RegistersItsNameAndThread) {
  EXPECT_EQ(binding.Center(), &center);
  EXPECT_EQ(binding.NameId(), center.FindName(u"Nt_OnRecvDevMsgV4"));
  EXPECT_NE(binding.NameId(), 0u);
  EXPECT_EQ(binding.RegisteringThread(), platform::GetCurrentThreadId());
}

TEST_F(Binding, PostOnTheHandlerThreadIsHandledInsidePost) {
  Target target;
  EXPECT_TRUE(binding.AddHandler(&target, &Target::OnMsg));
  std::atomic<int> destroyed{0};
  auto* payload = new Payload(&destroyed, &target.calls);
  ASSERT_TRUE(Post(payload));
  EXPECT_EQ(target.calls, 1);
  EXPECT_EQ(target.lastThread, platform::GetCurrentThreadId());
  EXPECT_EQ(target.lastPayload, payload);
  // Dropping the creator's reference destroys the payload at once, which shows that the direct
  // path kept no reference after Post returned.
  payload->Release(true);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(Binding, PostOnAnotherThreadIsHandledWhenTheHandlerThreadPumps) {
  Target target;
  binding.AddHandler(&target, &Target::OnMsg);
  std::atomic<int> destroyed{0};
  auto* payload = new Payload(&destroyed, &target.calls);
  PostFromAnotherThread(payload);
  // After this release, only the queued message holds the payload.
  payload->Release(true);
  EXPECT_EQ(target.calls, 0) << "nothing runs before this thread pumps";
  EXPECT_EQ(destroyed, 0) << "the queued message keeps the notification and its payload";
  // Pumps this thread's queue until the handler has run, because the handler belongs to the thread
  // that added it.
  testwait::WaitOrDie(
      [&] {
        platform::PumpAll();
        return target.calls.load() == 1;
      },
      "handler on the adding thread");
  EXPECT_EQ(target.lastThread, platform::GetCurrentThreadId());
  EXPECT_EQ(destroyed, 1) << "released exactly once";
  EXPECT_EQ(Payload::handledBeforeRelease, 1) << "released after the handler";
}

TEST_F(Binding, HandlersOfTwoThreadsEachRunOnTheirOwnThread) {
  Target mine, theirs;
  binding.AddHandler(&mine, &Target::OnMsg);
  // Only the worker's own pumping can reach the handler that is added there.
  TQWorkThread worker;  // its loop pumps its queue
  ASSERT_TRUE(worker.Start());
  std::atomic<bool> added{false};
  // AddHandler runs on the worker thread, so that handler is tied to the worker and not to the
  // test thread.
  worker.Queue(Call::Make([&] {
    binding.AddHandler(&theirs, &Target::OnMsg);
    added = true;
  }));
  testwait::WaitOrDie([&] { return added.load(); }, "handler added on the worker");

  std::atomic<int> destroyed{0}, unused{0};
  auto* payload = new Payload(&destroyed, &unused);
  PostFromAnotherThread(payload);
  payload->Release(true);
  testwait::WaitOrDie(
      [&] {
        platform::PumpAll();
        return mine.calls.load() == 1 && theirs.calls.load() == 1;
      },
      "both handlers");
  EXPECT_EQ(mine.lastThread, platform::GetCurrentThreadId());
  EXPECT_EQ(theirs.lastThread, worker.ThreadId());
  // The last reference may be dropped on the worker after its handler has run, so the test waits
  // for the destruction.
  testwait::WaitOrDie([&] { return destroyed.load() == 1; }, "payload released once");
  worker.Stop(500);
}

TEST_F(Binding, WithoutHandlersANotificationIsLeftAsItWas) {
  // With no handlers, OnNotification takes no reference and keeps none, so the count stays where
  // Retain left it.
  auto* n = NewNotification();
  n->Retain();
  binding.OnNotification(n);
  EXPECT_EQ(n->RetainCount(), 1);
  n->Release(true);
  // Post reports success even with a null payload and no handler.
  EXPECT_TRUE(Post(nullptr));
}

TEST_F(Binding, NotificationNotOnTheHeapTravelsAsACopy) {
  Target target;
  binding.AddHandler(&target, &Target::OnMsg);
  std::atomic<int> destroyed{0}, unused{0};
  auto* payload = new Payload(&destroyed, &unused);
  TQNotification onStack;  // not heap-owned: it cannot outlive this scope
  onStack.nameId = static_cast<int32_t>(binding.NameId());
  // Retain returns the object itself, so the notification on the stack holds a second reference to
  // the payload: the creator's plus its own.
  onStack.payload = payload->Retain();
  onStack.user[1] = 42;
  TQNotification* seen = nullptr;
  uintptr_t seenUser = 0;
  // Spy records the pointer it receives and one user slot, which proves that a different object
  // arrived carrying the same fields.
  struct Spy : Target {
    TQNotification** seen;
    uintptr_t* user;
    bool OnMsg(TQNotification* n) override {
      *seen = n;
      *user = n->user[1];
      return Target::OnMsg(n);
    }
  } spy;
  spy.seen = &seen;
  spy.user = &seenUser;
  binding.AddHandler<Target>(&spy, &Target::OnMsg);
  // Calling OnNotification from another thread forces the queued path, on which a notification
  // that is not heap-owned is copied.
  std::thread other([&] { binding.OnNotification(&onStack); });
  other.join();
  testwait::WaitOrDie(
      [&] {
        platform::PumpAll();
        return spy.calls.load() == 1 && target.calls.load() == 1;
      },
      "copy handled");
  EXPECT_NE(seen, &onStack);
  EXPECT_EQ(seenUser, 42u);
  EXPECT_EQ(target.lastPayload, payload);
  // The two remaining references are the creator's and onStack's.
  EXPECT_EQ(payload->RetainCount(), 2) << "the copy gave its payload reference back";
  payload->Release(true);
  EXPECT_EQ(destroyed, 0);
  // onStack's destructor drops the last reference.
}

TEST_F(Binding, HandlerOfAThreadThatHasGoneLeaksNothing) {
  Target target;
  // The thread ends right after adding its handler, so nothing is left to pump that handler's
  // queue.
  std::thread gone([&] { binding.AddHandler(&target, &Target::OnMsg); });
  gone.join();  // its queue and window went with it
  std::atomic<int> destroyed{0}, unused{0};
  auto* payload = new Payload(&destroyed, &unused);
  // Post still reports success even though the message cannot be queued.
  EXPECT_TRUE(Post(payload));
  payload->Release(true);
  EXPECT_EQ(destroyed, 1) << "the reference of a message that could not be queued is given back";
  EXPECT_EQ(target.calls, 0);
}

TEST(BindingShutdown, QueuedNotificationsOfADestroyedBindingAreReleasedUnhandled) {
  // The handler's thread has stopped pumping (the window has closed); a notification
  // queued for it is never handled, but its reference and payload are given back when
  // the binding goes.
  TQNotificationCenter center;
  Target target;
  std::atomic<int> destroyed{0}, unused{0};
  {
    // The binding lives in an inner scope so its destruction can be observed while its queued
    // message is never pumped.
    CGNotification binding;
    binding.Register(u"Nt_OnRecvDevMsgV6", &center);
    binding.AddHandler(&target, &Target::OnMsg);
    auto* payload = new Payload(&destroyed, &unused);
    std::thread poster([&] { EXPECT_TRUE(binding.Center()->Post(binding.NameId(), payload)); });
    poster.join();
    payload->Release(true);
    EXPECT_EQ(destroyed, 0) << "the queued message still holds the notification";
  }
  // Destroying the binding released the queued notification and, with it, the payload.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(target.calls, 0);
  platform::PumpAll();
  EXPECT_EQ(target.calls, 0);
}

TEST_F(Binding, UnboundBindingsAreReachedNoMore) {
  Target target;
  std::atomic<int> destroyed{0}, unused{0};
  {
    // A second binding is placed on the fixture's name and also on "Other", to show that
    // destroying it removes it from both.
    CGNotification second;
    second.Register(u"Nt_OnRecvDevMsgV4", &center);
    second.AddHandler(&target, &Target::OnMsg);
    center.AddObserver(&second, u"Other", 0);
    // This post runs on the handler's thread, so the handler has already run when Post returns and
    // the count can be checked at once.
    Post(nullptr);
    EXPECT_EQ(target.calls, 1);
  }
  // Destroyed: gone from every name.
  auto* payload = new Payload(&destroyed, &unused);
  // No handler is reached by either post: the second binding is gone, and the fixture's binding
  // has no handler yet.
  Post(payload);
  center.Post(center.FindName(u"Other"), payload);
  payload->Release(true);
  EXPECT_EQ(target.calls, 1);
  EXPECT_EQ(destroyed, 1);

  // Register moves a binding to another name.
  binding.AddHandler(&target, &Target::OnMsg);
  const uint32_t oldId = binding.NameId();
  // Registering again takes the binding off its old name, so a later post to oldId reaches
  // nothing.
  binding.Register(u"Nt_OnRecvDevMsgV6", &center);
  EXPECT_NE(binding.NameId(), oldId);
  center.Post(oldId, nullptr);
  EXPECT_EQ(target.calls, 1);
  Post(nullptr);
  EXPECT_EQ(target.calls, 2);
  // Unregister clears both Center and NameId, and later posts on the name no longer reach the
  // handler.
  binding.Unregister();
  EXPECT_EQ(binding.Center(), nullptr);
  EXPECT_EQ(binding.NameId(), 0u);
  center.Post(center.FindName(u"Nt_OnRecvDevMsgV6"), nullptr);
  EXPECT_EQ(target.calls, 2);
}

TEST_F(Binding, HandlerMayAddAnotherHandlerWhileCalledDirectly) {
  struct Adder : Target {
    CGNotification* binding = nullptr;
    Target* next = nullptr;
    bool OnMsg(TQNotification* n) override {
      // The handler adds next only on its first call, which checks that a handler appended during
      // the walk is reached in the same pass.
      if (calls == 0) binding->AddHandler(next, &Target::OnMsg);
      return Target::OnMsg(n);
    }
  } adder;
  Target next;
  adder.binding = &binding;
  adder.next = &next;
  binding.AddHandler<Target>(&adder, &Target::OnMsg);
  Post(nullptr);
  EXPECT_EQ(adder.calls, 1);
  EXPECT_EQ(next.calls, 1) << "appended during the walk, reached in the same pass";
}

}  // namespace

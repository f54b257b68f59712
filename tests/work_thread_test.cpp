/*
 * Tests for the due-time invocation queue and for the work thread that runs it. Call wraps a
 * function in a heap-owned invocation with a due tick, and Script is a delegate whose start and
 * step answers the test sets while it counts starts, steps and exits. The queue tests drive the
 * invoker by hand. The thread tests start real threads, queue Calls onto them and poll through
 * testwait::WaitOrDie until the expected effect appears. The last groups cover the main thread
 * object published in an environment variable, hidden windows pumped by a thread's step, long idle
 * waits and message floods.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Env.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/TQInvokeInfo.h"
#include "runtime/TQInvoker.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQWorkThread.h"
#include "tests/Deadline.h"

namespace {

// A heap invocation that runs a function; the invoker's release disposes of it.
class Call : public TQInvokeInfo {
 public:
  // The only way to build a Call: it passes no locker, marks the object heap-owned so the
  // invoker's release disposes of it, and stamps the due tick, usually GetTickCount() plus a
  // delay.
  static Call* Make(uint32_t due, std::function<void()> fn) {
    auto* c = new Call(std::move(fn));
    c->SetLocker(nullptr);
    c->SetHeapOwned(true);
    c->dueTime = due;
    return c;
  }
  // Runs on whichever thread runs the invoker: the test's thread for a bare TQInvoker, the work
  // thread after Queue on a TQWorkThread.
  void Invoke() override { fn_(); }

 private:
  explicit Call(std::function<void()> fn) : fn_(std::move(fn)) {}
  std::function<void()> fn_;
};

// A delegate whose answers are set by the test; counts what the thread did.
class Script : public TQWorkThreadDelegate {
 public:
  // Returning false skips the loop, yet exit is still called, as the first
  // DelegateAnswersShapeTheLoop case expects.
  bool OnThreadStart(TQWorkThread*) override {
    ++starts;
    return startResult;
  }
  // With no step function set, this falls back to the thread's own Step. A false answer ends the
  // loop after this pass.
  bool OnThreadStep(TQWorkThread* t, int32_t* spare) override {
    ++steps;
    return step ? step(t) : t->Step(spare);
  }
  int32_t OnThreadExit(TQWorkThread*) override {
    ++exits;
    return 0;
  }
  bool startResult = true;
  std::function<bool(TQWorkThread*)> step;
  // Atomic because the work thread writes these while the test thread polls them.
  std::atomic<int> starts{0}, steps{0}, exits{0};
};

// Requires both the running flag cleared and the thread id reset to zero.
bool Stopped(TQWorkThread& t) { return !t.IsRunning() && t.ThreadId() == 0; }

// Queued as 30, 10a, 10b. The expected 10a, 10b, 30 shows sorting by due time, with queue order
// kept among equal ones.
TEST(TQInvoker, EqualDueTimesRunInQueueOrderAndEachOnlyWhenDue) {
  TQInvoker invoker;
  std::mutex m;
  std::vector<std::string> order;
  const uint32_t now = platform::GetTickCount();
  auto add = [&](const char* name, uint32_t delay) {
    const uint32_t due = now + delay;
    invoker.Queue(Call::Make(due, [&, name, due] {
      // The unsigned difference is read as signed so a tick wrap still counts as lateness: due
      // 0xFFFFFFFE run at 0x00000001 gives 3, not a huge number.
      EXPECT_GE(static_cast<int32_t>(platform::GetTickCount() - due), 0) << name << " ran early";
      std::lock_guard<std::mutex> hold(m);
      order.push_back(name);
    }));
  };
  add("30", 30);
  add("10a", 10);
  add("10b", 10);
  // The earliest entry is still 10 ticks away, so RunDue reports that it ran nothing.
  EXPECT_FALSE(invoker.RunDue()) << "nothing is due yet";
  EXPECT_TRUE(order.empty());
  // Each round runs whatever has come due, then sleeps 1 ms, until all three have run.
  testwait::WaitOrDie(
      [&] {
        invoker.RunDue();
        platform::Sleep(1);
        return order.size() == 3;
      },
      "three invocations");
  EXPECT_EQ(order, (std::vector<std::string>{"10a", "10b", "30"}));
  // Once everything has run the queue is empty, so HasDue and RunOne both answer false.
  EXPECT_FALSE(invoker.HasDue());
  EXPECT_FALSE(invoker.RunOne());
}

// Across the wrap, 0xFFFFFFF0 lies 16 ticks before 0x00000000 and 32 before 0x00000010, so the
// numerically largest value must run first.
TEST(TQInvoker, OrdersDueTimesAcrossTheTickWrap) {
  TQInvoker invoker;
  std::vector<uint32_t> order;
  for (uint32_t due : {0x00000010u, 0xFFFFFFF0u, 0x00000000u})
    invoker.Queue(Call::Make(due, [&order, due] { order.push_back(due); }));
  // The null entry adds nothing to order, as the three-value expectation shows.
  invoker.Queue(nullptr);
  // RunOne takes the head whatever the current tick, so this loop drains all three entries even
  // though none need be due.
  while (invoker.RunOne()) {
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0xFFFFFFF0u, 0x00000000u, 0x00000010u}));
}

// Both entries are due 100 seconds ahead. The invoker's destruction must dispose of both (gone 2)
// without running either (ran 0).
TEST(TQInvoker, DestructionReleasesQueuedEntriesWithoutRunningThem) {
  struct Counted : TQInvokeInfo {
    Counted(int* ran, int* gone) : ran_(ran), gone_(gone) {
      SetHeapOwned(true);
      dueTime = platform::GetTickCount() + 100000;
    }
    ~Counted() override { ++*gone_; }
    void Invoke() override { ++*ran_; }
    int *ran_, *gone_;
  };
  int ran = 0, gone = 0;
  {
    TQInvoker invoker;
    invoker.Queue(new Counted(&ran, &gone));
    invoker.Queue(new Counted(&ran, &gone));
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(gone, 2);
}

TEST(TQWorkThread, StartTwiceMakesOneThreadAndStopEndsIt) {
  Script script;
  TQWorkThread t;
  t.delegate = &script;
  ASSERT_TRUE(t.Start());
  const uint32_t id = t.ThreadId();
  EXPECT_TRUE(t.IsRunning());
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, platform::GetCurrentThreadId());
  // A second Start on a running thread succeeds without a new thread: the id is unchanged.
  EXPECT_TRUE(t.Start());
  EXPECT_EQ(t.ThreadId(), id);
  // Waiting for one step makes sure the start hook has run before it is counted.
  testwait::WaitOrDie([&] { return script.steps.load() > 0; }, "first pass of the loop");
  EXPECT_EQ(script.starts, 1);
  t.Stop(500);
  EXPECT_TRUE(Stopped(t));
  EXPECT_EQ(script.exits, 1);
  // Back to idle: it starts again on a fresh thread.
  ASSERT_TRUE(t.Start());
  EXPECT_TRUE(t.IsRunning());
  t.Stop(500);
  EXPECT_EQ(script.starts, 2);
  EXPECT_EQ(script.exits, 2);
}

TEST(TQWorkThread, StopOfANeverStartedThreadReturnsAtOnce) {
  TQWorkThread t;
  t.Stop(500);
  EXPECT_TRUE(Stopped(t));
  EXPECT_TRUE(t.WaitStopped(0));
}

// Each case changes one delegate answer and checks the number of steps and whether the call queued
// inside the step ran.
TEST(TQWorkThread, DelegateAnswersShapeTheLoop) {
  struct Case {
    const char* what;
    bool startResult;
    bool stepResult;
    bool stopFromInside;
    int expectedSteps;
  };
  for (const Case& c : {Case{"start refused: no loop, exit still called", false, true, false, 0},
                        Case{"step false ends the loop after one pass", true, false, false, 1},
                        Case{"Stop from the work thread ends the loop", true, true, true, 1}}) {
    Script script;
    script.startResult = c.startResult;
    std::atomic<bool> invoked{false};
    script.step = [&](TQWorkThread* t) {
      // Due in this pass: it still runs when the step ends the loop.
      t->Queue(Call::Make(platform::GetTickCount(), [&] { invoked = true; }));
      // Stop called on the work thread itself returns, so the step can return and the exit hook
      // still runs once.
      if (c.stopFromInside) t->Stop(500);
      return c.stepResult;
    };
    TQWorkThread t;
    t.delegate = &script;
    ASSERT_TRUE(t.Start()) << c.what;
    // Exit counted and thread state reset are separate observations, so the test waits for each.
    testwait::WaitOrDie([&] { return script.exits.load() == 1; }, c.what);
    testwait::WaitOrDie([&] { return Stopped(t); }, c.what);
    EXPECT_EQ(script.starts, 1) << c.what;
    EXPECT_EQ(script.steps, c.expectedSteps) << c.what;
    // The call is queued only inside a step, so it can run only when at least one step happened.
    EXPECT_EQ(invoked.load(), c.expectedSteps > 0) << c.what;
  }
}

TEST(TQWorkThread, StopWaitsForASlowStepInRounds) {
  Script script;
  std::atomic<bool> inStep{false};
  script.step = [&](TQWorkThread*) {
    inStep = true;
    platform::Sleep(60);
    return true;
  };
  TQWorkThread t;
  t.delegate = &script;
  ASSERT_TRUE(t.Start());
  // Waiting until the step has begun makes the Stop below land in the middle of a 60 ms step.
  testwait::WaitOrDie([&] { return inStep.load(); }, "first step");
  t.Stop(5);  // shorter than one step: Stop keeps waiting instead of giving up
  // Stop returned only after the thread had fully ended, even though its timeout was a twelfth of
  // one step.
  EXPECT_TRUE(Stopped(t));
  EXPECT_EQ(script.exits, 1);
}

// No delegate is set, so each pass uses the thread's own Step, which must dispatch messages for
// windows created on that thread.
TEST(TQWorkThread, DefaultStepPumpsWindowsMadeOnTheThread) {
  TQWorkThread t;
  ASSERT_TRUE(t.Start());
  // Static because the window procedure is a captureless lambda turned into a function pointer and
  // cannot capture locals.
  static std::atomic<uint32_t> handledOn{0};
  handledOn = 0;
  std::atomic<uint64_t> window{0};
  // The window is made inside an invocation, so it belongs to the work thread rather than the
  // test's thread.
  t.Queue(Call::Make(platform::GetTickCount(), [&] {
    window = platform::CreateHiddenWindow([](platform::WindowHandle, uint32_t msg, platform::WParam,
                                             platform::LParam) -> platform::LResult {
               if (msg == platform::kWmUser + 1) handledOn = platform::GetCurrentThreadId();
               return 0;
             }).id;
  }));
  testwait::WaitOrDie([&] { return window.load() != 0; }, "window made on the work thread");
  ASSERT_TRUE(platform::PostMessage(platform::WindowHandle{window.load()}, platform::kWmUser + 1, 0, 0));
  testwait::WaitOrDie([&] { return handledOn.load() != 0; }, "message handled");
  // The handler saw the work thread's id, which shows the work thread's loop dispatched the post.
  EXPECT_EQ(handledOn.load(), t.ThreadId());
  t.Stop(500);
}

TEST(TQWorkThread, ExitActionDisposesOfTheObjectOnItsOwnThread) {
  struct Owned : TQWorkThread {
    explicit Owned(std::atomic<uint32_t>* goneOn) : goneOn_(goneOn) {}
    ~Owned() override { *goneOn_ = platform::GetCurrentThreadId(); }
    std::atomic<uint32_t>* goneOn_;
  };
  static std::atomic<TQWorkThread*> calledWith{nullptr};
  struct Case {
    const char* what;
    bool withCallback;
  };
  for (const Case& c : {Case{"no callback: deleted", false}, Case{"callback called", true}}) {
    std::atomic<uint32_t> goneOn{0};
    calledWith = nullptr;
    Script script;
    std::atomic<uint32_t> threadId{0};
    // Records the work thread's id, then returns false (self is never null), ending the loop after
    // one pass.
    script.step = [&threadId](TQWorkThread* self) {
      threadId = platform::GetCurrentThreadId();
      return self == nullptr;
    };
    auto* t = new Owned(&goneOn);
    t->delegate = &script;
    t->exitAction = TQWorkThread::kExitActionDispose;
    // With a callback, the callback receives the object and deletion is left to the owner, so
    // goneOn must stay 0.
    if (c.withCallback) t->exitCallback = [](TQWorkThread* self) { calledWith = self; };
    // Without a callback the object may be gone as soon as Start returns.
    ASSERT_TRUE(t->Start()) << c.what;
    if (c.withCallback) {
      testwait::WaitOrDie([&] { return calledWith.load() != nullptr; }, c.what);
      EXPECT_EQ(calledWith.load(), t);
      EXPECT_EQ(goneOn.load(), 0u) << c.what;
      delete t;  // the owner's turn; waits until the thread has ended
    } else {
      testwait::WaitOrDie([&] { return goneOn.load() != 0; }, c.what);
      // The destructor ran on the same thread that ran the step.
      EXPECT_EQ(goneOn.load(), threadId) << c.what;
    }
  }
}

TEST(TQWorkThread, CurrentThreadQueryFindsTheRunningThread) {
  TQWorkThread a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // A thread observes the query from just after it has set running.
  testwait::WaitOrDie([&] { return TQWorkThread::GetCurrent(a.ThreadId()) == &a; }, "a answers");
  testwait::WaitOrDie([&] { return TQWorkThread::GetCurrent(b.ThreadId()) == &b; }, "b answers");
  EXPECT_EQ(TQWorkThread::GetCurrent(), nullptr) << "the test's thread is no work thread";
  std::atomic<TQWorkThread*> fromInside{nullptr};
  a.Queue(Call::Make(platform::GetTickCount(), [&] { fromInside = TQWorkThread::GetCurrent(); }));
  testwait::WaitOrDie([&] { return fromInside.load() != nullptr; }, "query from the work thread");
  EXPECT_EQ(fromInside.load(), &a);
  // Kept before Stop, because ThreadId reads zero once the thread has stopped.
  const uint32_t oldId = a.ThreadId();
  a.Stop(500);
  EXPECT_EQ(TQWorkThread::GetCurrent(oldId), nullptr) << "a stopped thread no longer answers";
  b.Stop(500);
}

TEST(TQWorkThread, MainThreadObjectIsPublishedAndLoopsInPlace) {
  TQWorkThread& main = TQWorkThread::MainThreadObject();
  EXPECT_EQ(TQWorkThread::ProcessMainThread(), &main);
  EXPECT_EQ(main.ThreadId(), platform::GetCurrentThreadId());
  // The variable name is TQMainThread_P followed by the decimal process id. Its value is the
  // object's address in decimal.
  const std::u16string variable = u"TQMainThread_P" + [] {
    const std::string pid = std::to_string(platform::GetCurrentProcessId());
    return platform::WidenAscii(pid);
  }();
  const std::string address = std::to_string(reinterpret_cast<intptr_t>(&main));
  EXPECT_EQ(platform::GetEnv(variable), platform::WidenAscii(address));

  main.Stop(500);  // never running: nothing to stop
  EXPECT_FALSE(main.IsRunning());

  Script script;
  int passes = 0;
  // Passes 1 and 2 answer true and pass 3 answers false, giving exactly three steps.
  script.step = [&passes](TQWorkThread*) { return ++passes < 3; };
  main.delegate = &script;
  // On the main object, Start runs the loop on the calling thread and never calls OnThreadStart
  // (starts stays 0).
  EXPECT_FALSE(main.Start()) << "the loop ran in place and ended";
  // Cleared because the main object outlives this local script.
  main.delegate = nullptr;
  EXPECT_EQ(script.steps, 3);
  EXPECT_EQ(script.starts, 0);
}

// A program of this library that execs another keeps its process id and with it the
// variable naming its main thread object. Each case runs in a fresh program (the main
// thread object is made once per program) that finds the variable set to an address
// holding no main thread object; it must make and publish its own.
TEST(TQWorkThreadDeathTest, InheritedAddressIsTakenOnlyWhenItHoldsAMainThreadObject) {
  // The threadsafe style re-executes the test binary for each death test, so the child begins with
  // no main thread object made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<std::string()> value;
  };
  // Static so its address still names this object inside the re-executed child.
  static Script other;  // a live object of another class
  // A readable buffer whose bytes form no object.
  static const std::string bytes(256, '\x01');
  const Case cases[] = {
      {"an unmapped address", [] { return std::string("4096"); }},
      {"another class's object", [] { return std::to_string(reinterpret_cast<intptr_t>(&other)); }},
      {"plain bytes", [] { return std::to_string(reinterpret_cast<intptr_t>(bytes.data())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The child reports failures as bits (1 wrong published object, 2 wrong thread id, 4 wrong
    // variable) in both its exit code and stderr; a stale variable alone would give 4.
    EXPECT_EXIT(
        {
          const std::u16string variable =
              platform::WidenAscii("TQMainThread_P" + std::to_string(platform::GetCurrentProcessId()));
          platform::SetEnv(variable, platform::WidenAscii(c.value()));
          TQWorkThread& own = TQWorkThread::MainThreadObject();
          const std::string address = std::to_string(reinterpret_cast<intptr_t>(&own));
          int failures = 0;
          if (TQWorkThread::ProcessMainThread() != &own) failures |= 1;
          if (own.ThreadId() != platform::GetCurrentThreadId()) failures |= 2;
          if (platform::GetEnv(variable) != platform::WidenAscii(address)) failures |= 4;
          std::fprintf(stderr, "failures %d\n", failures);
          std::fflush(nullptr);
          _exit(failures);
        },
        ::testing::ExitedWithCode(0), "failures 0");
  }
}

// A handle on a hidden window made on a work thread, with a procedure that counts.
struct ThreadWindow {
  // Inline statics, because Proc is handed to CreateHiddenWindow as a plain function and cannot
  // capture state.
  static inline std::atomic<int> handled{0};
  static inline std::atomic<bool> repost{false};
  static platform::LResult Proc(platform::WindowHandle window, uint32_t msg, platform::WParam, platform::LParam) {
    // Every other message is ignored and answered with 0.
    if (msg != platform::kWmUser + 2) return 0;
    handled.fetch_add(1);
    // A flood: every message brings two more, as long as the queue takes them.
    if (repost.load()) {
      platform::PostMessage(window, msg, 0, 0);
      platform::PostMessage(window, msg, 0, 0);
    }
    return 0;
  }
  // Made by an invocation on `t`; waits until it exists.
  static platform::WindowHandle MakeOn(TQWorkThread& t) {
    std::atomic<uint64_t> id{0};
    // id is local, and MakeOn does not return until the invocation has written it.
    t.Queue(Call::Make(platform::GetTickCount(), [&] { id = platform::CreateHiddenWindow(&ThreadWindow::Proc).id; }));
    testwait::WaitOrDie([&] { return id.load() != 0; }, "window made on the work thread");
    return platform::WindowHandle{id.load()};
  }
};

// An idle thread sleeps until its earliest invocation, an hour away here; a post, an
// earlier invocation and a stop each end that wait.
TEST(TQWorkThreadWait, PostsEarlierInvocationsAndStopEndALongIdleWait) {
  TQWorkThread t;
  ASSERT_TRUE(t.Start());
  const platform::WindowHandle window = ThreadWindow::MakeOn(t);
  std::atomic<bool> farRan{false};
  // An hour away, so the idle thread has nothing earlier to wake for.
  t.Queue(Call::Make(platform::GetTickCount() + 3600 * 1000, [&] { farRan = true; }));
  testwait::Settle();  // the thread is asleep now, until the far invocation

  ThreadWindow::handled = 0;
  // The count is reset first so exactly one handled message proves this post woke the thread.
  ASSERT_TRUE(platform::PostMessage(window, platform::kWmUser + 2, 0, 0));
  testwait::WaitOrDie([] { return ThreadWindow::handled.load() == 1; }, "post wakes the thread");

  testwait::Settle();
  std::atomic<bool> nearRan{false};
  t.Queue(Call::Make(platform::GetTickCount(), [&] { nearRan = true; }));
  testwait::WaitOrDie([&] { return nearRan.load(); }, "an earlier invocation wakes the thread");

  testwait::Settle();
  std::atomic<bool> stopped{false};
  // Stop runs on another thread so that a stop stuck in the idle wait shows up as a WaitOrDie
  // failure instead of blocking the test.
  std::thread stopper([&] {
    t.Stop(500);
    stopped = true;
  });
  testwait::WaitOrDie([&] { return stopped.load(); }, "stop ends the wait");
  stopper.join();
  EXPECT_TRUE(Stopped(t));
  EXPECT_FALSE(farRan.load()) << "the far invocation never came due";
}

// Messages that arrive faster than the thread handles them: each step takes only what
// was queued when it began, so due invocations still run and a stop still ends it.
TEST(TQWorkThreadWait, AFloodedThreadReachesItsDueInvocationsAndItsStop) {
  TQWorkThread t;
  ASSERT_TRUE(t.Start());
  const platform::WindowHandle window = ThreadWindow::MakeOn(t);
  ThreadWindow::handled = 0;
  ThreadWindow::repost = true;
  ASSERT_TRUE(platform::PostMessage(window, platform::kWmUser + 2, 0, 0));
  // More than 20000 handled messages shows the flood is feeding itself before the checks begin.
  testwait::WaitOrDie([] { return ThreadWindow::handled.load() > 20000; }, "the flood runs");
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> ran{false};
    // Due 5 ticks ahead in each of three rounds: each must still run while the queue keeps
    // refilling.
    t.Queue(Call::Make(platform::GetTickCount() + 5, [&] { ran = true; }));
    testwait::WaitOrDie([&] { return ran.load(); }, "due invocation during the flood");
  }
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    t.Stop(500);
    stopped = true;
  });
  testwait::WaitOrDie([&] { return stopped.load(); }, "stop during the flood");
  stopper.join();
  // Reposting is turned off only after the stop, so the flood was still running while Stop ended
  // the loop.
  ThreadWindow::repost = false;
  EXPECT_TRUE(Stopped(t));
}

}  // namespace

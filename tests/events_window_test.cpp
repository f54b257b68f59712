/*
 * Tests TQEventsWindow: windows created with one class name share one registry record whose
 * windowCount follows creates and destroys, each window's messages are delivered to the delegate
 * in DelegateSlot on the thread that created it, and messages of a destroyed window are dropped.
 * RecordingDelegate stores every message it is offered together with the id of the thread that ran
 * it, and the tests read that record to check thread, order and payload. Messages are dispatched
 * by pumping (PumpUntil, platform::PumpAll) or one at a time through DispatchNext. Each test uses
 * class names of its own because records stay registered for the whole program, so counts from one
 * test would otherwise carry into another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "runtime/TQEventsWindow.h"
#include "runtime/TQEventsWindowClassRegistry.h"
#include "tests/PumpWait.h"

namespace {

using testwait::PumpUntil;

using platform::LParam;
using platform::LResult;
using platform::WindowHandle;
using platform::WParam;

// Bounds each busy wait in the worker test, so a lost message fails the test after 10 s instead of
// hanging it.
constexpr uint32_t kDeadlineMs = 10000;

// Records what it is offered; touched only on the window's thread.
class RecordingDelegate : public TQEventsWindowDelegate {
 public:
  struct Seen {
    TQEventsWindow* object;
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    uint32_t thread;
  };

  // handles decides only whether *handled is set; result is returned either way, which lets the
  // default-processing test tell the two apart.
  RecordingDelegate(bool handles, LResult result) : handles_(handles), result_(result) {}

  LResult OnWindowMessage(TQEventsWindow* object, WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                          bool* handled) override {
    // The thread id is recorded so tests can check that delivery ran on the creating thread, not
    // on the poster's.
    seen.push_back({object, window, message, wParam, lParam, platform::GetCurrentThreadId()});
    if (handles_) *handled = true;
    return result_;
  }

  std::vector<Seen> seen;

 private:
  bool handles_;
  LResult result_;
};

// Takes the one waiting message and returns what dispatching it gave.
LResult DispatchNext() {
  platform::Message m;
  EXPECT_TRUE(platform::PeekMessage(m));
  return platform::DispatchMessage(m);
}

// The count follows each Create and Destroy: two windows give 2, destroying a gives 1, and a
// second Destroy of a returns false without lowering it again.
TEST(EventsWindowClasses, WindowsOfOneClassShareOneRecordThatCountsThem) {
  const std::u16string name = u"EventsWindowTest.Shared";
  TQEventsWindowRegInfo* info = nullptr;
  {
    TQEventsWindow a, b;
    ASSERT_TRUE(a.Create(name));
    ASSERT_TRUE(b.Create(name));
    info = a.GetRegInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(b.GetRegInfo(), info);
    EXPECT_EQ(TQEventsWindowClassRegistry::Instance().Find(name), info);
    EXPECT_EQ(info->className, name);
    EXPECT_EQ(info->windowCount, 2);
    EXPECT_NE(a.GetWindow(), b.GetWindow());

    EXPECT_TRUE(a.Destroy());
    EXPECT_EQ(info->windowCount, 1);
    EXPECT_EQ(a.GetRegInfo(), info);  // kept by Destroy
    EXPECT_FALSE(a.GetWindow());
    EXPECT_FALSE(a.Destroy());
    EXPECT_EQ(info->windowCount, 1);
  }
  // The destructor destroyed b's window; the record stays registered.
  EXPECT_EQ(info->windowCount, 0);
  // Registering a name that already has a record returns that record rather than a new one.
  EXPECT_EQ(TQEventsWindowClassRegistry::Instance().RegisterWindowClass(name), info);
}

TEST(EventsWindowClasses, DistinctNamesGetDistinctRecordsHoweverAlikeTheirBytes) {
  struct Case {
    const char* what;
    std::u16string first, second;
  } cases[] = {
      {"long common beginning", u"EventsWindowTest.LongCommonBeginningOfTwoNames.A",
       u"EventsWindowTest.LongCommonBeginningOfTwoNames.B"},
      {"one is a prefix of the other", u"EventsWindowTest.Prefix", u"EventsWindowTest.PrefixLonger"},
      {"same low bytes, other high bytes", u"EventsWindowTest.\u0141", u"EventsWindowTest.\u0241"},
      {"embedded zero unit", u"EventsWindowTest.Z", std::u16string(u"EventsWindowTest.Z\0", 19)},
      {"case differs", u"EventsWindowTest.case", u"EventsWindowTest.CASE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // a and b are destroyed at the end of each iteration; every case uses fresh names, so each
    // count starts at 0 and reads 1 here.
    TQEventsWindow a, b;
    ASSERT_TRUE(a.Create(c.first));
    ASSERT_TRUE(b.Create(c.second));
    ASSERT_NE(a.GetRegInfo(), b.GetRegInfo());
    EXPECT_EQ(a.GetRegInfo()->className, c.first);
    EXPECT_EQ(b.GetRegInfo()->className, c.second);
    EXPECT_EQ(a.GetRegInfo()->windowCount, 1);
    EXPECT_EQ(b.GetRegInfo()->windowCount, 1);
  }
}

TEST(EventsWindowLifecycle, CreateOnALiveWindowFailsAndChangesNothing) {
  TQEventsWindow w;
  ASSERT_TRUE(w.Create(u"EventsWindowTest.Live"));
  const WindowHandle window = w.GetWindow();
  TQEventsWindowRegInfo* info = w.GetRegInfo();

  // A failed Create keeps the window and the record, and it registers no class, as the Find of
  // "Other" returning null shows.
  EXPECT_FALSE(w.Create(u"EventsWindowTest.Live"));
  EXPECT_FALSE(w.Create(u"EventsWindowTest.Other"));
  EXPECT_EQ(w.GetWindow(), window);
  EXPECT_EQ(w.GetRegInfo(), info);
  EXPECT_EQ(info->windowCount, 1);
  EXPECT_TRUE(platform::IsWindow(window));
  EXPECT_EQ(TQEventsWindowClassRegistry::Instance().Find(u"EventsWindowTest.Other"), nullptr);
}

TEST(EventsWindowLifecycle, DestroyedObjectCanBeCreatedAgainWithAnotherClass) {
  TQEventsWindow w;
  EXPECT_FALSE(w.Destroy());  // empty object
  ASSERT_TRUE(w.Create(u"EventsWindowTest.First"));
  TQEventsWindowRegInfo* first = w.GetRegInfo();
  const WindowHandle oldWindow = w.GetWindow();
  ASSERT_TRUE(w.Destroy());
  EXPECT_FALSE(platform::IsWindow(oldWindow));

  ASSERT_TRUE(w.Create(u"EventsWindowTest.Second"));
  EXPECT_NE(w.GetRegInfo(), first);
  // Destroy lowered the first record to 0 even though the object now counts in another class.
  EXPECT_EQ(first->windowCount, 0);
  EXPECT_EQ(w.GetRegInfo()->windowCount, 1);
}

TEST(EventsWindowLifecycle, EmptyClassNameIsRefused) {
  TQEventsWindow w;
  EXPECT_FALSE(w.Create(u""));
  EXPECT_FALSE(w.GetWindow());
  EXPECT_EQ(w.GetRegInfo(), nullptr);
  // The empty name is refused both by the object and directly by the registry.
  EXPECT_EQ(TQEventsWindowClassRegistry::Instance().RegisterWindowClass(u""), nullptr);
}

TEST(EventsWindowLifecycle, WindowLostWithItsThreadIsCountedOutOnTheNextCreate) {
  const std::u16string name = u"EventsWindowTest.Orphan";
  TQEventsWindow w;
  // The window is created on a thread that then ends, so its window goes with it while the count
  // stays at 1.
  std::thread([&] { EXPECT_TRUE(w.Create(name)); }).join();
  // Ending the thread took its window; the object still holds the stale handle.
  EXPECT_FALSE(platform::IsWindow(w.GetWindow()));
  EXPECT_EQ(w.GetRegInfo()->windowCount, 1);

  ASSERT_TRUE(w.Create(name));
  EXPECT_TRUE(platform::IsWindow(w.GetWindow()));
  // The next Create counts the stale window out and the new one in: 1 - 1 + 1 = 1, and Destroy
  // then brings it to 0.
  EXPECT_EQ(w.GetRegInfo()->windowCount, 1);
  ASSERT_TRUE(w.Destroy());
  EXPECT_EQ(w.GetRegInfo()->windowCount, 0);
}

TEST(EventsWindowDelivery, MessagesFromOtherThreadsRunOnTheCreatingThreadInPostingOrder) {
  RecordingDelegate delegate(true, 0);
  TQEventsWindow w;
  w.DelegateSlot() = &delegate;
  ASSERT_TRUE(w.Create(u"TQDefaultEventsWindow"));
  const WindowHandle window = w.GetWindow();

  // 3 posters each post wParam 0 to 499, so 1500 messages must arrive; lParam carries the poster
  // index.
  constexpr int kPosters = 3;
  constexpr WParam kEach = 500;
  std::vector<std::thread> posters;
  std::vector<uint32_t> posterIds(kPosters, 0);
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      posterIds[static_cast<size_t>(p)] = platform::GetCurrentThreadId();
      for (WParam i = 0; i < kEach; ++i) {
        testwait::WaitOrDie([&] { return platform::PostMessage(window, platform::kWmUser + 10, i, p); },
                            "a post accepted");
      }
    });
  }
  // PumpUntil dispatches on this thread, so the delegate's vector is written only here; posters
  // are joined afterwards.
  const bool all = PumpUntil([&] { return delegate.seen.size() == kPosters * kEach; });
  for (auto& t : posters) t.join();
  ASSERT_TRUE(all);

  const uint32_t self = platform::GetCurrentThreadId();
  std::vector<WParam> next(kPosters, 0);
  for (const auto& s : delegate.seen) {
    ASSERT_EQ(s.thread, self);
    ASSERT_EQ(s.object, &w);
    ASSERT_EQ(s.window, window);
    // 1034 is kWmUser + 10 as posted above, so this check holds only while kWmUser is 1024.
    ASSERT_EQ(s.message, 1034u);
    // Per poster the wParams must arrive as 0, 1, 2, ...: next[lParam] holds the value expected
    // from that poster and advances with each match.
    ASSERT_EQ(s.wParam, next[static_cast<size_t>(s.lParam)]++);
  }
  // Checks that the messages really came from other threads, so the test shows a crossing of
  // threads.
  for (uint32_t id : posterIds) EXPECT_NE(id, self);
}

TEST(EventsWindowDelivery, WindowOnAPumpingWorkerGetsMessagesOnThatWorker) {
  RecordingDelegate delegate(true, 0);
  TQEventsWindow w;
  w.DelegateSlot() = &delegate;
  std::atomic<bool> created{false}, stop{false};
  std::atomic<uint32_t> workerId{0};
  std::atomic<size_t> handled{0};

  std::thread worker([&] {
    workerId = platform::GetCurrentThreadId();
    created = w.Create(u"EventsWindowTest.Worker");
    const uint32_t start = platform::GetTickCount();
    // The work-thread loop: pump, sleep 1 ms, until asked to stop.
    while (!stop.load() && platform::GetTickCount() - start < kDeadlineMs) {
      platform::PumpAll();
      // The size is copied into an atomic here, so the main thread never reads the vector while
      // the worker appends to it; the vector itself is read only after join.
      handled = delegate.seen.size();
      platform::Sleep(1);
    }
    // The window is destroyed on the worker, the thread it belongs to, before that thread ends.
    w.Destroy();
  });
  uint32_t start = platform::GetTickCount();
  while (!created.load() && platform::GetTickCount() - start < kDeadlineMs) platform::Sleep(1);
  ASSERT_TRUE(created.load()) << "window not created in time";
  // Posted from the main thread; delivery must still happen on the worker that created the window.
  for (WParam i = 0; i < 3; ++i) ASSERT_TRUE(platform::PostMessage(w.GetWindow(), 7, i, 0));
  start = platform::GetTickCount();
  while (handled.load() < 3 && platform::GetTickCount() - start < kDeadlineMs) platform::Sleep(1);
  stop = true;
  worker.join();

  ASSERT_EQ(delegate.seen.size(), 3u);
  for (WParam i = 0; i < 3; ++i) {
    EXPECT_EQ(delegate.seen[i].thread, workerId.load());
    EXPECT_EQ(delegate.seen[i].wParam, i);
  }
}

TEST(EventsWindowDelivery, UnhandledMessagesGetDefaultProcessing) {
  // Both delegates return 42, but only the one that sets handled makes that the result; otherwise
  // default processing gives 0.
  RecordingDelegate declines(false, 42);
  RecordingDelegate accepts(true, 42);
  TQEventsWindowDelegate base;
  struct Case {
    const char* what;
    TQEventsWindowDelegate* delegate;
    LResult expected;
  } cases[] = {
      {"no delegate", nullptr, 0},
      {"delegate leaves handled false", &declines, 0},
      {"base delegate", &base, 0},
      {"delegate handles", &accepts, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQEventsWindow w;
    w.DelegateSlot() = c.delegate;
    ASSERT_TRUE(w.Create(u"EventsWindowTest.Default"));
    ASSERT_TRUE(platform::PostMessage(w.GetWindow(), 5, 1, 2));
    EXPECT_EQ(DispatchNext(), c.expected);
    // Calling WindowProc directly goes through the same choice as the dispatched message, so each
    // recording delegate is offered two messages across the four cases.
    EXPECT_EQ(w.WindowProc(w.GetWindow(), 5, 1, 2), c.expected);
  }
  EXPECT_EQ(declines.seen.size(), 2u);
  EXPECT_EQ(accepts.seen.size(), 2u);
}

TEST(EventsWindowDelivery, QueuedMessagesOfADestroyedWindowNeverReachTheDelegate) {
  RecordingDelegate delegate(true, 0);
  TQEventsWindow w;
  w.DelegateSlot() = &delegate;
  ASSERT_TRUE(w.Create(u"EventsWindowTest.Dropped"));
  const WindowHandle window = w.GetWindow();
  // The message queued before Destroy is dropped: PumpAll then dispatches nothing, and posting to
  // the dead handle is refused.
  ASSERT_TRUE(platform::PostMessage(window, 1, 0, 0));
  ASSERT_TRUE(w.Destroy());
  EXPECT_FALSE(platform::PostMessage(window, 2, 0, 0));
  EXPECT_EQ(platform::PumpAll(), 0u);

  // A new window on the same object does not receive the old handle's messages either.
  ASSERT_TRUE(w.Create(u"EventsWindowTest.Dropped"));
  EXPECT_FALSE(platform::PostMessage(window, 3, 0, 0));
  ASSERT_TRUE(platform::PostMessage(w.GetWindow(), 4, 0, 0));
  EXPECT_EQ(platform::PumpAll(), 1u);
  ASSERT_EQ(delegate.seen.size(), 1u);
  EXPECT_EQ(delegate.seen[0].message, 4u);
}

TEST(EventsWindowConcurrency, CreateAndDestroyOnManyThreadsKeepTheCountExact) {
  const std::u16string name = u"EventsWindowTest.Concurrent";
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        TQEventsWindow w;
        // Each round counts one window in and out; with 4 threads of 200 rounds plus one kept
        // window each, 804 increments must be matched by 804 decrements.
        if (!w.Create(name) || !w.Destroy()) failures.fetch_add(1);
      }
      // Its destructor runs as each thread's lambda ends, so all four kept windows are counted out
      // before join returns.
      TQEventsWindow kept;  // its destructor destroys the window
      if (!kept.Create(name)) failures.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  TQEventsWindowRegInfo* info = TQEventsWindowClassRegistry::Instance().Find(name);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->windowCount, 0);
}

}  // namespace

/*
 * Tests the platform message queue. Names register to stable, process-wide ids, and each window
 * belongs to its creating thread, whose pump alone runs its procedure. Each poster's messages keep
 * their order, and window and thread messages share one queue. A pump takes only what was queued
 * when it began. Destroying a window or ending its thread drops that window's messages, handing
 * them to a drop procedure when one is set. A full queue refuses posts, and the wake descriptor is
 * readable exactly while messages wait. Recorder, reached through the window user data, captures
 * what RecordingProc receives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "tests/Deadline.h"
#include "tests/PumpWait.h"

namespace {

using testwait::PumpUntil;

using platform::LParam;
using platform::LResult;
using platform::Message;
using platform::WindowHandle;
using platform::WParam;

// Bounds the hand-written polling loops below, in GetTickCount milliseconds.
constexpr uint32_t kDeadlineMs = 10000;

// What a window saw; the window's user slot points at it. Touched only by the window's
// own thread, so it needs no lock.
struct Recorder {
  std::vector<Message> seen;
  std::vector<uint32_t> threads;
  std::function<void(const Message&)> onMessage;
};

// Returns wParam + 1 so that DispatchMessage's result shows the procedure ran. A message with
// wParam 0 gives 1.
LResult RecordingProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
  auto* recorder = reinterpret_cast<Recorder*>(platform::GetWindowUserData(window));
  const Message m{window, message, wParam, lParam};
  recorder->seen.push_back(m);
  recorder->threads.push_back(platform::GetCurrentThreadId());
  // Lets a test act from inside the handler, for example by posting or destroying.
  if (recorder->onMessage) recorder->onMessage(m);
  return static_cast<LResult>(wParam) + 1;
}

WindowHandle MakeRecordingWindow(Recorder& recorder) {
  const WindowHandle window = platform::CreateHiddenWindow(&RecordingProc);
  // The user data is set before anything is posted, because RecordingProc dereferences it for
  // every message.
  platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(&recorder));
  return window;
}

// Runs `body` on a new thread and joins it.
void OnOtherThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(MessageQueueNames, SameNameSameIdOtherNamesOtherIds) {
  const uint32_t read = platform::RegisterWindowMessage(u"OnTQObserverRead");
  const uint32_t error = platform::RegisterWindowMessage(u"OnTQObserverError");
  const uint32_t destroy = platform::RegisterWindowMessage(u"NeedDestroyWindow");
  // The lower-case spelling is registered separately: below, its id differs from the original's,
  // so names are case-sensitive.
  const uint32_t readLower = platform::RegisterWindowMessage(u"ontqobserverread");
  uint32_t fromOtherThread = 0;
  // Registration is shared across threads, so another thread gets the same id for the same name.
  OnOtherThread([&] { fromOtherThread = platform::RegisterWindowMessage(u"OnTQObserverRead"); });

  for (uint32_t id : {read, error, destroy, readLower}) {
    // Every registered id lies between kFirstRegisteredMessage and 0xFFFF.
    EXPECT_GE(id, platform::kFirstRegisteredMessage);
    EXPECT_LE(id, 0xFFFFu);
  }
  EXPECT_EQ(fromOtherThread, read);
  EXPECT_EQ(platform::RegisterWindowMessage(u"NeedDestroyWindow"), destroy);
  EXPECT_NE(read, error);
  EXPECT_NE(error, destroy);
  EXPECT_NE(read, readLower);
  // An empty name is not registered and yields 0.
  EXPECT_EQ(platform::RegisterWindowMessage(u""), 0u);
}

TEST(MessageQueueWindow, PostedMessageIsHandledOnCreatingThreadWithItsValues) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  ASSERT_TRUE(platform::IsWindow(window));
  EXPECT_EQ(platform::GetWindowThreadId(window), platform::GetCurrentThreadId());

  uint32_t poster = 0;
  OnOtherThread([&] {
    poster = platform::GetCurrentThreadId();
    // The extreme values ~0 and -1 check that wParam and lParam arrive unchanged.
    EXPECT_TRUE(platform::PostMessage(window, platform::kWmUser + 10, ~WParam{0}, -1));
  });
  ASSERT_TRUE(PumpUntil([&] { return !recorder.seen.empty(); }));

  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.threads[0], platform::GetCurrentThreadId());
  EXPECT_NE(recorder.threads[0], poster);
  // kWmUser + 10, as posted above, arrives as 1034.
  EXPECT_EQ(recorder.seen[0].message, 1034u);
  EXPECT_EQ(recorder.seen[0].wParam, ~WParam{0});
  EXPECT_EQ(recorder.seen[0].lParam, -1);
  EXPECT_TRUE(platform::DestroyWindow(window));
}

TEST(MessageQueueWindow, NothingRunsUntilTheOwnerPumps) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  ASSERT_TRUE(platform::PostMessage(window, 1, 0, 0));
  EXPECT_TRUE(recorder.seen.empty());

  // Another thread's pump never reaches this window, and hand-dispatching this window's
  // message on another thread does nothing.
  OnOtherThread([&] {
    // The other thread's own queue is empty, and its dispatch of this window's message returns 0
    // without calling the procedure.
    EXPECT_EQ(platform::PumpAll(), 0u);
    EXPECT_EQ(platform::DispatchMessage(Message{window, 2, 7, 0}), 0);
  });
  EXPECT_TRUE(recorder.seen.empty());

  Message m;
  ASSERT_TRUE(platform::PeekMessage(m));
  // The procedure's result for wParam 0 is 0 + 1.
  EXPECT_EQ(platform::DispatchMessage(m), 1);  // the procedure's result
  EXPECT_EQ(recorder.seen.size(), 1u);
  platform::DestroyWindow(window);
}

TEST(MessageQueueOrder, EachPostersMessagesArriveInPostingOrderAcrossThreads) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  constexpr int kPosters = 4;
  constexpr WParam kPerPoster = 2000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (WParam i = 0; i < kPerPoster; ++i) {
        // A full queue is a legitimate refusal: retry until the owner catches up.
        testwait::WaitOrDie([&] { return platform::PostMessage(window, 100, i, p); }, "a post accepted");
      }
    });
  }
  // Pumping on this thread while the posters run drains the queue, so their refused posts succeed
  // on retry.
  const bool all = PumpUntil([&] { return recorder.seen.size() == kPosters * kPerPoster; });
  for (auto& t : posters) t.join();
  ASSERT_TRUE(all);

  // next[p] is the wParam expected next from the poster whose index travels in lParam. Posters may
  // interleave, so only each poster's own sequence is checked.
  std::vector<WParam> next(kPosters, 0);
  for (const Message& m : recorder.seen) {
    ASSERT_EQ(m.wParam, next[static_cast<size_t>(m.lParam)]) << "poster " << m.lParam;
    ++next[static_cast<size_t>(m.lParam)];
  }
  platform::DestroyWindow(window);
}

TEST(MessageQueueOrder, WindowAndThreadMessagesShareOneQueueInPostingOrder) {
  Recorder first, second;
  const WindowHandle a = MakeRecordingWindow(first);
  const WindowHandle b = MakeRecordingWindow(second);
  const uint32_t self = platform::GetCurrentThreadId();
  OnOtherThread([&] {
    EXPECT_TRUE(platform::PostMessage(a, 1, 0, 0));
    EXPECT_TRUE(platform::PostThreadMessage(self, 2, 0, 0));
    EXPECT_TRUE(platform::PostMessage(b, 3, 0, 0));
    EXPECT_TRUE(platform::PostMessage(a, 4, 0, 0));
  });

  std::vector<uint32_t> order;
  std::vector<bool> toWindow;
  Message m;
  while (platform::PeekMessage(m)) {
    order.push_back(m.message);
    // The thread message is the only one with no window.
    toWindow.push_back(static_cast<bool>(m.window));
    platform::DispatchMessage(m);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(toWindow, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(first.seen.size(), 2u);
  EXPECT_EQ(second.seen.size(), 1u);
  platform::DestroyWindow(a);
  platform::DestroyWindow(b);
}

// A pump takes only what was queued when it began: a handler that posts again (a flood
// that refills the queue as fast as it is pumped) cannot keep the caller in the pump.
// What it posted stays queued, in order, with the descriptor readable.
TEST(MessageQueueOrder, MessagesPostedByHandlersWaitForTheNextPump) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  recorder.onMessage = [&](const Message& m) {
    // Each handled message posts the next one until wParam reaches 3, which makes four messages in
    // all.
    if (m.wParam < 3) platform::PostMessage(window, 5, m.wParam + 1, 0);
  };
  ASSERT_TRUE(platform::PostMessage(window, 5, 0, 0));
  for (WParam expected = 0; expected < 4; ++expected) {
    // Each pump handled one message, and the handler's new post is already waiting for the next
    // pump.
    EXPECT_TRUE(platform::WaitMessage(0)) << "message " << expected << " waits";
    EXPECT_EQ(platform::PumpAll(), 1u);
    ASSERT_EQ(recorder.seen.size(), expected + 1);
    EXPECT_EQ(recorder.seen.back().wParam, expected);
  }
  // After the fourth message nothing is posted, so the queue stays empty.
  EXPECT_FALSE(platform::WaitMessage(0));
  EXPECT_FALSE(platform::PumpOne());
  platform::DestroyWindow(window);
}

TEST(MessageQueueOrder, ABatchStopsAtItsCountAndLeavesTheRestInOrder) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  for (WParam i = 0; i < 10; ++i) ASSERT_TRUE(platform::PostMessage(window, 5, i, 0));
  EXPECT_EQ(platform::QueuedMessageCount(), 10u);
  // The batch stops at its count of 3 and leaves 7 of the 10 queued.
  EXPECT_EQ(platform::PumpBatch(3, -1), 3u);
  EXPECT_EQ(platform::QueuedMessageCount(), 7u);
  EXPECT_TRUE(platform::WaitMessage(0));
  // A budget already spent still takes one message: every call makes progress.
  EXPECT_EQ(platform::PumpBatch(100, 0), 1u);
  // 10 − 3 − 1 leaves 6 messages, which are handled in posting order.
  EXPECT_EQ(platform::PumpAll(), 6u);
  ASSERT_EQ(recorder.seen.size(), 10u);
  for (WParam i = 0; i < 10; ++i) EXPECT_EQ(recorder.seen[i].wParam, i);
  EXPECT_FALSE(platform::WaitMessage(0));
  platform::DestroyWindow(window);
}

TEST(MessageQueueDestroy, QueuedAndLaterMessagesOfADestroyedWindowAreNeverHandled) {
  Recorder gone, kept;
  const WindowHandle doomed = MakeRecordingWindow(gone);
  const WindowHandle other = MakeRecordingWindow(kept);
  ASSERT_TRUE(platform::PostMessage(doomed, 1, 0, 0));
  ASSERT_TRUE(platform::PostMessage(other, 2, 0, 0));
  ASSERT_TRUE(platform::PostMessage(doomed, 3, 0, 0));

  // Destroying from another thread is allowed; it also takes the queued messages away.
  OnOtherThread([&] { EXPECT_TRUE(platform::DestroyWindow(doomed)); });
  // After destruction, each call on the handle fails or returns zero.
  EXPECT_FALSE(platform::IsWindow(doomed));
  EXPECT_FALSE(platform::DestroyWindow(doomed));
  EXPECT_FALSE(platform::PostMessage(doomed, 4, 0, 0));
  EXPECT_FALSE(platform::SetWindowUserData(doomed, 1));
  EXPECT_EQ(platform::GetWindowUserData(doomed), 0);
  EXPECT_EQ(platform::GetWindowThreadId(doomed), 0u);

  // Of the three queued messages, only the other window's survives, so the pump handles 1.
  EXPECT_EQ(platform::PumpAll(), 1u);
  EXPECT_TRUE(gone.seen.empty());
  ASSERT_EQ(kept.seen.size(), 1u);
  EXPECT_EQ(kept.seen[0].message, 2u);

  // A hand-made message for the destroyed window is not dispatched either.
  EXPECT_EQ(platform::DispatchMessage(Message{doomed, 5, 0, 0}), 0);
  EXPECT_TRUE(gone.seen.empty());

  // Handles are not reused: the stale handle cannot reach a newer window.
  Recorder fresh;
  const WindowHandle next = MakeRecordingWindow(fresh);
  // The new window gets a different handle, and the stale one still posts nothing.
  EXPECT_NE(next, doomed);
  EXPECT_FALSE(platform::PostMessage(doomed, 6, 0, 0));
  platform::DestroyWindow(next);
  platform::DestroyWindow(other);
}

TEST(MessageQueueDestroy, WindowDestroyedByItsOwnHandlerGetsNothingFurther) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  // The first handled message destroys the window, so the other two are dropped and not counted by
  // the pump.
  recorder.onMessage = [&](const Message&) { platform::DestroyWindow(window); };
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(platform::PostMessage(window, id, 0, 0));
  EXPECT_EQ(platform::PumpAll(), 1u);
  EXPECT_EQ(recorder.seen.size(), 1u);
}

TEST(MessageQueueInvalid, NullAndUnknownHandlesAreRefused) {
  const WindowHandle null{};
  // An all-ones id is a handle never issued.
  const WindowHandle never{~uint64_t{0}};
  for (WindowHandle h : {null, never}) {
    EXPECT_FALSE(platform::IsWindow(h));
    EXPECT_FALSE(platform::PostMessage(h, 1, 0, 0));
    EXPECT_FALSE(platform::DestroyWindow(h));
    EXPECT_FALSE(platform::SetWindowUserData(h, 9));
    EXPECT_EQ(platform::GetWindowUserData(h), 0);
    EXPECT_EQ(platform::DispatchMessage(Message{h, 1, 0, 0}), 0);
  }
  // Thread id 0 is refused.
  EXPECT_FALSE(platform::PostThreadMessage(0, 1, 0, 0));
  // The default procedure returns 0 for a null handle.
  EXPECT_EQ(platform::DefWindowProc(null, 1, 2, 3), 0);
}

TEST(MessageQueueWindow, WindowWithoutProcedureDropsItsMessages) {
  // A window without a procedure still accepts user data and posts. Its message is taken and
  // counted but handled by nothing.
  const WindowHandle window = platform::CreateHiddenWindow(nullptr);
  ASSERT_TRUE(platform::IsWindow(window));
  ASSERT_TRUE(platform::SetWindowUserData(window, 42));
  EXPECT_EQ(platform::GetWindowUserData(window), 42);
  ASSERT_TRUE(platform::PostMessage(window, 1, 0, 0));
  EXPECT_EQ(platform::PumpAll(), 1u);
  platform::DestroyWindow(window);
}

// A thread that makes its queue (or not), reports its id, then waits to be released.
class ParkedThread {
 public:
  // The thread makes its queue if asked, publishes its id, and waits for release. It then drains
  // its queue, recording each message id in order.
  explicit ParkedThread(bool makeQueue)
      : thread_([this, makeQueue] {
          if (makeQueue) platform::EnsureThreadQueue();
          id_.store(platform::GetCurrentThreadId());
          testwait::WaitOrDie([this] { return release_.load(); }, "the release");
          if (makeQueue) {
            Message m;
            while (platform::PeekMessage(m)) received_.push_back(m.message);
          }
        }) {
    // The constructor returns only after the id is published, so id() is valid right after
    // construction.
    testwait::WaitOrDie([this] { return id_.load() != 0; }, "the parked thread's id");
  }
  ~ParkedThread() { Join(); }
  uint32_t id() const { return id_.load(); }
  // Join releases the thread and joins it once, since the joinable check lets the destructor call
  // it again. It returns what the thread drained.
  std::vector<uint32_t> Join() {
    release_.store(true);
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // 0 means the id is not yet published.
  std::atomic<uint32_t> id_{0};
  std::atomic<bool> release_{false};
  std::vector<uint32_t> received_;
  std::thread thread_;
};

TEST(MessageQueueThread, PostingToAThreadNeedsItsQueue) {
  ParkedThread without(false);
  // A thread without a queue refuses posts.
  EXPECT_FALSE(platform::PostThreadMessage(without.id(), 1, 0, 0));

  ParkedThread with(true);
  EXPECT_TRUE(platform::PostThreadMessage(with.id(), 7, 0, 0));
  EXPECT_TRUE(platform::PostThreadMessage(with.id(), 8, 0, 0));
  const uint32_t endedId = with.id();
  // Both messages are drained in posting order before the thread ends.
  EXPECT_EQ(with.Join(), (std::vector<uint32_t>{7, 8}));

  // The queue ended with its thread.
  EXPECT_FALSE(platform::PostThreadMessage(endedId, 9, 0, 0));
}

TEST(MessageQueueThread, ThreadEndDropsItsQueueAndDestroysItsWindows) {
  std::atomic<uint32_t> handled{0};
  WindowHandle window;
  uint32_t threadId = 0;
  OnOtherThread([&] {
    threadId = platform::GetCurrentThreadId();
    // The procedure bumps the counter whose address arrives in wParam.
    window = platform::CreateHiddenWindow([](WindowHandle, uint32_t, WParam wParam, LParam) -> LResult {
      reinterpret_cast<std::atomic<uint32_t>*>(wParam)->fetch_add(1);
      return 0;
    });
    // Queued but never pumped: ending the thread drops it.
    platform::PostMessage(window, 1, reinterpret_cast<WParam>(&handled), 0);
  });
  // The thread's end destroyed its window and dropped the queued message, so the counter stayed 0.
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_FALSE(platform::PostMessage(window, 1, reinterpret_cast<WParam>(&handled), 0));
  EXPECT_FALSE(platform::PostThreadMessage(threadId, 1, 0, 0));
  EXPECT_EQ(handled.load(), 0u);
}

TEST(MessageQueueDrop, DropProcedureSeesEveryMessageThatWillNeverBeHandled) {
  // Each dropped message carries the counter it must bump: the window's destruction
  // and its thread's end both hand them to the drop procedure, never to the window.
  static std::atomic<int> dropped{0};
  dropped = 0;
  // Drops bump the counter carried in lParam and handling bumps the one in wParam, so the two
  // kinds are counted apart.
  const auto count = [](const Message& m) { reinterpret_cast<std::atomic<int>*>(m.lParam)->fetch_add(1); };
  std::atomic<int> handled{0};
  const auto handle = [](WindowHandle, uint32_t, WParam wParam, LParam) -> LResult {
    reinterpret_cast<std::atomic<int>*>(wParam)->fetch_add(1);
    return 0;
  };
  const auto carried = reinterpret_cast<LParam>(&dropped);
  OnOtherThread([&] {
    WindowHandle destroyed = platform::CreateHiddenWindow(handle);
    WindowHandle orphaned = platform::CreateHiddenWindow(handle);
    ASSERT_TRUE(platform::SetWindowDropProcedure(destroyed, count));
    ASSERT_TRUE(platform::SetWindowDropProcedure(orphaned, count));
    for (int i = 0; i < 2; ++i) {
      platform::PostMessage(destroyed, 1, reinterpret_cast<WParam>(&handled), carried);
      platform::PostMessage(orphaned, 1, reinterpret_cast<WParam>(&handled), carried);
    }
    platform::DestroyWindow(destroyed);
    // Destroying one window hands its two queued messages to the drop procedure at once.
    EXPECT_EQ(dropped.load(), 2);
  });
  // The thread's end drops the orphaned window's two messages as well: 2 + 2 = 4.
  EXPECT_EQ(dropped.load(), 4) << "the thread's end drops the rest";
  EXPECT_EQ(handled.load(), 0);
  // A null handle cannot get a drop procedure.
  EXPECT_FALSE(platform::SetWindowDropProcedure(WindowHandle{}, count));
}

TEST(MessageQueueThread, FullQueueRefusesUntilDrained) {
  ParkedThread target(true);
  // Fills the queue to exactly kMaxQueuedMessages, so the next post is the first refused.
  for (size_t i = 0; i < platform::kMaxQueuedMessages; ++i) {
    ASSERT_TRUE(platform::PostThreadMessage(target.id(), 1, i, 0)) << i;
  }
  const uint64_t refusedBefore = platform::RefusedPostCount();
  EXPECT_FALSE(platform::PostThreadMessage(target.id(), 2, 0, 0));
  EXPECT_EQ(platform::RefusedPostCount(), refusedBefore + 1) << "a refused post is counted";
  // All accepted messages are still there to drain.
  EXPECT_EQ(target.Join().size(), platform::kMaxQueuedMessages);
}

TEST(MessageQueueWake, DescriptorIsReadableExactlyWhileMessagesWait) {
  std::atomic<int> fd{-2};
  std::atomic<bool> ready{false}, posted{false}, done{false};
  std::atomic<uint32_t> threadId{0};
  // The owner thread alone writes this, and the test thread reads it only after the join.
  std::vector<std::string> failures;

  std::thread owner([&] {
    fd = platform::GetQueueWakeFd();
    threadId = platform::GetCurrentThreadId();
    auto check = [&](bool expect, const char* what) {
      // WaitMessage(0) serves as a readability probe that never blocks.
      if (platform::WaitMessage(0) != expect) failures.push_back(what);
    };
    check(false, "empty queue is not readable");
    ready = true;
    // Another thread posts two messages; the wait must end with the first.
    if (!platform::WaitMessage(kDeadlineMs)) failures.push_back("post did not wake");
    const uint32_t start = platform::GetTickCount();
    while (!posted.load() && platform::GetTickCount() - start < kDeadlineMs) platform::Sleep(1);
    Message m;
    platform::PeekMessage(m);
    check(true, "one message left, still readable");
    platform::PeekMessage(m);
    check(false, "drained queue is not readable");
    // Checking a second time shows the descriptor stays unreadable and is not just read once.
    check(false, "still not readable");
    done = true;
  });

  const uint32_t start = platform::GetTickCount();
  while (!ready.load() && platform::GetTickCount() - start < kDeadlineMs) platform::Sleep(1);
  ASSERT_TRUE(ready.load());
  EXPECT_GE(fd.load(), 0);
  EXPECT_TRUE(platform::PostThreadMessage(threadId, 1, 0, 0));
  EXPECT_TRUE(platform::PostThreadMessage(threadId, 2, 0, 0));
  posted = true;
  owner.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(MessageQueueWake, AWaitWithoutTimeOutEndsWithAPost) {
  std::atomic<uint32_t> threadId{0};
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    platform::EnsureThreadQueue();
    threadId = platform::GetCurrentThreadId();
    // An infinite wait's result records whether a post ended it.
    woke = platform::WaitMessage(platform::kInfinite);
  });
  const uint32_t start = platform::GetTickCount();
  while (threadId.load() == 0 && platform::GetTickCount() - start < kDeadlineMs) platform::Sleep(1);
  // Even the null message ends the wait.
  EXPECT_TRUE(platform::PostThreadMessage(threadId, platform::kWmNull, 0, 0));
  testwait::WaitOrDie([&] { return woke.load(); }, "the post ends the wait");
  waiter.join();
}

// Run in a program of its own: no descriptor is left for new queues, as under a low
// `ulimit -n`. The queue has no wake-up descriptor; a wait must still wait, looking at
// the queue, instead of returning at once to a caller that would then spin. 0 when it
// does.
int WaitWithoutADescriptor() {
  std::atomic<int> stage{0};  // 1: the limit is low; 2: the waiter has its queue
  std::atomic<uint32_t> threadId{0};
  std::atomic<int> result{-1};
  // Started first: only the queue is made while no descriptor is left.
  std::thread waiter([&] {
    while (stage.load() != 1) platform::Sleep(1);
    // With the limit lowered to the lowest free descriptor, the queue is made without a wake
    // descriptor. Each later failure sets its own code: 5 means a descriptor was obtained after
    // all, 6 means the timed wait saw a message, 7 means it returned early, 8 means the infinite
    // wait failed, and 9 means the wrong message arrived.
    platform::EnsureThreadQueue();
    stage = 2;
    int code = 0;
    if (platform::GetQueueWakeFd() != -1) code = 5;
    const uint32_t start = platform::GetTickCount();
    if (platform::WaitMessage(50)) code = 6;
    if (platform::GetTickCount() - start < 50) code = 7;  // it returned before its time
    threadId = platform::GetCurrentThreadId();
    if (!platform::WaitMessage(platform::kInfinite)) code = 8;
    platform::Message message;
    if (!platform::PeekMessage(message) || message.message != platform::kWmUser) code = 9;
    result = code;
  });
  // Opening /dev/null yields the lowest free descriptor. Setting the soft limit to that number,
  // after closing it, leaves no descriptor free below the limit. For example, if 0–5 are open,
  // open returns 6 and a limit of 6 admits none.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  rlimit old{};
  const bool known = lowestFree >= 0 && getrlimit(RLIMIT_NOFILE, &old) == 0;
  if (lowestFree >= 0) ::close(lowestFree);
  rlimit lowered = old;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree);  // every lower descriptor is in use
  const bool limited = known && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  stage = 1;
  testwait::WaitOrDie([&] { return stage.load() == 2; }, "the waiter's queue is made");
  // The old limit is restored once the waiter's queue exists, so the rest of this process is
  // unaffected.
  if (limited) setrlimit(RLIMIT_NOFILE, &old);
  testwait::WaitOrDie([&] { return threadId.load() != 0; }, "the waiter waits");
  // Gives the waiter time to enter its infinite wait, since threadId is stored just before that
  // call.
  platform::Sleep(20);
  const bool posted = platform::PostThreadMessage(threadId, platform::kWmUser, 0, 0);
  testwait::WaitOrDie([&] { return result.load() != -1; }, "the post ends the wait");
  waiter.join();
  // 2 means the limit could not be lowered, and 10 means the post was refused.
  if (!limited) return 2;
  if (!posted) return 10;
  return result.load();
}

TEST(MessageQueueWakeDeathTest, WithoutADescriptorAWaitStillWaitsUntilAPost) {
  // The check runs in a child process so the lowered limit and its threads stay out of this one.
  // The threadsafe style suits a parent that already runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The code is printed as well as used as the exit status, so a failure shows which stage went
  // wrong.
  EXPECT_EXIT(
      {
        const int code = WaitWithoutADescriptor();
        std::fprintf(stderr, "result %d\n", code);
        std::fflush(nullptr);
        _exit(code);
      },
      ::testing::ExitedWithCode(0), "result 0");
}

TEST(MessageQueueWake, DestroyingTheOnlyWaitingWindowClearsTheDescriptor) {
  Recorder recorder;
  const WindowHandle window = MakeRecordingWindow(recorder);
  ASSERT_TRUE(platform::PostMessage(window, 1, 0, 0));
  EXPECT_TRUE(platform::WaitMessage(0));
  // Destroying the window takes its queued message away, so the descriptor is no longer readable.
  platform::DestroyWindow(window);
  EXPECT_FALSE(platform::WaitMessage(0));
}

}  // namespace

#include <QDialog>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/ui/MainThreadPump.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

constexpr int kDeadlineMs = 10000;

// A hidden window on the calling thread whose messages go to `onMessage`.
struct TestWindow {
  explicit TestWindow(std::function<void(uint32_t message, platform::WParam)> handler)
      : onMessage(std::move(handler)), window(platform::CreateHiddenWindow(&Proc)) {
    platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(this));
  }
  ~TestWindow() { platform::DestroyWindow(window); }

  static platform::LResult Proc(platform::WindowHandle w, uint32_t message, platform::WParam wParam, platform::LParam) {
    auto* self = reinterpret_cast<TestWindow*>(platform::GetWindowUserData(w));
    self->threads.push_back(platform::GetCurrentThreadId());
    self->onMessage(message, wParam);
    return 0;
  }

  std::function<void(uint32_t, platform::WParam)> onMessage;
  std::vector<uint32_t> threads;
  platform::WindowHandle window;
};

// True when every post was accepted.
bool PostFromAnotherThread(platform::WindowHandle window, std::vector<platform::WParam> values) {
  bool ok = true;
  std::thread([&] {
    for (platform::WParam v : values) ok = platform::PostMessage(window, 1034, v, 0) && ok;
  }).join();
  return ok;
}

}  // namespace

class MainThreadPumpTest : public QObject {
  Q_OBJECT

 private slots:
  void messagesFromAnotherThreadAreHandledWhileAnEventLoopRuns() {
    MainThreadPump pump;
    QVERIFY(pump.IsActive());
    QEventLoop loop;
    std::vector<platform::WParam> seen;
    TestWindow window([&](uint32_t message, platform::WParam value) {
      QCOMPARE(message, 1034u);
      seen.push_back(value);
      if (seen.size() == 3) loop.exit(0);
    });
    QTimer::singleShot(kDeadlineMs, &loop, [&] { loop.exit(1); });

    QVERIFY(PostFromAnotherThread(window.window, {10, 20, 30}));
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(seen, (std::vector<platform::WParam>{10, 20, 30}));
    for (uint32_t thread : window.threads) QCOMPARE(thread, platform::GetCurrentThreadId());
  }

  void aModalDialogPumpsTheQueue() {
    MainThreadPump pump;
    QDialog dialog;
    TestWindow window([&](uint32_t, platform::WParam value) { dialog.done(static_cast<int>(value)); });
    QTimer::singleShot(kDeadlineMs, &dialog, [&] { dialog.done(-1); });
    // Posted once the dialog's own loop is running.
    bool posted = false;
    QTimer::singleShot(0, &dialog, [&] { posted = PostFromAnotherThread(window.window, {7}); });
    QCOMPARE(dialog.exec(), 7);
    QVERIFY(posted);
    QCOMPARE(window.threads, std::vector<uint32_t>{platform::GetCurrentThreadId()});
  }

  void messagesPostedBeforeThePumpExistsAreHandledByItsFirstLoop() {
    std::vector<platform::WParam> seen;
    QEventLoop loop;
    TestWindow window([&](uint32_t, platform::WParam value) {
      seen.push_back(value);
      loop.exit(0);
    });
    QVERIFY(PostFromAnotherThread(window.window, {5}));
    MainThreadPump pump;
    QTimer::singleShot(kDeadlineMs, &loop, [&] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(seen, std::vector<platform::WParam>{5});
  }

  // A thread whose queue was made when no descriptor was left (a low `ulimit -n`) has
  // no wake-up descriptor: the pump looks at the queue instead of giving up.
  void aQueueWithoutAWakeDescriptorIsPolled() {
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> thread(QThread::create([&] {
      // Only this thread's queue is made without a descriptor; the limit is back at once.
      rlimit old{};
      getrlimit(RLIMIT_NOFILE, &old);
      const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::close(lowestFree);
      rlimit lowered = old;
      lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
      const bool limited = lowestFree >= 0 && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
      platform::EnsureThreadQueue();
      setrlimit(RLIMIT_NOFILE, &old);
      if (!limited || platform::GetQueueWakeFd() != -1) {
        result = 1;
        return;
      }
      MainThreadPump pump;
      QEventLoop loop;
      std::vector<platform::WParam> seen;
      TestWindow window([&](uint32_t, platform::WParam value) {
        seen.push_back(value);
        if (seen.size() == 3) loop.exit(0);
      });
      QTimer::singleShot(kDeadlineMs, &loop, [&] { loop.exit(1); });
      const bool posted = PostFromAnotherThread(window.window, {10, 20, 30});
      const bool handled = loop.exec() == 0 && seen == std::vector<platform::WParam>{10, 20, 30};
      result = pump.IsPolling() && posted && handled ? 0 : 2;
    }));
    thread->start();
    QVERIFY(thread->wait(2UL * kDeadlineMs));
    QCOMPARE(result.load(), 0);
  }

  // Messages that come faster than they are handled (each brings two more) must not
  // keep the event loop from its timers: the pump takes a batch and returns.
  void aFloodOfMessagesLeavesTheEventLoopItsTurn() {
    MainThreadPump pump;
    QEventLoop loop;
    constexpr int kFloodEnd = 200000;  // an endless flood would hang a pump that never returns
    int handled = 0;
    int handledWhenTimerFired = -1;
    TestWindow* self = nullptr;
    TestWindow window([&](uint32_t, platform::WParam) {
      if (++handled >= kFloodEnd || handledWhenTimerFired >= 0) return;
      platform::PostMessage(self->window, 1034, 0, 0);
      platform::PostMessage(self->window, 1034, 0, 0);
    });
    self = &window;
    QTimer::singleShot(20, &loop, [&] {
      handledWhenTimerFired = handled;
      loop.exit(0);
    });
    QTimer::singleShot(kDeadlineMs, &loop, [&] { loop.exit(1); });
    QVERIFY(PostFromAnotherThread(window.window, {1}));
    QCOMPARE(loop.exec(), 0);
    QVERIFY(handledWhenTimerFired > 0);
    QVERIFY2(handledWhenTimerFired < kFloodEnd, "the timer waited for the flood to end");
    QVERIFY(platform::QueuedMessageCount() > 0);
  }
};

QTEST_MAIN(MainThreadPumpTest)
#include "main_thread_pump_test.moc"

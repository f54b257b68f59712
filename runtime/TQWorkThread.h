#pragma once
// TQWorkThread: an object that owns one platform thread running a loop.
//
// Each pass of the loop runs one step (by default: wait until a message arrives or the
// earliest queued invocation is due, then pump the messages queued at that moment, so
// that events windows made on the thread work; a delegate may replace it) and then the
// invocations of its TQInvoker that have become due. An idle thread sleeps in the
// kernel: queueing an invocation that becomes the earliest, posting to the thread and
// Stop wake it, and a due invocation runs within about one tick of its due time. A
// flood of messages never keeps the loop from its due invocations or from a stop: each
// step takes only what was queued when it began.
// Every work thread observes "TQWorkThreadGetCurrentNotification" while it runs and
// answers the current-thread query (GetCurrent).
//
// Threads: Start, Stop and WaitStopped are called by the owner's thread; Queue from any
// thread; Run, Step, OnNotification's answer and the delegate's operations run on the
// work thread. A delegate that replaces the step decides itself how it waits; Stop
// wakes a wait on the thread's message queue (it posts kWmNull to the thread).
// Stopping is cooperative: Stop asks, and waits (in rounds of the time-out) until the
// thread has ended; a thread is never killed, and the object is never freed while its
// thread still uses it. Stop from the work thread itself only ends the loop.
// Life cycle: idle (no thread) -> starting -> running -> stopping -> idle; Cleanup at
// the end of the thread makes it idle again, so it may be started anew.
// Ownership: the delegate and the exit callback are not owned and are set before Start.
// With exitAction 1 the thread calls exitCallback(this) at its end, or deletes the
// object when there is no callback (the object must then come from new).
//
// The main thread object (MainThreadObject) stands for the process's main thread; it
// never has a thread of its own, and Start on the main thread runs its loop in place.
//
// Virtual operations in slot order: OnNotification, StartObserving, StopObserving
// (observer), destructor, Start, Stop, Run, Step, Cleanup, WaitStopped; the TQInvoker
// base keeps its own four (Queue also wakes the thread).

#include <atomic>
#include <cstdint>
#include <string>

#include "base/TQCreticalSection.h"
#include "runtime/TQInvoker.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationObserver.h"

namespace platform {
struct NativeThread;
}

class TQWorkThread;

class TQWorkThreadDelegate {
 public:
  // On the new thread before the loop; false skips the loop.
  virtual bool OnThreadStart(TQWorkThread* thread) = 0;
  // Replaces Step as the loop body; false ends the loop after this pass.
  virtual bool OnThreadStep(TQWorkThread* thread, int32_t* spare) = 0;
  // After the loop; the result becomes the thread's exit code.
  virtual int32_t OnThreadExit(TQWorkThread* thread) = 0;

 protected:
  ~TQWorkThreadDelegate() = default;
};

// The current-thread query: posted under "TQWorkThreadGetCurrentNotification"; the work
// thread whose platform thread is `threadId` sets `answer` to itself.
class TQWorkThreadGetCurrentNotification : public TQNotification {
 public:
  static constexpr int32_t kSizeCode = 7;
  TQWorkThreadGetCurrentNotification() { sizeCode = kSizeCode; }

  std::atomic<TQWorkThread*> answer{nullptr};
  uint32_t threadId = 0;
};

class TQWorkThread : public TQNotificationObserver, public TQInvoker {
 public:
  static constexpr const char16_t* kCurrentThreadName = u"TQWorkThreadGetCurrentNotification";
  // exitAction value: at the end of the thread call exitCallback, or delete the object.
  static constexpr int32_t kExitActionDispose = 1;
  using ExitCallback = void (*)(TQWorkThread*);

  TQWorkThread() = default;

  // Answers the current-thread query for this thread.
  void OnNotification(TQNotification* notification) override;
  // Stops a running thread (Stop(500)) and waits until it has ended.
  virtual ~TQWorkThread();

  // Starts the thread and waits up to 1000 ms until it runs; true also when it is
  // running or starting already. On the main thread object called on the main thread:
  // runs the loop in place and returns false when it ends. False when the platform
  // refuses the thread.
  virtual bool Start();
  // Asks the thread to stop and waits, in rounds of `timeout` ms, until it has ended.
  // Returns at once when it is not running; from the work thread itself it only ends
  // the loop after the current pass.
  virtual void Stop(uint32_t timeout);
  // The loop: step, then due invocations, until the step fails or a stop is asked.
  virtual int32_t Run();
  // Waits on the thread's queue until a message arrives, the earliest invocation is
  // due or the thread is woken; then pumps the messages queued at that moment. True.
  virtual bool Step(int32_t* spare);
  // End of the thread: back to idle.
  virtual void Cleanup();
  // Polls `running` every 1 ms; true once it is clear, false after `timeout` ms.
  virtual bool WaitStopped(uint32_t timeout);

  // Queues the invocation (TQInvoker) and wakes the thread when it is now the earliest.
  void Queue(TQInvokeInfo* info) override;

  bool IsRunning() const { return running.load(std::memory_order_acquire); }
  uint32_t ThreadId() const { return threadId.load(std::memory_order_acquire); }

  // The work thread that runs platform thread `threadId` (the calling thread by default),
  // asked through the process-wide center; null when no work thread runs it.
  static TQWorkThread* GetCurrent(uint32_t threadId = 0);

  // This module's main thread object, made by the first call, which must come from the
  // main thread during start-up.
  static TQWorkThread& MainThreadObject();
  // The process's main thread object: the one of the module that came first, found
  // through "TQMainThread_P<pid>". Made (with this module's) on first call.
  static TQWorkThread* ProcessMainThread();

  TQWorkThreadDelegate* delegate = nullptr;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> exitLoop{false};
  // The platform thread the object stands for; 0 = none.
  std::atomic<uint32_t> threadId{0};
  std::atomic<bool> running{false};
  int32_t exitAction = 0;
  ExitCallback exitCallback = nullptr;
  // Not used by the thread.
  std::u16string name;

 private:
  struct MainThreadTag {};
  explicit TQWorkThread(MainThreadTag);
  static uint32_t ThreadEntry(void* self);
  // Waits until the thread has ended, then lets its handle go.
  void CloseHandleIfEnded();
  // Ends the thread's wait in Step; at most one wake-up waits in its queue at a time.
  void Wake();

  // Owner side only.
  platform::NativeThread* threadHandle_ = nullptr;
  // Holds the new thread until Start has finished waiting for it.
  TQCreticalSection startLock_;
  // A wake-up is queued and Step has not yet looked at the invocations since.
  std::atomic<bool> wakePosted_{false};
};

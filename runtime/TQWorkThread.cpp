#include "runtime/TQWorkThread.h"

#include <atomic>
#include <charconv>
#include <string>
#include <typeinfo>

#include "base/Check.h"
#include "base/FileUtil.h"
#include "platform/Env.h"
#include "platform/Memory.h"
#include "platform/MessageQueue.h"
#include "platform/NativeThread.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/TQInvokeInfo.h"
#include "runtime/TQNotificationCenter.h"

namespace {

// Module-wide: the id of the current-thread query with the process-wide center, and
// the process's main thread object (this module's or the first module's).
std::atomic<uint32_t> gQueryId{0};
std::atomic<TQWorkThread*> gProcessMainThread{nullptr};

uint32_t QueryId() {
  uint32_t id = gQueryId.load(std::memory_order_acquire);
  if (id == 0) {
    id = TQNotificationCenter::GetCenter(false)->RegisterName(TQWorkThread::kCurrentThreadName);
    gQueryId.store(id, std::memory_order_release);
  }
  return id;
}

}  // namespace

TQWorkThread::TQWorkThread(MainThreadTag) {
  const std::u16string variable =
      platform::Utf8ToUtf16("TQMainThread_P" + std::to_string(platform::GetCurrentProcessId()));
  const std::string text = platform::Utf16ToUtf8(GetEnvironmentText(variable, u""));
  int64_t address = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, address);
  // The variable outlives the program that set it when that program execs another (the
  // process id stays): an address is taken only when it holds a live main thread object
  // other than this one. Read through the kernel, a stale address fails instead of
  // faulting.
  const auto* found = reinterpret_cast<TQWorkThread*>(static_cast<intptr_t>(address));
  if (!text.empty() && ec == std::errc() && ptr == end && address != 0 && found != this &&
      platform::HoldsObjectOfType(static_cast<uintptr_t>(address), typeid(TQWorkThread))) {
    gProcessMainThread.store(const_cast<TQWorkThread*>(found), std::memory_order_release);
    return;
  }
  gProcessMainThread.store(this, std::memory_order_release);
  platform::SetEnv(variable,
                   platform::Utf8ToUtf16(std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)))));
  threadId.store(platform::GetCurrentThreadId(), std::memory_order_release);
}

TQWorkThread& TQWorkThread::MainThreadObject() {
  static TQWorkThread mainThread{MainThreadTag{}};
  return mainThread;
}

TQWorkThread* TQWorkThread::ProcessMainThread() {
  MainThreadObject();
  return gProcessMainThread.load(std::memory_order_acquire);
}

TQWorkThread::~TQWorkThread() {
  Stop(500);
  // A thread still starting (Start gave up waiting for it) leaves its loop at once.
  if (threadHandle_ != nullptr && !platform::IsCurrentThread(threadHandle_))
    stopRequested.store(true, std::memory_order_release);
  CloseHandleIfEnded();
}

void TQWorkThread::CloseHandleIfEnded() {
  if (threadHandle_ == nullptr) return;
  uint32_t code = platform::kStillActive;
  // The thread's own handle (an object deleted by its own thread) is let go at once.
  if (!platform::IsCurrentThread(threadHandle_)) {
    while (platform::GetExitCodeThread(threadHandle_, &code) && code == platform::kStillActive) platform::Sleep(1);
  }
  platform::CloseThreadHandle(threadHandle_);
  threadHandle_ = nullptr;
}

bool TQWorkThread::Start() {
  if (running.load(std::memory_order_acquire)) return true;
  const uint32_t self = platform::GetCurrentThreadId();
  if (threadId.load(std::memory_order_acquire) == self) {
    // The main thread object on the main thread: the loop runs in place, and may run
    // in place again once it has ended.
    const int32_t result = Run();
    exitLoop.store(false, std::memory_order_release);
    return result != 0;
  }
  if (threadHandle_ != nullptr) {
    // A thread that has not set running yet is starting; one that has cleaned up is
    // ending at once and is let go before a new one starts.
    if (threadId.load(std::memory_order_acquire) != 0) return true;
    CloseHandleIfEnded();
  }
  stopRequested.store(false, std::memory_order_release);
  // Held until the wait below is over: the new thread passes it only after Start.
  startLock_.Lock();
  uint32_t id = 0;
  threadHandle_ = platform::CreateThread(&TQWorkThread::ThreadEntry, this, &id);
  if (threadHandle_ == nullptr) {
    startLock_.Unlock();
    return false;
  }
  threadId.store(id, std::memory_order_release);
  const uint32_t began = platform::GetTickCount();
  while (!running.load(std::memory_order_acquire) && platform::GetTickCount() - began <= 1000) platform::Sleep(1);
  startLock_.Unlock();
  return true;
}

void TQWorkThread::Stop(uint32_t timeout) {
  if (!running.load(std::memory_order_acquire)) return;
  const uint32_t id = threadId.load(std::memory_order_acquire);
  if (threadHandle_ == nullptr && id == 0) return;
  if (id == platform::GetCurrentThreadId()) {
    exitLoop.store(true, std::memory_order_release);
    return;
  }
  stopRequested.store(true, std::memory_order_release);
  // A loop waiting in its step sees the stop at once.
  platform::PostThreadMessage(id, platform::kWmNull, 0, 0);
  // There is no forced termination: keep waiting, round after round, until the thread
  // has left its loop, and then until it has ended, so nothing it uses goes first.
  uint32_t code = platform::kStillActive;
  while (!WaitStopped(timeout)) {
    if (!platform::GetExitCodeThread(threadHandle_, &code) || code != platform::kStillActive) break;
  }
  CloseHandleIfEnded();
}

bool TQWorkThread::WaitStopped(uint32_t timeout) {
  const uint32_t began = platform::GetTickCount();
  while (running.load(std::memory_order_acquire)) {
    if (platform::GetTickCount() - began > timeout) return false;
    platform::Sleep(1);
  }
  return true;
}

int32_t TQWorkThread::Run() {
  // The loop runs on the thread the object stands for, never on the owner's.
  NF_CHECK(threadId.load(std::memory_order_acquire) == platform::GetCurrentThreadId(),
           "the loop runs on its own thread");
  if (stopRequested.load(std::memory_order_acquire)) return 0;
  int32_t spare = 0;
  while (!exitLoop.load(std::memory_order_acquire)) {
    const bool more = delegate != nullptr ? delegate->OnThreadStep(this, &spare) : Step(&spare);
    if (!more) exitLoop.store(true, std::memory_order_release);
    RunDue();
    if (stopRequested.load(std::memory_order_acquire)) break;
  }
  return 0;
}

bool TQWorkThread::Step(int32_t*) {
  // Cleared before the invocations are looked at: an invocation queued after that
  // look posts a wake-up, one queued before it is in the look.
  wakePosted_.store(false, std::memory_order_seq_cst);
  uint32_t timeout = platform::kInfinite;
  uint32_t due = 0;
  if (EarliestDue(&due)) {
    const int32_t left = static_cast<int32_t>(due - platform::GetTickCount());
    timeout = left > 0 ? static_cast<uint32_t>(left) : 0;
  }
  if (timeout != 0 && !stopRequested.load(std::memory_order_acquire)) {
    // A queue without a wake-up descriptor cannot be waited on: poll it as the
    // original loop did.
    if (platform::GetQueueWakeFd() >= 0)
      platform::WaitMessage(timeout);
    else
      platform::Sleep(1);
  }
  platform::PumpAll();
  return true;
}

void TQWorkThread::Queue(TQInvokeInfo* info) {
  if (info == nullptr) return;
  // Read before queueing: once queued, the thread may run and release it at any time.
  const uint32_t wanted = info->dueTime;
  TQInvoker::Queue(info);
  uint32_t earliest = 0;
  if (EarliestDue(&earliest) && earliest == wanted) Wake();
}

void TQWorkThread::Wake() {
  if (wakePosted_.exchange(true, std::memory_order_seq_cst)) return;
  const uint32_t id = threadId.load(std::memory_order_acquire);
  // No thread (yet) to wake: its first step looks at the invocations anyway.
  if (id == 0 || !platform::PostThreadMessage(id, platform::kWmNull, 0, 0))
    wakePosted_.store(false, std::memory_order_seq_cst);
}

void TQWorkThread::Cleanup() {
  // The handle stays with the owner, which lets it go once the thread has ended.
  threadId.store(0, std::memory_order_release);
  stopRequested.store(false, std::memory_order_release);
  exitLoop.store(false, std::memory_order_release);
  running.store(false, std::memory_order_release);
}

void TQWorkThread::OnNotification(TQNotification* notification) {
  const uint32_t id = threadId.load(std::memory_order_acquire);
  if (id == 0 || notification == nullptr) return;
  if (notification->nameId == 0 ||
      static_cast<uint32_t>(notification->nameId) != gQueryId.load(std::memory_order_acquire))
    return;
  // Only the query type carries the thread id; other notifications of the name are ignored.
  if (notification->sizeCode != TQWorkThreadGetCurrentNotification::kSizeCode) return;
  auto* query = static_cast<TQWorkThreadGetCurrentNotification*>(notification);
  if (query->threadId == id) query->answer.store(this, std::memory_order_release);
}

uint32_t TQWorkThread::ThreadEntry(void* arg) {
  auto* self = static_cast<TQWorkThread*>(arg);
  // The queue exists before anyone can see the thread running, so that a wake-up
  // posted from then on is never refused.
  platform::EnsureThreadQueue();
  QueryId();
  self->running.store(true, std::memory_order_release);
  self->startLock_.Lock();
  self->startLock_.Unlock();
  self->StartObserving(kCurrentThreadName, 0, nullptr);
  int32_t code = 0;
  if (self->delegate == nullptr || self->delegate->OnThreadStart(self)) code = self->Run();
  if (self->delegate != nullptr) code = self->delegate->OnThreadExit(self);
  const int32_t action = self->exitAction;
  const ExitCallback callback = self->exitCallback;
  self->StopObserving(kCurrentThreadName, 0, nullptr);
  self->Cleanup();
  // From here on the owner may free the object (unless it asked us to dispose of it).
  if (action == kExitActionDispose) {
    if (callback != nullptr)
      callback(self);
    else
      delete self;
  }
  return static_cast<uint32_t>(code);
}

TQWorkThread* TQWorkThread::GetCurrent(uint32_t threadId) {
  if (threadId == 0) threadId = platform::GetCurrentThreadId();
  auto* query = new TQWorkThreadGetCurrentNotification;
  InitHeapNotification(query);
  query->Retain();
  query->nameId = static_cast<int32_t>(QueryId());
  query->threadId = threadId;
  TQNotificationCenter::GetCenter(false)->PostNotification(query);
  TQWorkThread* answer = query->answer.load(std::memory_order_acquire);
  query->Release(true);
  return answer;
}

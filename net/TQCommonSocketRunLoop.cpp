// The run-loop thread of TQCommonSocket: its start (with the socket's registration),
// its turns, and its end from any number of threads.

#include "net/ITQSocketObserver.h"
#include "net/TQCommonSocket.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

bool TQCommonSocket::StopAsked() const {
  return stopRequest_.load(std::memory_order_acquire) != 0 || stopFromInside_.load(std::memory_order_acquire) != 0;
}

void TQCommonSocket::ReapRunLoopThread() {
  if (runLoopThread_.joinable() && runLoopEnded_.load(std::memory_order_acquire) &&
      runLoopThread_.get_id() != std::this_thread::get_id())
    runLoopThread_.join();
}

bool TQCommonSocket::StartRunLoop() {
  {
    std::lock_guard<std::mutex> hold(stopLock_);
    ReapRunLoopThread();
    if (GetWindow() || runLoopThread_.joinable() || joining_) return false;
    stopRequest_.store(0, std::memory_order_release);
    stopFromInside_.store(0, std::memory_order_release);
    startState_.store(kStarting, std::memory_order_release);
    runLoopEnded_.store(false, std::memory_order_release);
    try {
      runLoopThread_ = std::thread(&TQCommonSocket::InternalRunLoopThreadProc, this);
    } catch (const std::exception&) {
      runLoopEnded_.store(true, std::memory_order_release);
      return false;
    }
  }
  // The thread has its queue (so the observer can post to it) before the socket is
  // registered here, where the outcome can be reported. Registering on this thread
  // also lets a caller that holds the observer's lock (a notice handler) start a socket.
  int32_t state = startState_.load(std::memory_order_acquire);
  for (; state == kStarting; state = startState_.load(std::memory_order_acquire))
    startState_.wait(state, std::memory_order_acquire);
  bool registered = state == kQueueReady && AddTargetToSocketObserver(this);
  // A stop from another thread may have decided meanwhile; it wins.
  int32_t expected = kQueueReady;
  if (!startState_.compare_exchange_strong(expected, registered ? kRegistered : kNotRegistered,
                                           std::memory_order_acq_rel)) {
    if (registered) RemoveTargetFromSocketObservers(this);
    registered = false;
  }
  startState_.notify_all();
  if (!registered) StopRunLoop();
  return registered;
}

uint32_t TQCommonSocket::InternalRunLoopThreadProc(TQCommonSocket* socket) {
  socket->RunLoop();
  return 0;
}

void TQCommonSocket::RunLoop() {
  runLoopThreadId_.store(platform::GetCurrentThreadId(), std::memory_order_release);
  runLoopRunning_.store(1, std::memory_order_release);
  SetArmed(this);
  // The queue must exist before the observer can post to this thread.
  platform::EnsureThreadQueue();
  int32_t starting = kStarting;
  startState_.compare_exchange_strong(starting, kQueueReady, std::memory_order_acq_rel);
  startState_.notify_all();
  for (int32_t state = startState_.load(std::memory_order_acquire); state == kQueueReady;
       state = startState_.load(std::memory_order_acquire))
    startState_.wait(state, std::memory_order_acquire);

  if (startState_.load(std::memory_order_acquire) == kRegistered) {
    while (!StopAsked()) {
      PumpRunLoopTurn();
      uint32_t sleepMs = 1;
      if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnIdle(this, sleepMs);
      // A stop request, a notice or any other message ends the wait.
      if (!StopAsked() && sleepMs != 0) platform::WaitMessage(sleepMs);
    }
  }

  // A stop that raced with the registration found nothing to remove; leave the
  // observer here so that it never reports a socket without a handler thread.
  RemoveTargetFromSocketObservers(this);
  SetArmed(nullptr);
  // The messages still queued are dropped when this thread's queue ends, right after
  // this returns: window messages through their windows' drop procedures, so those that
  // carry references give them back.
  runLoopThreadId_.store(0, std::memory_order_release);
  stopRequest_.store(0, std::memory_order_release);
  stopFromInside_.store(0, std::memory_order_release);
  runLoopRunning_.store(0, std::memory_order_release);
  runLoopEnded_.store(true, std::memory_order_release);  // last access to this object
}

void TQCommonSocket::PumpRunLoopTurn() {
  for (int i = 0; i < kRunLoopBatch; ++i) {
    platform::Message message;
    if (!platform::PeekMessage(message)) return;
    const bool mine = !message.window && message.lParam == reinterpret_cast<platform::LParam>(this);
    auto* observer = reinterpret_cast<ITQSocketObserver*>(message.wParam);
    if (mine && message.message == readMessage_)
      OnObserverRead(observer);
    else if (mine && message.message == errorMessage_)
      OnObserverError(observer);
    else if (!(mine && message.message == destroyMessage_))  // a stop's wake-up
      platform::DispatchMessage(message);
  }
}

void TQCommonSocket::WakeRunLoop() {
  // A full queue needs no wake-up: its descriptor is readable already.
  if (const uint32_t thread = GetRunLoopThreadId())
    platform::PostThreadMessage(thread, destroyMessage_, 0, reinterpret_cast<platform::LParam>(this));
}

void TQCommonSocket::StopRunLoop() {
  if (GetRunLoopThreadId() == platform::GetCurrentThreadId()) {
    stopFromInside_.store(1, std::memory_order_release);  // ends after the current turn
    return;
  }
  std::unique_lock<std::mutex> hold(stopLock_);
  if (joining_) {
    // Another thread is ending it: return no sooner than that thread.
    stopDone_.wait(hold, [this] { return !joining_; });
    return;
  }
  if (!runLoopThread_.joinable()) return;
  if (runLoopThread_.get_id() == std::this_thread::get_id()) return;  // not started yet
  std::thread thread = std::move(runLoopThread_);
  joining_ = true;
  hold.unlock();
  // The loop tests the flag every turn and its wait ends on the wake-up; there is no
  // forced end, so wait for it.
  stopRequest_.store(1, std::memory_order_release);
  // A thread still starting is told to end instead of waiting for its registration.
  for (int32_t state = startState_.load(std::memory_order_acquire);
       (state == kStarting || state == kQueueReady) &&
       !startState_.compare_exchange_weak(state, kNotRegistered, std::memory_order_acq_rel);) {
  }
  startState_.notify_all();
  WakeRunLoop();
  thread.join();
  stopRequest_.store(0, std::memory_order_release);
  hold.lock();
  joining_ = false;
  stopDone_.notify_all();
}

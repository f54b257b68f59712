#include "net/TQSocketSelectObserver.h"

#include <new>

#include "platform/MessageQueue.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

TQSocketSelectObserver::TQSocketSelectObserver() { InitLock(); }

TQSocketSelectObserver::~TQSocketSelectObserver() {
  UnregisterSocketObserver(this);
  Lock();
  StopThread();
  Unlock();
  UninitLock();
}

bool TQSocketSelectObserver::AddTarget(TQSocketObserverTarget* target) {
  Lock();
  AddTargetUnlocked(target);
  Unlock();
  return true;
}

bool TQSocketSelectObserver::RemoveTarget(TQSocketObserverTarget* target) {
  Lock();
  const bool removed = RemoveTargetUnlocked(target);
  Unlock();
  return removed;
}

bool TQSocketSelectObserver::Start() {
  Lock();
  StartThread();
  Unlock();
  return true;
}

bool TQSocketSelectObserver::Stop() {
  Lock();
  StopThread();
  Unlock();
  return true;
}

std::u16string TQSocketSelectObserver::GetName() const { return u"TQSocketSelectObserver"; }

bool TQSocketSelectObserver::IsRunning() const {
  return running_.load(std::memory_order_acquire) != 0;
}

bool TQSocketSelectObserver::StartThread() {
  if (thread_.joinable()) {
    if (stopRequest_.load(std::memory_order_acquire) == 0) return true;
    if (std::this_thread::get_id() == thread_.get_id()) {
      // A notice handler removed the last target and added one again within one turn:
      // the loop simply goes on.
      stopRequest_.store(0, std::memory_order_release);
      return true;
    }
    JoinThread();  // it ended itself and is on its way out
  }
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (const std::exception&) {
    return false;
  }
  while (running_.load(std::memory_order_acquire) == 0) platform::Sleep(1);
  return true;
}

bool TQSocketSelectObserver::StopThread() {
  if (!thread_.joinable()) return true;
  stopRequest_.store(1, std::memory_order_release);
  // On its own thread (a notice handler removed the last target) the loop ends after
  // this turn; the thread is joined by whoever starts or stops it next.
  if (std::this_thread::get_id() == thread_.get_id()) return true;
  JoinThread();
  return true;
}

void TQSocketSelectObserver::JoinThread() {
  // The thread never blocks on the lock the caller may hold, so it always gets to its
  // stop check; there is no forced termination.
  thread_.join();
  threadId_.store(0, std::memory_order_release);
  stopRequest_.store(0, std::memory_order_release);
}

bool TQSocketSelectObserver::AddTargetUnlocked(TQSocketObserverTarget* target) {
  if (target == nullptr || targets_.Find(target) != nullptr) return true;
  targets_.Append(target);
  ++listVersion_;
  if (!IsRunning() || stopRequest_.load(std::memory_order_acquire) != 0) StartThread();
  return true;
}

bool TQSocketSelectObserver::RemoveTargetUnlocked(TQSocketObserverTarget* target) {
  TQCLoopList<TQSocketObserverTarget*>::Node* node = targets_.Find(target);
  if (node == nullptr) return false;
  targets_.RemoveNode(node);
  ++listVersion_;
  if (targets_.IsEmpty()) StopThread();
  return true;
}

uint32_t TQSocketSelectObserver::ThreadProc() {
  threadId_.store(platform::GetCurrentThreadId(), std::memory_order_release);
  running_.store(1, std::memory_order_release);
  platform::PumpOne();

  int idleTurns = 0;
  while (stopRequest_.load(std::memory_order_acquire) == 0) {
    if (!TryLock()) {
      std::this_thread::yield();
      continue;
    }
    bool reported = false;
    const uint64_t version = listVersion_;
    for (auto* node = targets_.First(); !targets_.IsEnd(node); node = node->next) {
      TQSocketObserverTarget* target = node->value;
      if (target->GetArmed() == nullptr) continue;
      const int result = platform::SelectRead(target->GetSocket(), 0);
      if (result == 0) continue;
      TQSocketObserverTargetDelegate* delegate = target->TakeArmed();
      reported = true;
      if (delegate == nullptr) continue;  // disarmed by its owner meanwhile
      if (result == platform::SOCKET_ERROR) {
        target->SetError(platform::WSAGetLastError());
        delegate->OnTargetError(this);
      } else {
        delegate->OnTargetRead(this);
      }
      // A handler that added or removed targets may have freed the next node: the
      // rest of the list waits for the next turn.
      if (listVersion_ != version) break;
    }
    Unlock();

    if (reported) {
      idleTurns = 0;
    } else if (++idleTurns >= kIdleTurnsBeforePump) {
      platform::PumpAll();
      platform::Sleep(1);
      idleTurns = 0;
    }
    platform::Sleep(kTurnSleepMs);
  }

  running_.store(0, std::memory_order_release);
  return 0;
}

void TQSocketSelectObserver::InitLock() {
  if (lock_ == nullptr) lock_ = new (std::nothrow) std::recursive_mutex;
}

void TQSocketSelectObserver::UninitLock() {
  delete lock_;
  lock_ = nullptr;
}

bool TQSocketSelectObserver::TryLock() { return lock_ != nullptr && lock_->try_lock(); }

void TQSocketSelectObserver::Lock() {
  if (lock_ != nullptr) lock_->lock();
}

void TQSocketSelectObserver::Unlock() {
  if (lock_ != nullptr) lock_->unlock();
}

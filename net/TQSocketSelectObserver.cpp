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
  // Targets still listed must not signal a wake that is about to go.
  for (TQSocketObserverTarget* target : targets_) target->DetachWake(&wake_);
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

bool TQSocketSelectObserver::IsRunning() const { return running_.load(std::memory_order_acquire) != 0; }

bool TQSocketSelectObserver::StartThread() {
  if (thread_.joinable()) {
    if (!StopRequested()) return true;
    if (std::this_thread::get_id() == thread_.get_id()) {
      // A notice handler removed the last target and added one again within one round:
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
  while (running_.load(std::memory_order_acquire) == 0) running_.wait(0, std::memory_order_acquire);
  return true;
}

bool TQSocketSelectObserver::StopThread() {
  if (!thread_.joinable()) return true;
  stopRequest_.store(1, std::memory_order_release);
  wake_.Signal();
  // On its own thread (a notice handler removed the last target) the loop ends after
  // this round; the thread is joined by whoever starts or stops it next.
  if (std::this_thread::get_id() == thread_.get_id()) return true;
  JoinThread();
  return true;
}

void TQSocketSelectObserver::JoinThread() {
  // The thread never blocks on the lock the caller may hold and its wait ends on the
  // wake event, so it always gets to its stop check; there is no forced termination.
  thread_.join();
  wake_.Event().Drain();
  threadId_.store(0, std::memory_order_release);
  stopRequest_.store(0, std::memory_order_release);
}

bool TQSocketSelectObserver::AddTargetUnlocked(TQSocketObserverTarget* target) {
  if (target == nullptr || targets_.Find(target) != nullptr) return true;
  targets_.Append(target);
  target->SetListing(++nextListing_);
  target->AttachWake(&wake_);
  if (!IsRunning() || StopRequested()) StartThread();
  wake_.Signal();
  return true;
}

bool TQSocketSelectObserver::RemoveTargetUnlocked(TQSocketObserverTarget* target) {
  TQCLoopList<TQSocketObserverTarget*>::Node* node = targets_.Find(target);
  if (node == nullptr) return false;
  targets_.RemoveNode(node);
  target->DetachWake(&wake_);
  // The thread may be waiting on this target's socket (which keeps the socket open in
  // the system): end that wait and let it be left before the caller closes the socket.
  // The set of the current round is built under the lock the caller holds.
  bool watched = false;
  for (const Watched& w : watched_) watched = watched || w.target == target;
  if (watched && thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) {
    const uint64_t round = waitRound_;
    wake_.Signal();
    for (uint64_t left = leftRound_.load(std::memory_order_acquire); left != round;
         left = leftRound_.load(std::memory_order_acquire))
      leftRound_.wait(left, std::memory_order_acquire);
  }
  if (targets_.IsEmpty()) StopThread();
  return true;
}

bool TQSocketSelectObserver::BuildWaitSet(int queueFd) {
  ++waitRound_;
  watched_.clear();
  waitSet_.resize(kFirstTargetEntry);
  waitSet_[kWakeEntry].fd = wake_.Event().Fd();
  waitSet_[kQueueEntry].fd = queueFd;
  bool immediate = false;
  for (TQSocketObserverTarget* target : targets_) {
    if (target->GetArmed() == nullptr) continue;
    platform::PollEntry entry;
    entry.fd = target->GetSocket();
    // Without a socket there is nothing to wait for: it is reported as failed now.
    immediate = immediate || entry.fd < 0;
    waitSet_.push_back(entry);
    watched_.push_back({target, target->GetListing()});
  }
  return immediate;
}

uint32_t TQSocketSelectObserver::ThreadProc() {
  threadId_.store(platform::GetCurrentThreadId(), std::memory_order_release);
  running_.store(1, std::memory_order_release);
  running_.notify_all();
  platform::PumpOne();
  const int queueFd = platform::GetQueueWakeFd();

  while (!StopRequested()) {
    wake_.BeginWait();
    if (!TryLock()) {
      wake_.EndWait();
      if (lock_ != nullptr) {
        std::this_thread::yield();  // held briefly by AddTarget, RemoveTarget, Start or Stop
      } else {
        // Without a lock the observer never watches; it only waits to be stopped.
        platform::PollEntry wake;
        wake.fd = wake_.Event().Fd();
        platform::PollRead(&wake, 1, platform::kWaitForever);
        wake_.Event().Drain();
      }
      continue;
    }
    const bool immediate = BuildWaitSet(queueFd);
    const uint64_t round = waitRound_;
    Unlock();

    const int found = platform::PollRead(waitSet_.data(), waitSet_.size(), immediate ? 0 : platform::kWaitForever);
    wake_.EndWait();
    leftRound_.store(round, std::memory_order_release);
    leftRound_.notify_all();
    if (waitSet_[kWakeEntry].Readable()) wake_.Event().Drain();
    if (found < 0) {
      // The wait itself failed (out of memory): try again shortly rather than spin.
      platform::Sleep(1);
      continue;
    }
    if (StopRequested()) break;
    if (waitSet_[kQueueEntry].Readable()) {
      for (int i = 0; i < kPumpBatch && platform::PumpOne(); ++i) {
      }
    }
    ReportReady();
  }

  running_.store(0, std::memory_order_release);
  return 0;
}

void TQSocketSelectObserver::ReportReady() {
  bool any = false;
  for (size_t i = kFirstTargetEntry; i < waitSet_.size() && !any; ++i)
    any = waitSet_[i].fd < 0 || waitSet_[i].Readable() || waitSet_[i].BadHandle();
  if (!any) return;
  while (!TryLock()) {
    if (StopRequested()) return;
    std::this_thread::yield();
  }
  // The list may have changed during the wait and changes again when a handler adds
  // or removes targets: each target is checked right before its notice.
  for (size_t i = kFirstTargetEntry; i < waitSet_.size(); ++i) {
    const platform::PollEntry& entry = waitSet_[i];
    const bool failed = entry.fd < 0 || entry.BadHandle();
    if (!failed && !entry.Readable()) continue;
    const Watched& w = watched_[i - kFirstTargetEntry];
    // Removed during the wait (and perhaps added again, with a reused descriptor):
    // what the wait found is not about it.
    if (targets_.Find(w.target) == nullptr || w.target->GetListing() != w.listing || w.target->GetSocket() != entry.fd)
      continue;
    TQSocketObserverTargetDelegate* delegate = w.target->TakeArmed();
    if (delegate == nullptr) continue;  // disarmed by its owner meanwhile
    if (failed) {
      w.target->SetError(platform::kErrBadHandle);
      delegate->OnTargetError(this);
    } else {
      delegate->OnTargetRead(this);
    }
  }
  Unlock();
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

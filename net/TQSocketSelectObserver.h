#pragma once
// TQSocketSelectObserver: the thread that watches sockets for readability.
//
// The observer thread waits, in one system wait without time-out, on every armed
// target's socket, on a wake event and on its own message queue. A readable or failed
// target is disarmed (its armed delegate taken) and given OnTargetRead or
// OnTargetError; so a target is reported at most once per arming. Arming a listed
// target, adding or removing a target and stopping wake the wait, so a newly armed
// target is watched at once and an idle observer costs nothing. Messages posted to the
// observer thread are pumped when they arrive, a bounded batch at a time.
//
// Threads: every public operation may be called from any thread. The observer's lock
// (re-entrant) is held while the thread reads the target list and while it gives
// notices, and by AddTarget, RemoveTarget, Start and Stop; it is not held during the
// wait. The observer thread itself only ever try-locks, so RemoveTarget can stop the
// thread while holding the lock. A target removed while the thread waits on its socket
// is never reported from that wait, and RemoveTarget returns only once the thread has
// left a wait that held the socket, so closing the socket afterwards releases it. A
// notice handler may add or remove targets; if it removes the last one, the thread
// ends after the current round instead of waiting for itself.
//
// Lifetime: the thread starts with the first AddTarget and ends with the last
// RemoveTarget (or Stop, or destruction). Targets are not owned; a target must be
// removed before it is destroyed. The process has one observer, built at start-up and
// entered in the observer registry under "TQSocketSelectObserver".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/TQCLoopList.h"
#include "net/ITQSocketObserver.h"
#include "net/TQSocketObserverTarget.h"
#include "platform/Socket.h"

class TQSocketSelectObserver : public ITQSocketObserver {
 public:
  // Messages of the observer thread handled per round before it looks at its sockets.
  static constexpr int kPumpBatch = 64;

  TQSocketSelectObserver();
  // Stops the thread, and leaves the registry when it is registered.
  ~TQSocketSelectObserver();

  bool AddTarget(TQSocketObserverTarget* target) override;
  bool RemoveTarget(TQSocketObserverTarget* target) override;
  bool Start() override;
  bool Stop() override;
  std::u16string GetName() const override;
  bool IsRunning() const override;

  // The id of the observer thread; 0 when there is none.
  uint32_t GetThreadId() const { return threadId_.load(std::memory_order_acquire); }
  // How many waits the thread has come back from; for tests and measurements.
  uint64_t GetWaitCount() const { return leftRound_.load(std::memory_order_acquire); }

 protected:
  // Under the lock.
  virtual bool StartThread();
  virtual bool StopThread();
  virtual bool AddTargetUnlocked(TQSocketObserverTarget* target);
  virtual bool RemoveTargetUnlocked(TQSocketObserverTarget* target);
  virtual uint32_t ThreadProc();
  virtual void InitLock();
  virtual void UninitLock();
  virtual bool TryLock();
  virtual void Lock();
  virtual void Unlock();

 private:
  // A target in the current wait, with the listing it had when the wait began.
  struct Watched {
    TQSocketObserverTarget* target;
    uint64_t listing;
  };
  // Indexes of the fixed entries of the wait set; targets follow.
  static constexpr size_t kWakeEntry = 0;
  static constexpr size_t kQueueEntry = 1;
  static constexpr size_t kFirstTargetEntry = 2;

  // Waits for a thread that has been asked to stop and forgets it.
  void JoinThread();
  // Under the lock, on the observer thread: the wait set of this round. True when a
  // target needs no wait to be reported (it has no socket).
  bool BuildWaitSet(int queueFd);
  // On the observer thread: notices for what the wait found.
  void ReportReady();
  bool StopRequested() const { return stopRequest_.load(std::memory_order_acquire) != 0; }

  std::atomic<uint32_t> threadId_{0};
  std::thread thread_;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> stopRequest_{0};
  TQCLoopList<TQSocketObserverTarget*> targets_;
  std::recursive_mutex* lock_ = nullptr;
  TQSocketObserverWake wake_;
  // Under the lock.
  uint64_t nextListing_ = 0;
  uint64_t waitRound_ = 0;
  std::vector<Watched> watched_;
  // The observer thread's own: the entries of its wait (reused, so a round allocates
  // nothing once the set has reached its size).
  std::vector<platform::PollEntry> waitSet_;
  // The last round whose wait the thread has left.
  std::atomic<uint64_t> leftRound_{0};
};

#pragma once
// TQSocketSelectObserver: the thread that watches sockets for readability.
//
// Each turn, the observer thread polls every armed target with a zero time-out
// readiness check (it never blocks there), and for a readable or failed target takes
// its armed delegate (disarming it) and gives the delegate OnTargetRead or
// OnTargetError. So a target is reported at most once per arming. Then it sleeps 5 ms;
// after 10 turns in a row without a report it also pumps its own message queue and
// sleeps 1 ms more.
//
// Threads: every public operation may be called from any thread. The observer's lock
// (re-entrant) is held for a whole turn, notices included, and by AddTarget,
// RemoveTarget, Start and Stop, so the target list changes only between turns. The
// observer thread itself only ever try-locks, so RemoveTarget can stop the thread while
// holding the lock. A notice handler may add or remove targets; if it removes the last
// one, the thread ends after the current turn instead of waiting for itself.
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

#include "base/TQCLoopList.h"
#include "net/ITQSocketObserver.h"
#include "net/TQSocketObserverTarget.h"

class TQSocketSelectObserver : public ITQSocketObserver {
 public:
  static constexpr uint32_t kTurnSleepMs = 5;
  static constexpr int kIdleTurnsBeforePump = 10;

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
  // Waits for a thread that has been asked to stop and forgets it.
  void JoinThread();

  std::atomic<uint32_t> threadId_{0};
  std::thread thread_;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> stopRequest_{0};
  TQCLoopList<TQSocketObserverTarget*> targets_;
  // Changed with every change of targets_, under the lock.
  uint64_t listVersion_ = 0;
  std::recursive_mutex* lock_ = nullptr;
};

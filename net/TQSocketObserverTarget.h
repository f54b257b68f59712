#pragma once
// TQSocketObserverTarget: a socket as a readiness observer sees it;
// TQSocketObserverTargetDelegate, the notices the observer gives it; and
// TQSocketObserverWake, how an observer that waits hears that a target was armed.
//
// The observer watches a target only while it is armed, and takes the armed delegate
// (clearing it) before each notice, so every notice is one-shot: the target's owner
// arms it again when it wants the next one. The owner sets the armed reference, the
// observer only clears it; both may do so from their own threads. Arming a target that
// an observer lists wakes that observer's wait, so the observer watches it at once.
// The state and observer name are set by the owner while the observer does not list
// the target (before it is added, after it is removed); so is the socket handle, which
// CloseSocket takes back once, whichever of several closing threads gets there first.
//
// The target is itself a lock whose operations do nothing and always succeed.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/Check.h"
#include "base/TQLockerBase.h"
#include "platform/Socket.h"
#include "platform/WakeEvent.h"

class ITQSocketObserver;

class TQSocketObserverTargetDelegate {
 public:
  // Called on the observer's thread while the observer holds its lock: the target was
  // found readable (data, a waiting connection, end of stream or a pending error).
  virtual void OnTargetRead(ITQSocketObserver* observer) = 0;
  // Called likewise when polling the target failed; its error field holds the code.
  virtual void OnTargetError(ITQSocketObserver* observer) = 0;

 protected:
  ~TQSocketObserverTargetDelegate() = default;
};

// Owned by an observer. The observer marks itself waiting before it looks at its
// targets' armed references and unmarks itself when its wait ends; an arming signals
// the event only while the mark is set. Both sides store and then load sequentially
// consistently (the mark and the armed reference), so either the observer sees the
// arming or the arming sees the mark: an arming is never missed, and arming costs no
// system call while the observer is busy.
class TQSocketObserverWake {
 public:
  // The observer, before it reads the armed references it will wait on.
  void BeginWait() { waiting_.store(true, std::memory_order_seq_cst); }
  // The observer, when its wait has ended.
  void EndWait() { waiting_.store(false, std::memory_order_relaxed); }
  // An arming (after its store to the armed reference).
  void OnArmed() {
    if (waiting_.load(std::memory_order_seq_cst)) event_.Signal();
  }
  // Ends the observer's wait unconditionally (targets added or removed, stop).
  void Signal() { event_.Signal(); }
  platform::WakeEvent& Event() { return event_; }

 private:
  std::atomic<bool> waiting_{false};
  platform::WakeEvent event_;
};

class TQSocketObserverTarget : public TQLockerBase {
 public:
  // The listening state; 0 otherwise.
  static constexpr int32_t kStateListening = 2;

  TQSocketObserverTarget() = default;
  // An observer that still lists the target would poll a freed object: remove it first
  // (CloseSocket does). Where checks are on, destroying a listed target aborts here.
  ~TQSocketObserverTarget() override {
    NF_CHECK(wake_.load(std::memory_order_acquire) == nullptr,
             "a socket observer target destroyed while an observer lists it");
  }

  void Init() override {}
  void Uninit() override {}
  bool TryLock() override { return true; }
  bool Lock() override { return true; }
  bool Unlock() override { return true; }

  platform::SOCKET GetSocket() const { return socket_.load(std::memory_order_acquire); }
  void SetSocket(platform::SOCKET s) { socket_.store(s, std::memory_order_release); }
  // Clears the handle and returns what it held; only one caller gets a valid one.
  platform::SOCKET TakeSocket() { return socket_.exchange(platform::INVALID_SOCKET, std::memory_order_acq_rel); }

  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  void SetState(int32_t state) { state_.store(state, std::memory_order_release); }

  const std::u16string& GetObserverName() const { return observerName_; }
  void SetObserverName(std::u16string name) { observerName_ = std::move(name); }

  // Sequentially consistent, for the observer's wake (see TQSocketObserverWake).
  TQSocketObserverTargetDelegate* GetArmed() const { return armed_.load(std::memory_order_seq_cst); }
  void SetArmed(TQSocketObserverTargetDelegate* delegate) {
    armed_.store(delegate, std::memory_order_seq_cst);
    if (delegate == nullptr) return;
    if (TQSocketObserverWake* wake = wake_.load(std::memory_order_acquire)) wake->OnArmed();
  }
  // Clears the armed reference and returns what it held (the observer's one-shot take).
  TQSocketObserverTargetDelegate* TakeArmed() { return armed_.exchange(nullptr, std::memory_order_acq_rel); }

  int32_t GetError() const { return error_.load(std::memory_order_acquire); }
  void SetError(int32_t error) { error_.store(error, std::memory_order_release); }

  // For the observer that lists the target, under its lock: the wake that arming
  // signals, and the serial of the listing (a new one each time the target is added),
  // which tells a target removed and added again during a wait from one that stayed.
  void AttachWake(TQSocketObserverWake* wake) { wake_.store(wake, std::memory_order_release); }
  void DetachWake(TQSocketObserverWake* wake) {
    wake_.compare_exchange_strong(wake, nullptr, std::memory_order_acq_rel);
  }
  uint64_t GetListing() const { return listing_; }
  void SetListing(uint64_t listing) { listing_ = listing; }

 private:
  std::atomic<platform::SOCKET> socket_{platform::INVALID_SOCKET};
  std::atomic<int32_t> state_{0};
  std::u16string observerName_;
  std::atomic<TQSocketObserverTargetDelegate*> armed_{nullptr};
  std::atomic<int32_t> error_{0};
  std::atomic<TQSocketObserverWake*> wake_{nullptr};
  uint64_t listing_ = 0;
};

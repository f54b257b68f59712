#pragma once
// TQSocketObserverTarget: a socket as a readiness observer sees it, and
// TQSocketObserverTargetDelegate, the notices the observer gives it.
//
// The observer polls a target only while it is armed, and takes the armed delegate
// (clearing it) before each notice, so every notice is one-shot: the target's owner
// arms it again when it wants the next one. The owner sets the armed reference, the
// observer only clears it; both may do so from their own threads. The socket handle,
// state and observer name are set by the owner while the observer does not list the
// target (before it is added, after it is removed).
//
// The target is itself a lock whose operations do nothing and always succeed.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/TQLockerBase.h"
#include "platform/Socket.h"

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

class TQSocketObserverTarget : public TQLockerBase {
 public:
  // The listening state; 0 otherwise.
  static constexpr int32_t kStateListening = 2;

  TQSocketObserverTarget() = default;
  ~TQSocketObserverTarget() override = default;

  void Init() override {}
  void Uninit() override {}
  bool TryLock() override { return true; }
  bool Lock() override { return true; }
  bool Unlock() override { return true; }

  platform::SOCKET GetSocket() const { return socket_; }
  void SetSocket(platform::SOCKET s) { socket_ = s; }

  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  void SetState(int32_t state) { state_.store(state, std::memory_order_release); }

  const std::u16string& GetObserverName() const { return observerName_; }
  void SetObserverName(std::u16string name) { observerName_ = std::move(name); }

  TQSocketObserverTargetDelegate* GetArmed() const {
    return armed_.load(std::memory_order_acquire);
  }
  void SetArmed(TQSocketObserverTargetDelegate* delegate) {
    armed_.store(delegate, std::memory_order_release);
  }
  // Clears the armed reference and returns what it held (the observer's one-shot take).
  TQSocketObserverTargetDelegate* TakeArmed() {
    return armed_.exchange(nullptr, std::memory_order_acq_rel);
  }

  int32_t GetError() const { return error_.load(std::memory_order_acquire); }
  void SetError(int32_t error) { error_.store(error, std::memory_order_release); }

 private:
  platform::SOCKET socket_ = platform::INVALID_SOCKET;
  std::atomic<int32_t> state_{0};
  std::u16string observerName_;
  std::atomic<TQSocketObserverTargetDelegate*> armed_{nullptr};
  std::atomic<int32_t> error_{0};
};

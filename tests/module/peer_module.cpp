// A second module for the two-module tests: a shared object that carries its own copy
// of the library (own static storage, nothing of it exported). The test program loads
// it and drives it through the plain functions below.

#include <atomic>
#include <cstdint>

#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQNotificationObserver.h"
#include "runtime/TQWorkThread.h"

#define PEER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class PeerObserver : public TQNotificationObserver {
 public:
  void OnNotification(TQNotification* n) override {
    calls.fetch_add(1);
    if (removeSelf.load()) StopObserving(n->GetName(), 0, nullptr);
  }
  std::atomic<int> calls{0};
  std::atomic<bool> removeSelf{false};
};

PeerObserver gObserver;
TQWorkThread* gThread = nullptr;

}  // namespace

PEER_EXPORT void* peer_center(int local) { return TQNotificationCenter::GetCenter(local != 0); }

PEER_EXPORT uint32_t peer_add_observer(const char16_t* name) { return gObserver.StartObserving(name, 0, nullptr); }

PEER_EXPORT void peer_remove_observer(const char16_t* name) { gObserver.StopObserving(name, 0, nullptr); }

PEER_EXPORT void peer_remove_self_when_notified(int on) { gObserver.removeSelf = on != 0; }

PEER_EXPORT int peer_calls() { return gObserver.calls.load(); }

PEER_EXPORT uint32_t peer_register_name(const char16_t* name) {
  return TQNotificationCenter::GetCenter(false)->RegisterName(name);
}

PEER_EXPORT int peer_post(const char16_t* name, TQObject* payload) {
  TQNotificationCenter* center = TQNotificationCenter::GetCenter(false);
  return center->Post(center->FindName(name), payload) ? 1 : 0;
}

PEER_EXPORT void* peer_main_thread(int own) {
  return own != 0 ? &TQWorkThread::MainThreadObject() : TQWorkThread::ProcessMainThread();
}

// A work thread of this module; its registration for the current-thread query goes
// through the owner module's memory service.
PEER_EXPORT void* peer_start_thread() {
  if (gThread == nullptr) gThread = new TQWorkThread;
  gThread->Start();
  return gThread;
}

PEER_EXPORT uint32_t peer_thread_id() { return gThread != nullptr ? gThread->ThreadId() : 0; }

PEER_EXPORT void peer_stop_thread() {
  delete gThread;
  gThread = nullptr;
}

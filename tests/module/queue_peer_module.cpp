// A module with its own copy of the platform layer, for the message-queue tests across
// modules. The test program loads it and drives it through the plain functions below.

#include <atomic>
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"

#define PEER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> gCalls{0};
std::atomic<uint32_t> gLastThread{0};

platform::LResult PeerProc(platform::WindowHandle, uint32_t, platform::WParam wParam, platform::LParam) {
  gCalls.fetch_add(1);
  gLastThread.store(platform::GetCurrentThreadId());
  return static_cast<platform::LResult>(wParam);
}

}  // namespace

PEER_EXPORT uint64_t queue_peer_create_window() { return platform::CreateHiddenWindow(&PeerProc).id; }

PEER_EXPORT int queue_peer_destroy_window(uint64_t id) {
  return platform::DestroyWindow(platform::WindowHandle{id}) ? 1 : 0;
}

PEER_EXPORT int queue_peer_post(uint64_t id, uint32_t message, uintptr_t wParam) {
  return platform::PostMessage(platform::WindowHandle{id}, message, wParam, 0) ? 1 : 0;
}

PEER_EXPORT int queue_peer_post_thread(uint32_t threadId, uint32_t message) {
  return platform::PostThreadMessage(threadId, message, 0, 0) ? 1 : 0;
}

PEER_EXPORT uint64_t queue_peer_pump() { return platform::PumpAll(); }

PEER_EXPORT uint32_t queue_peer_register(const char16_t* name) { return platform::RegisterWindowMessage(name); }

PEER_EXPORT int queue_peer_wake_fd() { return platform::GetQueueWakeFd(); }

PEER_EXPORT int queue_peer_calls() { return gCalls.load(); }

PEER_EXPORT uint32_t queue_peer_last_thread() { return gLastThread.load(); }

#pragma once
// SourceEventQueue: carries a source's findings from its own thread to the consumer's,
// the way the receivers reach the window thread: a hidden window of the consumer's
// thread (platform message queue) gets one wake-up message while anything is pending,
// and its procedure hands every pending event to the sink there.
//
// Bounded by what it merges: per host only its newest state is kept (an update, a
// receive time, or its leaving), plus the source's availability, so a source that finds
// faster than the consumer pumps never grows the queue past one entry a host.
//
// Threads: made and destroyed on the consumer's thread, which must pump its platform
// queue (platform::PumpAll, the window's MainThreadPump); Post* from any thread. The
// sink is called only on the consumer's thread, without the queue's lock held.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/sources/IHostSourceSink.h"
#include "platform/MessageQueue.h"

namespace sources {

class SourceEventQueue {
 public:
  explicit SourceEventQueue(IHostSourceSink& sink);
  ~SourceEventQueue();
  SourceEventQueue(const SourceEventQueue&) = delete;
  SourceEventQueue& operator=(const SourceEventQueue&) = delete;

  void PostAvailable(bool available, std::string reason);
  void PostUpdated(SourceHost host);
  void PostAlive(const std::string& key, HostFamily family, int64_t receivedMs);
  void PostGone(const std::string& key, HostFamily family);

  // Hands everything pending to the sink now (the window procedure does this; the
  // consumer's thread only).
  void Deliver();
  // From now on nothing reaches the sink and posts are dropped; the hidden window goes
  // (the consumer's thread only). For a source that cannot stop in time: the queue may
  // then be destroyed on any thread.
  void Detach();

  // Wake-up messages the consumer's queue refused (it was full); the next post retries.
  uint64_t RefusedWakeups() const;

 private:
  using HostId = std::pair<HostFamily, std::string>;
  struct Pending {
    std::optional<SourceHost> update;  // newest full state
    int64_t aliveMs = 0;               // newest receive time without other change
    bool gone = false;
  };

  void WakeLocked();
  static platform::LResult Procedure(platform::WindowHandle window, uint32_t message, platform::WParam,
                                     platform::LParam);

  IHostSourceSink& sink_;
  platform::WindowHandle window_;
  mutable std::mutex mutex_;
  std::deque<HostId> order_;  // hosts with something pending, first come first
  std::map<HostId, Pending> pending_;
  std::optional<std::pair<bool, std::string>> availability_;
  bool wakeQueued_ = false;
  bool detached_ = false;
  uint64_t refused_ = 0;
};

}  // namespace sources

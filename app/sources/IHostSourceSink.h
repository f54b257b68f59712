#pragma once
// What a discovery source tells its consumer, always on the consumer's own thread (the
// thread that made the source; see SourceEventQueue). Calls for one host come in the
// order they happened; updates the consumer has not taken yet are merged, so it sees the
// newest state of each host, never a stale one after a newer one.

#include <cstdint>
#include <string_view>

#include "app/sources/SourceHost.h"

namespace sources {

class IHostSourceSink {
 public:
  virtual ~IHostSourceSink() = default;
  // The source can (again) find hosts, or cannot: `reason` is one line a user can read.
  // Told once per change, the first time as soon as the source knows.
  virtual void OnSourceAvailable() = 0;
  virtual void OnSourceUnavailable(std::string_view reason) = 0;
  // A host appeared or changed (services, addresses, model, alive or not any more).
  virtual void OnHostUpdated(const SourceHost& host) = 0;
  // The host still answers: its receive time is now `receivedMs` (wall-clock ms).
  virtual void OnHostAlive(std::string_view key, HostFamily family, int64_t receivedMs) = 0;
  // The host left (its last service said goodbye, or the source lost the daemon).
  virtual void OnHostGone(std::string_view key, HostFamily family) = 0;
};

}  // namespace sources

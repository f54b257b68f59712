#pragma once
// DnsSdSource: the file servers the system's avahi-daemon finds by DNS-SD, told to a sink
// on the thread that made the source (which pumps its platform queue). The work is
// DnsSdSourceCore's (DnsSdSourceCore.h says what it does); this owner bounds how long
// stopping can take.
//
// A hung daemon (or bus) can hold the source's thread in a D-Bus call for the bus's
// time-out, 25 s, and stopping waits for that thread (so can a flood that keeps it busy).
// Stop waits at most kStopWaitMs: past
// that the sink is cut off at once and the core ends on a thread of its own when the call
// returns, so closing the window never waits on the daemon.
//
// Threads: construct, Start, Stop, GetStats and destroy on the consumer's thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/sources/DnsSdSourceCore.h"

namespace sources {

class DnsSdSource {
 public:
  static constexpr unsigned kStopWaitMs = 100;
  static constexpr std::size_t kMaxLiveLookups = DnsSdSourceCore::kMaxLiveLookups;
  using Stats = DnsSdSourceCore::Stats;

  explicit DnsSdSource(IHostSourceSink& sink);
  ~DnsSdSource();
  DnsSdSource(const DnsSdSource&) = delete;
  DnsSdSource& operator=(const DnsSdSource&) = delete;

  // Starts the source's thread and returns at once; false when the thread cannot start
  // (the sink is told unavailable).
  bool Start();
  // Nothing more reaches the sink once it returns, within kStopWaitMs or a little more.
  void Stop();
  // Figures for tests and benchmarks (all zero while stopped).
  Stats GetStats() const;
  // Cores left to end on their own since the program started (a hung daemon).
  static uint64_t LeftToEnd();

 private:
  IHostSourceSink& sink_;
  std::unique_ptr<DnsSdSourceCore> core_;
};

}  // namespace sources

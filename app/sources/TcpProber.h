#pragma once
// TcpProber: the liveness check of hosts that may have vanished without a goodbye. One
// probe is a TCP connect to the host's file-service port: connected or reset (refused)
// means the host is there; no answer within kTimeoutMs, or an unreachable host, is a
// miss. The connection is closed at once; nothing is sent.
//
// Bounds: at most kMaxInFlight connects at once and kMaxPerSecond started in any second
// (Capacity says how many may start now).
//
// Threads: runs on an AvahiPoll's thread (the source's), through the poll's watches and
// time-outs; every call on that thread (or while it is stopped). Sockets come from
// platform/.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>

#include "app/sources/DnsSdHostTable.h"

struct AvahiPoll;
struct AvahiTimeout;

namespace sources {

class TcpProber {
 public:
  static constexpr std::size_t kMaxInFlight = 8;
  static constexpr std::size_t kMaxPerSecond = 10;
  static constexpr unsigned kTimeoutMs = 2000;

  using Done = std::function<void(const ProbeTarget& target, bool answered)>;
  TcpProber(const AvahiPoll* poll, Done done);
  // For a caller that must tell a listener (connected) from a host that only refuses.
  enum class Outcome { kConnected, kRefused, kMissed };
  using OutcomeDone = std::function<void(const ProbeTarget& target, Outcome outcome)>;
  TcpProber(const AvahiPoll* poll, OutcomeDone done);
  // Abandons the probes in flight (their Done is not called).
  ~TcpProber();
  TcpProber(const TcpProber&) = delete;
  TcpProber& operator=(const TcpProber&) = delete;

  // How many probes may start at `nowMonoMs`.
  std::size_t Capacity(int64_t nowMonoMs);
  // Starts a probe; its outcome comes through Done, possibly before Start returns.
  void Start(const ProbeTarget& target, int64_t nowMonoMs);
  std::size_t InFlight() const { return probes_.size(); }
  uint64_t Started() const { return started_; }

 private:
  struct Probe;
  void Finish(Probe* probe, Outcome outcome);
  static void OnWatch(void* userdata);
  static void OnTimeout(AvahiTimeout* timeout, void* userdata);

  const AvahiPoll* poll_;
  OutcomeDone done_;
  std::list<Probe> probes_;
  std::deque<int64_t> recentStarts_;  // start times within the last second
  uint64_t started_ = 0;
};

}  // namespace sources

#pragma once
// WsdSource: Windows and Samba hosts found by WS-Discovery (SOAP over UDP 3702, groups
// 239.255.255.250 and ff02::c), told to a sink on the thread that made the source (which
// pumps its platform queue), the way DnsSdSource tells its hosts.
//
// What it does (a client only: it never answers a Probe):
//  - listens on port 3702 beside a WS-Discovery service of the same machine
//    (SO_REUSEADDR), the groups joined on every multicast interface (again at every
//    re-Probe, for interfaces that came up since);
//  - sends a Probe on both families at start, again kReprobeFirstMs later (a lost
//    datagram), then every kReprobeMs; Resolve when a Hello lacks Types or a ProbeMatch
//    lacks XAddrs (kMaxResolveTries an endpoint, kMaxResolvesPerSecond in all);
//  - drops repeats (a message comes up to four times) by MessageID, in a table of at most
//    kMaxSeenMessages kept kSeenMs;
//  - lists an endpoint in a family when it is a pub:Computer and accepts a TCP connect on
//    445 (a computer that shares nothing is no file server): labelled by its address,
//    then by its computer name once a WS-Transfer Get (WsdMetadataFetcher) to its XAddr
//    answers; the Get goes only to an XAddr naming the datagram's own source address
//    (WsdMetadataUrl) and is retried later when it fails (kMaxFetchTries);
//  - a Bye makes the endpoint leave both families; a host silent without one is found by
//    the TCP probe of DNS-SD hosts (TcpProber, every kProbeIntervalMs, offline after
//    kMissesForOffline misses); while a host answers its receive time is refreshed once
//    a second.
// Bounds: datagrams up to 32 KiB (WsdMessage.h), kMaxEndpointsPerFamily endpoints a
// family (an endpoint not listed makes room for a new one, the one heard longest ago
// first), endpoint addresses of at most kMaxEndpointBytes printable characters.
//
// Threads: construct, Start, Stop, GetStats and destroy on the consumer's thread; the
// work runs on the source's own thread (an AvahiThreadedPoll), which never blocks (no
// name lookups: every address is an IP literal), so Stop returns within a poll round.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/sources/HostAddress.h"
#include "app/sources/IHostSourceSink.h"
#include "app/sources/SourceEventQueue.h"
#include "app/sources/SourcePoll.h"
#include "app/sources/TcpProber.h"

struct AvahiWatch;

namespace sources {

struct WsdMessage;
struct WsdEndpoint;
class WsdMetadataFetcher;

class WsdSource {
 public:
  static constexpr uint16_t kPort = 3702;
  static constexpr uint16_t kSmbPort = 445;
  static constexpr std::size_t kMaxEndpointsPerFamily = 1000;
  static constexpr std::size_t kMaxEndpointBytes = 255;
  static constexpr std::size_t kMaxSeenMessages = 4096;
  static constexpr std::size_t kMaxMessageIdBytes = 255;
  static constexpr int64_t kSeenMs = 30000;
  static constexpr int64_t kProbeIntervalMs = 16000;
  static constexpr int kMissesForOffline = 2;
  static constexpr int64_t kReprobeFirstMs = 1000;
  static constexpr int64_t kReprobeMs = 120000;
  static constexpr int kMaxResolveTries = 3;
  static constexpr int64_t kResolveRetryMs = 3000;
  static constexpr std::size_t kMaxResolvesPerSecond = 20;
  static constexpr int kMaxFetchTries = 4;
  static constexpr int64_t kFetchRetryMs = 5000;  // doubled after each failure

  explicit WsdSource(IHostSourceSink& sink);
  ~WsdSource();
  WsdSource(const WsdSource&) = delete;
  WsdSource& operator=(const WsdSource&) = delete;

  // Starts the source's thread and returns at once; false when the thread cannot start
  // (the sink is told unavailable).
  bool Start();
  // Nothing more reaches the sink once it returns.
  void Stop();

  // Figures for tests and benchmarks, current as of the source's last event.
  struct Stats {
    std::size_t endpointsV4 = 0;
    std::size_t endpointsV6 = 0;
    std::size_t hostsV4 = 0;  // listed
    std::size_t hostsV6 = 0;
    uint64_t datagrams = 0;
    uint64_t refused = 0;     // datagrams that did not parse (WsdMessage.h's rules)
    uint64_t repeats = 0;     // dropped by MessageID
    uint64_t dropped = 0;     // endpoints that did not fit
    uint64_t probesSent = 0;  // WS-Discovery Probes, one a family and interface
    uint64_t resolvesSent = 0;
    uint64_t fetches = 0;         // metadata requests started
    uint64_t fetchesRefused = 0;  // XAddrs not at the datagram's source address
    uint64_t tcpProbes = 0;
    std::size_t seenMessages = 0;  // the MessageID table's entries
  };
  Stats GetStats() const;

 private:
  struct Endpoint {
    std::string id;  // the endpoint's address, "urn:uuid:…"
    HostFamily family = HostFamily::kV4;
    bool hasAddress = false;
    ResolvedAddress address;  // where its datagrams come from
    std::optional<bool> computer;
    bool hasXAddrs = false;
    std::string url;  // the checked metadata URL; empty when none qualifies
    int resolveTries = 0;
    int64_t nextResolveMono = 0;
    bool smbOpen = false;  // a TCP connect on 445 succeeded
    bool probing = false;
    int64_t nextProbeMono = 0;
    int misses = 0;
    bool listed = false;
    bool alive = true;
    int64_t receivedMs = 0;
    int64_t heardMono = 0;
    std::string name, workgroup;
    bool fetching = false;
    bool fetched = false;
    int fetchTries = 0;
    int64_t nextFetchMono = 0;
  };
  using Key = std::pair<HostFamily, std::string>;
  struct Socket {
    WsdSource* owner = nullptr;
    HostFamily family = HostFamily::kV4;
    bool multicast = false;
    int fd = -1;
    AvahiWatch* watch = nullptr;
  };

  void OnInit();
  void OpenSockets();
  void JoinGroups();
  void OnReadable(Socket& socket);
  void OnDatagram(HostFamily family, const ResolvedAddress& from, const WsdMessage& message, int64_t nowMono);
  bool SeenBefore(const std::string& messageId, int64_t nowMono);
  Endpoint* Find(HostFamily family, const std::string& id);
  Endpoint* Admit(HostFamily family, const std::string& id, int64_t nowMono);
  void Heard(Endpoint& e, int64_t nowMono);
  void SetListed(Endpoint& e, bool listed);
  void Learn(HostFamily family, const ResolvedAddress& from, const WsdEndpoint& e, int64_t nowMono);
  void Leave(const std::string& id);
  void SendProbes();
  void SendResolve(Endpoint& e, int64_t nowMono);
  void Send(HostFamily family, const std::string& message);
  void Work(int64_t nowMono);
  void OnProbeDone(const ProbeTarget& target, TcpProber::Outcome outcome);
  void OnFetchDone(HostFamily family, const std::string& endpoint, bool ok, const std::string& reply);
  void Report(Endpoint& e);
  SourceHost Render(const Endpoint& e) const;
  void OnTick();
  void OnReprobe();
  void PublishStats();

  SourceEventQueue queue_;
  SourcePoll poll_;
  // Below: the source's thread only (or while it is stopped).
  SourcePoll::Timer* reprobeTimer_ = nullptr;
  int reprobes_ = 0;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::unique_ptr<TcpProber> prober_;
  std::unique_ptr<WsdMetadataFetcher> fetcher_;
  std::map<Key, Endpoint> endpoints_;
  // The endpoints not listed, a family, by when they were last heard: the first makes room.
  std::set<std::pair<int64_t, std::string>> unlisted_[2];
  std::size_t count_[2] = {0, 0};
  std::unordered_map<std::string, int64_t> seen_;
  std::deque<std::pair<std::string, int64_t>> seenOrder_;  // oldest first
  std::deque<int64_t> recentResolves_;
  std::vector<char> buffer_;
  // Stats, written on the source's thread.
  std::atomic<std::size_t> statEndpoints_[2] = {0, 0}, statHosts_[2] = {0, 0}, statSeen_{0};
  std::atomic<uint64_t> statDatagrams_{0}, statRefused_{0}, statRepeats_{0}, statDropped_{0}, statProbes_{0},
      statResolves_{0}, statFetches_{0}, statFetchesRefused_{0}, statTcpProbes_{0};
};

}  // namespace sources

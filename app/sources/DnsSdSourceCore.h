#pragma once
// DnsSdSourceCore: the work of DnsSdSource (DnsSdSource.h), which owns it and may leave it
// to end on a thread of its own when the daemon hangs. The file servers the system's
// avahi-daemon finds by DNS-SD (multicast DNS), through libavahi-client on a thread of its own (AvahiThreadedPoll). It
// never answers or sends mDNS itself: the daemon does, and keeps the cache.
//
// What it does:
//  - connects to the daemon off the caller's thread (that can block on D-Bus) and follows
//    it: absent at start, stopped, restarted or started later, the source says so once
//    per change (unavailable / available) and picks the daemon up when it is there;
//  - browses _smb._tcp, _afpovertcp._tcp, _nfs._tcp, _webdav._tcp, _webdavs._tcp,
//    _adisk._tcp (backup disk) and _device-info._tcp (model) on every interface and both
//    families, resolves each instance in the family it was browsed in (so an IPv6 row
//    gets an IPv6 address, link-local with its interface), at most kMaxLiveLookups
//    resolvers at once, and turns instances into hosts (DnsSdHostTable);
//  - a host leaves with its last instance's remove (goodbye); one that falls silent
//    without one is found by a TCP probe (TcpProber) and shown offline after two misses;
//    while a host answers its receive time is refreshed once a second (SourcePoll::kRefreshMs).
// Everything reaches the sink on the thread that made the source (SourceEventQueue):
// that thread pumps its platform queue.
//
// Threads: construct, Start and DetachSink on the consumer's thread, Stop and destroy
// there too unless DnsSdSource left them to its stopping thread; the rest runs on the
// source's own thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sources/DnsSdHostTable.h"
#include "app/sources/IHostSourceSink.h"
#include "app/sources/SourceEventQueue.h"
#include "app/sources/SourcePoll.h"

struct AvahiClient;
struct AvahiServiceBrowser;

namespace sources {

class TcpProber;

class DnsSdSourceCore {
 public:
  // The daemon refuses a client past 1,024 objects; browsers and the rest stay far below.
  static constexpr std::size_t kMaxLiveLookups = 256;
  // After the daemon's bus could not be reached at all, try again this much later.
  static constexpr unsigned kReconnectMs = 5000;

  explicit DnsSdSourceCore(IHostSourceSink& sink);
  ~DnsSdSourceCore();
  DnsSdSourceCore(const DnsSdSourceCore&) = delete;
  DnsSdSourceCore& operator=(const DnsSdSourceCore&) = delete;

  // Starts the source's thread and returns at once; false when the thread cannot start
  // (the sink is told unavailable).
  bool Start();
  // Stops the thread and lets go of the daemon's objects; nothing more reaches the sink.
  // Waits for the source's thread, which a hung daemon can hold in a D-Bus call for the
  // bus's time-out (25 s): DnsSdSource bounds that wait.
  void Stop();
  // Nothing more reaches the sink; the consumer's thread only (see SourceEventQueue::Detach).
  void DetachSink() { queue_.Detach(); }

  // Figures for tests and benchmarks, current as of the source's last event.
  struct Stats {
    std::size_t hostsV4 = 0;
    std::size_t hostsV6 = 0;
    std::size_t instances = 0;
    std::size_t liveLookups = 0;
    std::size_t maxLiveLookups = 0;  // the most at once since Start
    std::size_t heldBytes = 0;
    uint64_t dropped = 0;
    uint64_t probesStarted = 0;
  };
  Stats GetStats() const;

 private:
  struct Lookup;
  struct Browser {
    DnsSdSourceCore* owner = nullptr;
    ServiceKind kind = ServiceKind::kSmb;
    AvahiServiceBrowser* browser = nullptr;
  };

  void Connect();
  void DropDaemonObjects();
  void ReleaseDaemonObjects();
  void SetAvailable(bool available, const std::string& reason);
  void OnClientState(AvahiClient* client, int state);
  void OnBrowse(Browser& browser, int ifIndex, int protocol, int event, const char* name);
  void StartLookups();
  void EndLookup(const InstanceKey& key);
  // A lookup answered or failed: it ends, what it found goes out, the next one starts.
  void LookupDone(InstanceKey key);
  void OnTick();
  void Flush();
  void PublishStats();

  SourceEventQueue queue_;
  SourcePoll poll_;
  bool stopping_ = false;  // under the poll's lock
  std::atomic<bool> released_{false};
  // Below: the source's thread only (or while it is stopped).
  AvahiClient* client_ = nullptr;
  std::vector<std::unique_ptr<Browser>> browsers_;
  std::map<InstanceKey, std::unique_ptr<Lookup>> lookups_;
  std::deque<InstanceKey> waiting_;  // instances waiting for a lookup slot, first come first
  std::set<InstanceKey> waitingSet_;
  std::unique_ptr<TcpProber> prober_;
  DnsSdHostTable table_;
  std::optional<bool> toldAvailable_;
  // Stats, written on the source's thread.
  std::atomic<std::size_t> statHostsV4_{0}, statHostsV6_{0}, statInstances_{0}, statLookups_{0}, statMaxLookups_{0},
      statHeldBytes_{0};
  std::atomic<uint64_t> statDropped_{0}, statProbes_{0};
};

}  // namespace sources

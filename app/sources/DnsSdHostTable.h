#pragma once
// DnsSdHostTable: turns the service instances the daemon browses and resolves into hosts,
// one host a family, however many interfaces and services it is seen with.
//
// A host is its resolved host name (the SRV target, "nas.local", compared without case)
// in one family; its key "dns-sd:<host name>" is the same in every run and on every
// interface. An instance joins its host when resolved; _device-info (TXT only, no SRV)
// gives its model to the hosts that publish another service under the same instance
// name. A host leaves with the remove of its last service instance (a goodbye). Each
// change is recorded so that the caller can tell it: TakeChanges.
//
// Liveness: a resolved host is alive; the caller probes it (DueProbes, ProbeResult) and
// after kMissesForOffline misses in a row it is offline until a probe answers again.
//
// Bounds (any host can publish): at most kMaxHostsPerFamily hosts and
// kMaxInstancesPerFamily instances a family, names of at most kMaxNameBytes, a model of
// at most kMaxTxtValueBytes, kMaxAddressesPerHost addresses a host, kMaxHostsPerAddress
// host names at one address (an instance that would go beyond is forgotten), and kMaxHeldBytes in
// all as counted by HeldBytes (each instance and host counts its text and a fixed
// overhead for its record); what does not fit is dropped and counted (Dropped).
//
// Threads: one owner thread (the source's), no locking of its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/sources/HostAddress.h"
#include "app/sources/SourceHost.h"

namespace sources {

struct InstanceKey {
  HostFamily family = HostFamily::kV4;
  std::string name;  // the service instance name
  ServiceKind kind = ServiceKind::kSmb;
  uint32_t ifIndex = 0;
  friend auto operator<=>(const InstanceKey& a, const InstanceKey& b) {
    return std::tie(a.family, a.name, a.kind, a.ifIndex) <=> std::tie(b.family, b.name, b.kind, b.ifIndex);
  }
  friend bool operator==(const InstanceKey&, const InstanceKey&) = default;
};

// Where to probe a host: one family's socket address and its file-service port.
struct ProbeTarget {
  HostFamily family = HostFamily::kV4;
  std::string hostName;  // the table's host id within the family
  ResolvedAddress address;
  uint16_t port = 0;
};

struct HostChange {
  HostFamily family = HostFamily::kV4;
  std::string key;
  std::optional<SourceHost> host;  // empty: the host left
};

class DnsSdHostTable {
 public:
  static constexpr std::size_t kMaxHostsPerFamily = 1000;
  static constexpr std::size_t kMaxInstancesPerFamily = 4000;
  static constexpr std::size_t kMaxNameBytes = 255;
  static constexpr std::size_t kMaxTxtValueBytes = 255;
  static constexpr std::size_t kMaxAddressesPerHost = 4;
  static constexpr std::size_t kRecordBytes = 256;  // counted for each instance and host
  static constexpr std::size_t kMaxHeldBytes = 6u << 20;
  // Host names at one address: a machine has one or a few; a peer that publishes
  // thousands of names at its address gets no more rows than this, and ordinary hosts
  // keep their place.
  static constexpr std::size_t kMaxHostsPerAddress = 8;
  static constexpr int kMissesForOffline = 2;

  // Gives each interface index its name for link-local zones; by default the system's.
  using InterfaceNamer = std::string (*)(uint32_t index);
  explicit DnsSdHostTable(InterfaceNamer namer = nullptr);

  // A browsed instance; false when it is known already or does not fit (counted).
  bool AddInstance(const InstanceKey& key);
  // The instance's remove (goodbye): its host leaves with its last instance.
  void RemoveInstance(const InstanceKey& key);
  // The instance resolved to `hostName` at `address`:`port`. False when it is unknown or
  // its host does not fit (counted). The host is alive as of `nowMs` (wall clock).
  bool Resolved(const InstanceKey& key, std::string_view hostName, const ResolvedAddress& address, uint16_t port,
                int64_t nowMs, int64_t nowMonoMs);
  // A _device-info instance's model (its TXT "model"), bounded.
  void SetDeviceInfoModel(const InstanceKey& key, std::string_view model);
  // Everything leaves (the daemon went away); each reported host is told gone.
  void Clear();

  bool HasInstance(const InstanceKey& key) const { return instances_.contains(key); }

  // Liveness. DueProbes: up to `max` hosts whose probe is due at `nowMonoMs`, none that
  // is being probed; each one returned counts as being probed until its ProbeResult.
  std::vector<ProbeTarget> DueProbes(int64_t nowMonoMs, std::size_t max);
  // A probe's outcome: answered (connected or reset) or missed. The next probe of an
  // alive host is due kProbeIntervalMs later, a first miss is retried at once.
  void ProbeResult(HostFamily family, const std::string& hostName, bool answered, int64_t nowMs, int64_t nowMonoMs);
  static constexpr int64_t kProbeIntervalMs = 16000;
  // The keys of the alive hosts, with their receive time set to `nowMs`.
  std::vector<std::pair<HostFamily, std::string>> RefreshAlive(int64_t nowMs);

  std::vector<HostChange> TakeChanges();

  std::size_t HostCount(HostFamily family) const;
  std::size_t InstanceCount(HostFamily family) const;
  std::size_t HeldBytes() const { return heldBytes_; }
  uint64_t Dropped() const { return dropped_; }
  // The host as it would be told now (tests, and the consumer's first look).
  std::optional<SourceHost> Host(HostFamily family, std::string_view hostName) const;

 private:
  struct Instance {
    std::string hostName;  // folded; empty until resolved
    ResolvedAddress address;
    uint16_t port = 0;
    std::string model;  // _device-info only
  };
  struct HostState {
    std::string hostName;  // as the daemon gave it
    std::set<InstanceKey> instances;
    bool alive = true;
    bool reported = false;
    int misses = 0;
    bool probing = false;
    int64_t receivedMs = 0;
    int64_t nextProbeMonoMs = 0;
  };
  using HostId = std::pair<HostFamily, std::string>;     // folded host name
  using AddressId = std::pair<HostFamily, std::string>;  // the address's bytes and zone
  static AddressId AddressKey(HostFamily family, const ResolvedAddress& a);
  void Unuse(HostFamily family, const Instance& inst);

  static std::size_t InstanceCost(const InstanceKey& key, const Instance& i);
  static std::size_t HostCost(const HostState& h);
  void Detach(const InstanceKey& key, const std::string& hostName);
  void MarkSameName(HostFamily family, const std::string& name);
  SourceHost Render(const HostId& id, const HostState& h) const;
  std::string AddressText(HostFamily family, const ResolvedAddress& a) const;

  InterfaceNamer namer_;
  std::map<InstanceKey, Instance> instances_;
  std::map<HostId, HostState> hosts_;
  // The host names resolved at each address, with how many instances each.
  std::map<AddressId, std::map<std::string, int>> addressHosts_;
  std::set<HostId> changed_;
  std::vector<HostId> gone_;  // reported hosts that left, to be told
  std::size_t instanceCount_[2] = {0, 0};
  std::size_t hostCount_[2] = {0, 0};
  std::size_t heldBytes_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace sources

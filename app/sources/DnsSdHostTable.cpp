/*
 * Builds the host view of browsed service instances. instances_ holds each instance and, once
 * Resolved succeeds, its folded host name, address and port. hosts_ groups resolved instances by
 * family and folded name. addressHosts_ counts the host names seen at each address, to bound
 * crowding. Every mutation keeps the per-family counts and heldBytes_ in step with what is stored.
 * It files the affected host ids in changed_ or gone_, and TakeChanges renders those ids and
 * drains both. DueProbes marks hosts as probing and ProbeResult clears the mark.
 */
#include "app/sources/DnsSdHostTable.h"

#include <algorithm>

#include "platform/NetInterfaces.h"
#include "platform/Utf.h"

namespace sources {

namespace {

std::size_t Index(HostFamily family) { return family == HostFamily::kV4 ? 0 : 1; }

// Host names compare without ASCII case, as DNS names do.
std::string Fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // "NAS.Local" folds to "nas.local"; bytes outside A-Z are left alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// A null namer falls back to platform::InterfaceName.
DnsSdHostTable::DnsSdHostTable(InterfaceNamer namer) : namer_(namer != nullptr ? namer : &platform::InterfaceName) {}

// An unresolved instance named "NAS" costs 256 + 3 = 259 bytes. Its cost grows as a host name and
// a model are stored, so each of those assignments adjusts heldBytes_ by its own size.
std::size_t DnsSdHostTable::InstanceCost(const InstanceKey& key, const Instance& i) {
  return kRecordBytes + key.name.size() + i.hostName.size() + i.model.size();
}

std::size_t DnsSdHostTable::HostCost(const HostState& h) { return kRecordBytes + 2 * h.hostName.size(); }

DnsSdHostTable::AddressId DnsSdHostTable::AddressKey(HostFamily family, const ResolvedAddress& a) {
  // The key is the raw address bytes: 4 bytes for IPv4, 16 for IPv6. A link-local IPv6 address
  // also gets its interface index appended, so fe80::1 on interface 3 and on interface 5 are
  // different addresses.
  std::string id(reinterpret_cast<const char*>(a.bytes), family == HostFamily::kV4 ? 4 : 16);
  if (family == HostFamily::kV6 && IsLinkLocalV6(a.bytes)) id += std::to_string(a.ifIndex);
  return {family, std::move(id)};
}

void DnsSdHostTable::Unuse(HostFamily family, const Instance& inst) {
  // An unresolved instance was never counted at any address.
  if (inst.hostName.empty()) return;
  auto at = addressHosts_.find(AddressKey(family, inst.address));
  if (at == addressHosts_.end()) return;
  auto host = at->second.find(inst.hostName);
  // Empty inner and outer entries are erased, so a count present in addressHosts_ is always at
  // least one.
  if (host != at->second.end() && --host->second == 0) at->second.erase(host);
  if (at->second.empty()) addressHosts_.erase(at);
}

bool DnsSdHostTable::AddInstance(const InstanceKey& key) {
  if (instances_.contains(key)) return false;
  const std::size_t family = Index(key.family);
  const std::size_t cost = InstanceCost(key, Instance{});
  // The cost is checked against the budget before insertion; a rejected key changes nothing except
  // dropped_.
  if (key.name.empty() || key.name.size() > kMaxNameBytes || instanceCount_[family] >= kMaxInstancesPerFamily ||
      heldBytes_ + cost > kMaxHeldBytes) {
    ++dropped_;
    return false;
  }
  instances_.emplace(key, Instance{});
  ++instanceCount_[family];
  heldBytes_ += cost;
  return true;
}

void DnsSdHostTable::Detach(const InstanceKey& key, const std::string& hostName) {
  auto it = hosts_.find(HostId{key.family, hostName});
  if (it == hosts_.end()) return;
  HostState& h = it->second;
  h.instances.erase(key);
  // Once only _device-info keys would be left, the host is removed rather than kept.
  const bool anyLeft = std::any_of(h.instances.begin(), h.instances.end(),
                                   [](const InstanceKey& k) { return k.kind != ServiceKind::kDeviceInfo; });
  if (anyLeft) {
    changed_.insert(it->first);
    return;
  }
  // A gone entry is queued only for a host TakeChanges has already reported. Erasing it from
  // changed_ stops a stale render of the removed host.
  if (h.reported) gone_.push_back(it->first);
  changed_.erase(it->first);
  heldBytes_ -= HostCost(h);
  --hostCount_[Index(key.family)];
  hosts_.erase(it);
}

void DnsSdHostTable::RemoveInstance(const InstanceKey& key) {
  auto it = instances_.find(key);
  if (it == instances_.end()) return;
  // The name is copied first because the erase below destroys the instance that holds it.
  const std::string hostName = it->second.hostName;
  Unuse(key.family, it->second);
  heldBytes_ -= InstanceCost(key, it->second);
  --instanceCount_[Index(key.family)];
  instances_.erase(it);
  // A _device-info instance never joins a host, so its removal only marks the hosts sharing its
  // name as changed, to drop its model.
  if (key.kind == ServiceKind::kDeviceInfo) {
    MarkSameName(key.family, key.name);
  } else if (!hostName.empty()) {
    Detach(key, hostName);
  }
}

void DnsSdHostTable::MarkSameName(HostFamily family, const std::string& name) {
  // The walk starts at the lowest key for this family and name and stops at the first key with
  // another family or name.
  for (auto it = instances_.lower_bound(InstanceKey{family, name, ServiceKind::kSmb, 0});
       it != instances_.end() && it->first.family == family && it->first.name == name; ++it) {
    if (!it->second.hostName.empty()) changed_.insert(HostId{family, it->second.hostName});
  }
}

bool DnsSdHostTable::Resolved(const InstanceKey& key, std::string_view hostName, const ResolvedAddress& address,
                              uint16_t port, int64_t nowMs, int64_t nowMonoMs) {
  auto it = instances_.find(key);
  if (it == instances_.end() || key.kind == ServiceKind::kDeviceInfo) return false;
  if (hostName.empty() || hostName.size() > kMaxNameBytes) {
    ++dropped_;
    return false;
  }
  const std::string folded = Fold(hostName);
  Instance& inst = it->second;
  const AddressId addressId = AddressKey(key.family, address);
  // An address that already holds kMaxHostsPerAddress other names rejects a new name; the instance
  // itself is removed as well.
  if (auto at = addressHosts_.find(addressId);
      at != addressHosts_.end() && !at->second.contains(folded) && at->second.size() >= kMaxHostsPerAddress) {
    // One more name at a crowded address: forget the instance, keep nothing of it.
    ++dropped_;
    RemoveInstance(key);
    return false;
  }
  // The old address and host links go before the new ones are made. Detach runs only when the name
  // actually changes, so a re-resolve to the same host keeps its place.
  Unuse(key.family, inst);
  if (!inst.hostName.empty() && inst.hostName != folded) Detach(key, inst.hostName);
  HostId id{key.family, folded};
  auto host = hosts_.find(id);
  if (host == hosts_.end()) {
    HostState fresh;
    fresh.hostName = std::string(hostName);
    const std::size_t family = Index(key.family);
    // The check counts the new host record plus the folded name the instance is about to hold.
    if (hostCount_[family] >= kMaxHostsPerFamily || heldBytes_ + HostCost(fresh) + folded.size() > kMaxHeldBytes) {
      ++dropped_;
      // The name is cleared first, with its bytes released, so that RemoveInstance does not
      // release those bytes a second time, unlink the address again or detach the instance from a
      // host once more.
      heldBytes_ -= inst.hostName.size();
      inst.hostName.clear();
      RemoveInstance(key);
      return false;
    }
    // A new host waits one full interval before its first probe.
    fresh.nextProbeMonoMs = nowMonoMs + kProbeIntervalMs;
    heldBytes_ += HostCost(fresh);
    ++hostCount_[family];
    host = hosts_.emplace(id, std::move(fresh)).first;
  }
  heldBytes_ -= inst.hostName.size();
  inst.hostName = folded;
  heldBytes_ += inst.hostName.size();
  inst.address = address;
  inst.port = port;
  ++addressHosts_[addressId][folded];
  HostState& h = host->second;
  h.instances.insert(key);
  // A resolve counts as proof of life: it resets the misses and revives an offline host.
  h.alive = true;
  h.misses = 0;
  h.receivedMs = nowMs;
  changed_.insert(id);
  return true;
}

void DnsSdHostTable::SetDeviceInfoModel(const InstanceKey& key, std::string_view model) {
  auto it = instances_.find(key);
  if (it == instances_.end() || key.kind != ServiceKind::kDeviceInfo) return;
  model = model.substr(0, kMaxTxtValueBytes);
  heldBytes_ -= it->second.model.size();
  it->second.model = std::string(model);
  heldBytes_ += it->second.model.size();
  MarkSameName(key.family, key.name);
}

void DnsSdHostTable::Clear() {
  // Only reported hosts become gone entries; hosts that were never reported disappear without a
  // notice.
  for (const auto& [id, h] : hosts_) {
    if (h.reported) gone_.push_back(id);
  }
  hosts_.clear();
  instances_.clear();
  addressHosts_.clear();
  changed_.clear();
  instanceCount_[0] = instanceCount_[1] = 0;
  hostCount_[0] = hostCount_[1] = 0;
  heldBytes_ = 0;
}

std::vector<ProbeTarget> DnsSdHostTable::DueProbes(int64_t nowMonoMs, std::size_t max) {
  std::vector<ProbeTarget> due;
  // The longest overdue first, so a crowded table still reaches every host in turn.
  std::vector<std::pair<int64_t, HostState*>> ready;
  std::vector<const HostId*> ids;
  for (auto& [id, h] : hosts_) {
    if (h.probing || h.nextProbeMonoMs > nowMonoMs) continue;
    ready.emplace_back(h.nextProbeMonoMs, &h);
    ids.push_back(&id);
  }
  std::vector<std::size_t> order(ready.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort is over indices, so the host pointers and the key pointers stay paired. The key
  // pointers stay valid because map nodes do not move.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ready[a].first < ready[b].first; });
  for (std::size_t i : order) {
    if (due.size() >= max) break;
    HostState& h = *ready[i].second;
    const HostId& id = *ids[i];
    // The preferred file service (the first in kind order) is the one probed.
    const Instance* target = nullptr;
    ServiceKind targetKind = ServiceKind::kAdisk;
    for (const InstanceKey& k : h.instances) {
      // The first usable file service is taken, and afterwards only one of a lower kind replaces
      // it. Instances without a port are skipped.
      if (!IsFileService(k.kind) || (target != nullptr && k.kind >= targetKind)) continue;
      const Instance& inst = instances_.at(k);
      if (inst.port == 0) continue;
      target = &inst;
      targetKind = k.kind;
    }
    if (target == nullptr) {
      // Nothing to connect to: the daemon's word alone keeps it.
      h.nextProbeMonoMs = nowMonoMs + kProbeIntervalMs;
      continue;
    }
    h.probing = true;
    due.push_back(ProbeTarget{id.first, id.second, target->address, target->port});
  }
  return due;
}

void DnsSdHostTable::ProbeResult(HostFamily family, const std::string& hostName, bool answered, int64_t nowMs,
                                 int64_t nowMonoMs) {
  auto it = hosts_.find(HostId{family, hostName});
  if (it == hosts_.end()) return;
  HostState& h = it->second;
  h.probing = false;
  if (answered) {
    h.misses = 0;
    h.receivedMs = nowMs;
    if (!h.alive) {
      h.alive = true;
      changed_.insert(it->first);
    }
    h.nextProbeMonoMs = nowMonoMs + kProbeIntervalMs;
    return;
  }
  ++h.misses;
  // With kMissesForOffline at 2, a first miss leaves the host due at once, so the next DueProbes
  // call returns it again. A second miss marks it offline and waits the full interval.
  if (h.misses < kMissesForOffline) {
    h.nextProbeMonoMs = nowMonoMs;
    return;
  }
  if (h.alive) {
    h.alive = false;
    changed_.insert(it->first);
  }
  h.nextProbeMonoMs = nowMonoMs + kProbeIntervalMs;
}

std::vector<std::pair<HostFamily, std::string>> DnsSdHostTable::RefreshAlive(int64_t nowMs) {
  std::vector<std::pair<HostFamily, std::string>> keys;
  for (auto& [id, h] : hosts_) {
    // Hosts that are offline or not yet reported are skipped. Only receivedMs changes, and nothing
    // is added to changed_.
    if (!h.alive || !h.reported) continue;
    h.receivedMs = nowMs;
    keys.emplace_back(id.first, "dns-sd:" + id.second);
  }
  return keys;
}

std::string DnsSdHostTable::AddressText(HostFamily family, const ResolvedAddress& a) const {
  if (family == HostFamily::kV4) return FormatV4(a.bytes);
  std::string text = FormatV6(a.bytes);
  if (IsLinkLocalV6(a.bytes)) {
    std::string zone = namer_(a.ifIndex);
    text += '%';
    // An unnamed interface falls back to its number, giving for example "fe80::1%3".
    text += zone.empty() ? std::to_string(a.ifIndex) : zone;
  }
  return text;
}

SourceHost DnsSdHostTable::Render(const HostId& id, const HostState& h) const {
  SourceHost out;
  out.key = "dns-sd:" + id.second;
  out.family = id.first;
  out.hostName = h.hostName;
  out.alive = h.alive;
  out.receivedMs = h.receivedMs;
  const InstanceKey* first = nullptr;
  std::set<std::string> names;
  // h.instances is ordered by name, then kind: collect by kind for the preference order.
  for (ServiceKind kind : kAllServiceKinds) {
    for (const InstanceKey& k : h.instances) {
      if (k.kind != kind) continue;
      const Instance& inst = instances_.at(k);
      names.insert(k.name);
      // The outer loop over kinds puts services, and the first instance, in kAllServiceKinds order
      // instead of the set's name order.
      if (kind == ServiceKind::kAdisk) out.backupDisk = true;
      const SourceService service{kind, inst.port};
      if (std::find(out.services.begin(), out.services.end(), service) == out.services.end()) {
        out.services.push_back(service);
      }
      if (first == nullptr) first = &k;
      std::string address = AddressText(id.first, inst.address);
      if (out.addresses.size() < kMaxAddressesPerHost &&
          std::find(out.addresses.begin(), out.addresses.end(), address) == out.addresses.end()) {
        // A routable address before a link-local one: it needs no zone to be opened.
        const bool linkLocal = address.find('%') != std::string::npos;
        std::string sender = SenderText(id.first, inst.address);
        if (!linkLocal) {
          auto pos = std::find_if(out.addresses.begin(), out.addresses.end(),
                                  [](const std::string& a) { return a.find('%') != std::string::npos; });
          // The sender text goes in at the same index as its address, so addresses and
          // senderAddresses stay parallel.
          out.senderAddresses.insert(out.senderAddresses.begin() + (pos - out.addresses.begin()), std::move(sender));
          out.addresses.insert(pos, std::move(address));
        } else {
          out.addresses.push_back(std::move(address));
          out.senderAddresses.push_back(std::move(sender));
        }
      }
    }
  }
  out.label = first != nullptr ? first->name : h.hostName;
  for (const std::string& name : names) {
    // For each instance name of the host, the walk covers the _device-info keys of that name on
    // any interface. The first model found is kept, but an empty one can still be replaced by a
    // later one.
    for (auto it = instances_.lower_bound(InstanceKey{id.first, name, ServiceKind::kDeviceInfo, 0});
         it != instances_.end() && it->first.family == id.first && it->first.name == name &&
         it->first.kind == ServiceKind::kDeviceInfo;
         ++it) {
      if (out.model.empty()) out.model = it->second.model;
    }
  }
  for (const SourceService& s : out.services) {
    if (!IsFileService(s.kind) || out.addresses.empty()) continue;
    // The open URL uses the first file service in kind order and the first address, which is
    // routable whenever the host has a routable one.
    out.openUrl = OpenUrl(s.kind, out.addresses.front(), s.port);
    break;
  }
  return out;
}

std::vector<HostChange> DnsSdHostTable::TakeChanges() {
  std::vector<HostChange> changes;
  // Departures come before updates. A host is marked reported only when it is rendered here, which
  // is what later enables its gone notice.
  for (const HostId& id : gone_) changes.push_back(HostChange{id.first, "dns-sd:" + id.second, std::nullopt});
  gone_.clear();
  for (const HostId& id : changed_) {
    auto it = hosts_.find(id);
    if (it == hosts_.end()) continue;
    it->second.reported = true;
    changes.push_back(HostChange{id.first, "dns-sd:" + id.second, Render(id, it->second)});
  }
  changed_.clear();
  return changes;
}

std::size_t DnsSdHostTable::HostCount(HostFamily family) const { return hostCount_[Index(family)]; }
std::size_t DnsSdHostTable::InstanceCount(HostFamily family) const { return instanceCount_[Index(family)]; }

std::optional<SourceHost> DnsSdHostTable::Host(HostFamily family, std::string_view hostName) const {
  // Lookup folds the name, so "NAS.local" finds the host "nas.local".
  auto it = hosts_.find(HostId{family, Fold(hostName)});
  if (it == hosts_.end()) return std::nullopt;
  return Render(it->first, it->second);
}

}  // namespace sources

/*
 * Runs DNS-SD discovery through the daemon's client library on the poll's own thread. Connect
 * makes a client whose state callback opens one service browser per kind. Each instance those
 * browsers report waits in waiting_ until StartLookups gives it a resolver or a TXT record
 * browser, with at most kMaxLiveLookups live at once. Each answer goes into table_, and Flush
 * posts the table's changes to queue_. Losing the daemon drops every browser, lookup and host, and
 * the poll's first timer reconnects. Stats are copied into atomics after each event so GetStats
 * can read them from the consumer's thread.
 */
#include "app/sources/DnsSdSourceCore.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>

#include <cstring>
#include <string_view>

#include "app/sources/TcpProber.h"
#include "platform/Thread.h"

namespace sources {

namespace {

// Instances browsed on any other protocol get no family, and OnBrowse ignores them.
std::optional<HostFamily> FamilyOf(AvahiProtocol protocol) {
  if (protocol == AVAHI_PROTO_INET) return HostFamily::kV4;
  if (protocol == AVAHI_PROTO_INET6) return HostFamily::kV6;
  return std::nullopt;
}

// Every family other than kV4 maps to IPv6.
AvahiProtocol ProtocolOf(HostFamily family) { return family == HostFamily::kV4 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6; }

// The value of `key` ("model") in TXT record data: length-prefixed strings, each read
// only within the data; empty when absent.
std::string TxtValue(const uint8_t* data, std::size_t size, std::string_view key) {
  // Each TXT item is one length byte followed by that many bytes. A length that runs past the end
  // stops the scan, so only the items before it are searched. Example: bytes
  // [7,'m','o','d','e','l','=','X'] with size 8 give length 7, which is at most 8-1, so the item
  // is "model=X" and the result is "X".
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    if (length > size - at) break;
    const std::string_view item(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // A bare "model" with no '=' and a longer key such as "models=..." do not match, because the
    // byte right after the key must be '='. The value is cut to kMaxTxtValueBytes.
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return std::string(item.substr(key.size() + 1, DnsSdHostTable::kMaxTxtValueBytes));
    }
  }
  // The result is empty both when the key is absent and when its value is empty.
  return {};
}

}  // namespace

// One daemon lookup of an instance: a resolver (SRV, address in the browse family) or,
// for _device-info, a browser of its TXT record.
struct DnsSdSourceCore::Lookup {
  // The static callbacks reach the core through owner, since the Lookup itself is their data
  // pointer.
  DnsSdSourceCore* owner = nullptr;
  InstanceKey key;
  AvahiServiceResolver* resolver = nullptr;
  AvahiRecordBrowser* records = nullptr;
  // Both pointers are nulled after freeing, so a second call frees nothing.
  void Free() {
    if (resolver != nullptr) avahi_service_resolver_free(resolver);
    if (records != nullptr) avahi_record_browser_free(records);
    resolver = nullptr;
    records = nullptr;
  }
};

DnsSdSourceCore::DnsSdSourceCore(IHostSourceSink& sink) : queue_(sink) {}

// A core destroyed while running stops first, which ends its thread and lets go of its daemon
// objects.
DnsSdSourceCore::~DnsSdSourceCore() { Stop(); }

bool DnsSdSourceCore::Start() {
  // A second Start while running leaves everything as it is.
  if (poll_.Running()) return true;
  // Both flags are reset so a core stopped earlier can run again.
  stopping_ = false;
  released_ = false;
  // The first connect runs on the source's thread: it may wait on the bus.
  if (poll_.Open([this] { Connect(); }, [this] { OnTick(); })) {
    // The prober is made after Open because it needs the poll's API. Each probe answer updates the
    // table and is flushed at once.
    prober_ = std::make_unique<TcpProber>(poll_.Api(), [this](const ProbeTarget& target, bool answered) {
      table_.ProbeResult(target.family, target.hostName, answered, platform::WallClockMs(), MonoMs());
      Flush();
    });
    if (poll_.Run()) return true;
  }
  // The post goes to the queue directly, so toldAvailable_ stays unchanged. Stop then frees
  // whatever Open had set up.
  queue_.PostAvailable(false, "DNS-SD: cannot start its thread");
  Stop();
  return false;
}

// Unlike DropDaemonObjects, this also frees the prober and the client and leaves the table alone.
// Lookups and browsers go before the client they were made from.
void DnsSdSourceCore::ReleaseDaemonObjects() {
  prober_.reset();
  for (auto& [key, lookup] : lookups_) lookup->Free();
  lookups_.clear();
  for (auto& b : browsers_) {
    if (b->browser != nullptr) avahi_service_browser_free(b->browser);
  }
  browsers_.clear();
  if (client_ != nullptr) avahi_client_free(client_);
  client_ = nullptr;
}

void DnsSdSourceCore::Stop() {
  // A core that was never opened, or is already closed, has nothing to stop.
  if (!poll_.IsOpen()) return;
  if (poll_.Running()) {
    // The daemon's objects are let go on the thread that made them: libdbus then sees
    // its connection used by one thread from start to end.
    poll_.Lock();
    stopping_ = true;
    // Arming the first timer at zero runs Connect at once on the source's thread. Connect sees
    // stopping_, frees the daemon objects there and sets released_, which the wait below blocks
    // on.
    poll_.First().Arm(0);
    poll_.Unlock();
    released_.wait(false);
  }
  // The release below finds cleared containers and null pointers when the thread already freed
  // everything, so nothing is freed twice. It matters on the path where the poll never ran.
  poll_.Stop();
  // The thread has ended: what is left is ours to free.
  ReleaseDaemonObjects();
  poll_.Close();
}

void DnsSdSourceCore::Connect() {
  // Only Stop sets stopping_, and it reaches this branch by arming the first timer.
  if (stopping_) {
    ReleaseDaemonObjects();
    released_ = true;
    released_.notify_all();
    return;
  }
  // Each connect starts from nothing. The old client's browsers, lookups and hosts go first, and
  // Flush posts the hosts as gone, before the client itself is freed.
  DropDaemonObjects();
  if (client_ != nullptr) avahi_client_free(client_);
  client_ = nullptr;
  int error = 0;
  // NO_FAIL: an absent daemon is waited for (the client follows the bus), not an error.
  AvahiClient* client = avahi_client_new(
      poll_.Api(), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* c, AvahiClientState state, void* self) {
        static_cast<DnsSdSourceCore*>(self)->OnClientState(c, state);
      },
      this, &error);
  // When no client can be made, the sink hears unavailable once and the same timer retries after
  // kReconnectMs.
  if (client == nullptr) {
    SetAvailable(false, std::string("DNS-SD: cannot reach avahi-daemon (") + avahi_strerror(error) + ")");
    poll_.First().Arm(kReconnectMs);
    return;
  }
  client_ = client;
}

void DnsSdSourceCore::SetAvailable(bool available, const std::string& reason) {
  // toldAvailable_ starts empty, so the first call always posts. After that only a change posts:
  // false then false gives one post.
  if (toldAvailable_ == available) return;
  toldAvailable_ = available;
  queue_.PostAvailable(available, reason);
}

void DnsSdSourceCore::DropDaemonObjects() {
  for (auto& [key, lookup] : lookups_) lookup->Free();
  lookups_.clear();
  waiting_.clear();
  waitingSet_.clear();
  for (auto& b : browsers_) {
    if (b->browser != nullptr) avahi_service_browser_free(b->browser);
  }
  browsers_.clear();
  table_.Clear();
  Flush();
}

void DnsSdSourceCore::OnClientState(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION: {
      // The client can pass through these states several times, so browsers are made only once per
      // client.
      if (!browsers_.empty()) break;
      for (ServiceKind kind : kAllServiceKinds) {
        auto b = std::make_unique<Browser>();
        b->owner = this;
        b->kind = kind;
        const std::string type(ServiceTypeName(kind));
        // Each Browser's address is its callback's data. Holding it in a unique_ptr keeps that
        // address fixed while browsers_ grows.
        b->browser = avahi_service_browser_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr, static_cast<AvahiLookupFlags>(0),
            [](AvahiServiceBrowser*, AvahiIfIndex ifIndex, AvahiProtocol protocol, AvahiBrowserEvent event,
               const char* name, const char*, const char*, AvahiLookupResultFlags, void* data) {
              auto* browser = static_cast<Browser*>(data);
              browser->owner->OnBrowse(*browser, ifIndex, protocol, event, name);
            },
            b.get());
        browsers_.push_back(std::move(b));
      }
      SetAvailable(true, {});
      break;
    }
    case AVAHI_CLIENT_CONNECTING:
      // The daemon is not there (yet): the client waits for it on the bus.
      DropDaemonObjects();
      SetAvailable(false, "DNS-SD: avahi-daemon is not running; its hosts appear once it starts");
      break;
    case AVAHI_CLIENT_FAILURE:
    default: {
      // The bus or the daemon went away under a client: start again with a new one.
      const int error = avahi_client_errno(client);
      DropDaemonObjects();
      SetAvailable(false, std::string("DNS-SD: lost avahi-daemon (") + avahi_strerror(error) + ")");
      // A plain disconnect reconnects at once; other failures wait kReconnectMs. Connect frees the
      // failed client either way.
      poll_.First().Arm(error == AVAHI_ERR_DISCONNECTED ? 0 : kReconnectMs);
      break;
    }
  }
  PublishStats();
}

void DnsSdSourceCore::OnBrowse(Browser& browser, int ifIndex, int protocol, int event, const char* name) {
  const std::optional<HostFamily> family = FamilyOf(protocol);
  if (!family || name == nullptr) return;
  // The key holds family, kind and interface, so the same name on two interfaces or in two
  // families gives separate instances.
  InstanceKey key{*family, name, browser.kind, static_cast<uint32_t>(ifIndex)};
  if (event == AVAHI_BROWSER_NEW) {
    // An instance is queued only when the table takes it as new and it is not already waiting, and
    // waitingSet_ keeps waiting_ free of duplicates. StartLookups runs even when nothing was
    // added, to fill any free slot.
    if (table_.AddInstance(key) && waitingSet_.insert(key).second) waiting_.push_back(std::move(key));
    StartLookups();
  } else if (event == AVAHI_BROWSER_REMOVE) {
    // The lookup ends before the instance leaves the table. Flush then posts the change, and
    // StartLookups fills the freed slot.
    EndLookup(key);
    table_.RemoveInstance(key);
    Flush();
    StartLookups();
  }
  PublishStats();
}

void DnsSdSourceCore::EndLookup(const InstanceKey& key) {
  auto it = lookups_.find(key);
  if (it != lookups_.end()) {
    it->second->Free();
    lookups_.erase(it);
  }
  // Its place in waiting_ stays: skipped when its turn comes.
  waitingSet_.erase(key);
}

// By value: the caller's key lives in the lookup that EndLookup frees.
void DnsSdSourceCore::LookupDone(InstanceKey key) {  // NOLINT(performance-unnecessary-value-param)
  EndLookup(key);
  Flush();
  StartLookups();
  PublishStats();
}

void DnsSdSourceCore::StartLookups() {
  // The loop stops when all slots are taken, nothing waits, or there is no client. Entries still
  // waiting are kept for the next call.
  while (lookups_.size() < kMaxLiveLookups && !waiting_.empty() && client_ != nullptr) {
    InstanceKey key = std::move(waiting_.front());
    waiting_.pop_front();
    // Skipped here: entries whose waitingSet_ mark EndLookup removed, instances the table no
    // longer holds, and instances already being looked up.
    if (waitingSet_.erase(key) == 0 || !table_.HasInstance(key) || lookups_.contains(key)) continue;
    auto lookup = std::make_unique<Lookup>();
    lookup->owner = this;
    lookup->key = key;
    const AvahiProtocol protocol = ProtocolOf(key.family);
    const std::string type(ServiceTypeName(key.kind));
    if (key.kind == ServiceKind::kDeviceInfo) {
      char full[AVAHI_DOMAIN_NAME_MAX];
      // When the full name cannot be built, the instance gets no lookup unless it is browsed as
      // new again.
      if (avahi_service_name_join(full, sizeof full, key.name.c_str(), type.c_str(), "local") < 0) continue;
      lookup->records = avahi_record_browser_new(
          client_, static_cast<AvahiIfIndex>(key.ifIndex), protocol, full, AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT,
          static_cast<AvahiLookupFlags>(0),
          [](AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*, uint16_t, uint16_t,
             const void* rdata, size_t size, AvahiLookupResultFlags, void* data) {
            auto* l = static_cast<Lookup*>(data);
            // self is read before LookupDone, which frees l. LookupDone takes its key by value, so
            // l->key is copied before the free.
            DnsSdSourceCore* self = l->owner;
            // A TXT record sets the model and ends the lookup, and "all for now" or a failure ends
            // it without one. Any other event is ignored and the browser stays open.
            if (event == AVAHI_BROWSER_NEW && rdata != nullptr) {
              self->table_.SetDeviceInfoModel(l->key, TxtValue(static_cast<const uint8_t*>(rdata), size, "model"));
            } else if (event != AVAHI_BROWSER_ALL_FOR_NOW && event != AVAHI_BROWSER_FAILURE) {
              return;
            }
            self->LookupDone(l->key);  // frees `l`
          },
          lookup.get());
    } else {
      // The address in the family the instance was browsed in: an IPv6 row gets IPv6.
      lookup->resolver = avahi_service_resolver_new(
          client_, static_cast<AvahiIfIndex>(key.ifIndex), protocol, key.name.c_str(), type.c_str(), "local", protocol,
          static_cast<AvahiLookupFlags>(0),
          [](AvahiServiceResolver*, AvahiIfIndex ifIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
             const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
             AvahiStringList*, AvahiLookupResultFlags, void* data) {
            auto* l = static_cast<Lookup*>(data);
            DnsSdSourceCore* self = l->owner;
            // The address is kept only in the family the instance was browsed in. Any resolver
            // event ends the lookup, whether it found something or not.
            if (event == AVAHI_RESOLVER_FOUND && address != nullptr && hostName != nullptr &&
                address->proto == ProtocolOf(l->key.family)) {
              ResolvedAddress resolved;
              resolved.ifIndex = static_cast<uint32_t>(ifIndex);
              if (address->proto == AVAHI_PROTO_INET) {
                // The IPv4 field is copied as its four bytes in memory order; IPv6 takes all
                // sixteen.
                std::memcpy(resolved.bytes, &address->data.ipv4.address, 4);
              } else {
                std::memcpy(resolved.bytes, address->data.ipv6.address, 16);
              }
              self->table_.Resolved(l->key, hostName, resolved, port, platform::WallClockMs(), MonoMs());
            }
            self->LookupDone(l->key);  // frees `l`
          },
          lookup.get());
    }
    // When neither object could be made, the lookup is dropped and its instance is not tried
    // again.
    if (lookup->resolver == nullptr && lookup->records == nullptr) continue;
    lookups_.emplace(std::move(key), std::move(lookup));
  }
}

void DnsSdSourceCore::OnTick() {
  // Once stopping, the tick neither posts nor probes.
  if (stopping_) return;
  const int64_t nowMs = platform::WallClockMs();
  // Every host RefreshAlive returns is posted with the same receive time.
  for (auto& [family, key] : table_.RefreshAlive(nowMs)) queue_.PostAlive(key, family, nowMs);
  const int64_t mono = MonoMs();
  // At most Capacity(mono) probes are taken from the table per tick.
  for (const ProbeTarget& target : table_.DueProbes(mono, prober_->Capacity(mono))) prober_->Start(target, mono);
  Flush();
}

void DnsSdSourceCore::Flush() {
  // Once stopping, no change reaches the queue.
  if (stopping_) return;
  for (HostChange& change : table_.TakeChanges()) {
    if (change.host) {
      queue_.PostUpdated(std::move(*change.host));
    } else {
      queue_.PostGone(change.key, change.family);
    }
  }
  // The tick runs only while there is something to refresh or probe: an empty LAN
  // costs no wake-ups.
  if (table_.HostCount(HostFamily::kV4) + table_.HostCount(HostFamily::kV6) != 0 || prober_->InFlight() != 0) {
    poll_.ArmTick();
  }
  PublishStats();
}

void DnsSdSourceCore::PublishStats() {
  statHostsV4_ = table_.HostCount(HostFamily::kV4);
  statHostsV6_ = table_.HostCount(HostFamily::kV6);
  statInstances_ = table_.InstanceCount(HostFamily::kV4) + table_.InstanceCount(HostFamily::kV6);
  statLookups_ = lookups_.size();
  if (lookups_.size() > statMaxLookups_) statMaxLookups_ = lookups_.size();
  statHeldBytes_ = table_.HeldBytes();
  statDropped_ = table_.Dropped();
  // The prober is absent before Start and after ReleaseDaemonObjects.
  statProbes_ = prober_ ? prober_->Started() : 0;
}

// Each figure is read on its own, so one result can mix figures from two events.
DnsSdSourceCore::Stats DnsSdSourceCore::GetStats() const {
  Stats s;
  s.hostsV4 = statHostsV4_;
  s.hostsV6 = statHostsV6_;
  s.instances = statInstances_;
  s.liveLookups = statLookups_;
  s.maxLiveLookups = statMaxLookups_;
  s.heldBytes = statHeldBytes_;
  s.dropped = statDropped_;
  s.probesStarted = statProbes_;
  return s;
}

}  // namespace sources

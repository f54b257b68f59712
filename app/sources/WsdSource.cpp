/*
 * Runs a WS-Discovery client on its own Avahi poll thread and reports SMB file servers to the
 * sink. OnReadable parses datagrams and drops repeats by MessageID. Learn and Leave then keep
 * endpoints_, keyed by family and endpoint address, with unlisted_ ordering the unlisted ones by
 * when they were last heard, for eviction. Work runs on each wake-up. It sends Resolves, lists an
 * endpoint once its Types name a computer and TCP port 445 answers, and starts probes and metadata
 * fetches. Their results come back through OnProbeDone and OnFetchDone, which update the endpoint
 * and Report it. Stop frees everything only after the thread has ended.
 */
#include "app/sources/WsdSource.h"

#include <avahi-common/watch.h>

#include <cstring>

#include "app/sources/WsdMessage.h"
#include "app/sources/WsdMetadataFetcher.h"
#include "platform/MulticastSocket.h"
#include "platform/NetInterfaces.h"
#include "platform/Thread.h"

namespace sources {

namespace {

// The standard WS-Discovery multicast groups: IPv4 and link-local IPv6.
constexpr uint8_t kGroupV4[4] = {239, 255, 255, 250};
constexpr uint8_t kGroupV6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0c};
// Datagrams taken from one socket per wake-up before the rest of the work gets its turn.
constexpr int kDatagramsPerWake = 64;

// Slot in the two-element per-family arrays: 0 for IPv4, 1 for IPv6.
std::size_t Index(HostFamily family) { return family == HostFamily::kV4 ? 0 : 1; }
int32_t AfOf(HostFamily family) { return family == HostFamily::kV4 ? platform::kAfInet : platform::kAfInet6; }
const uint8_t* GroupOf(HostFamily family) { return family == HostFamily::kV4 ? kGroupV4 : kGroupV6; }

// An endpoint address becomes part of a row's key: printable ASCII only, bounded.
bool UsableEndpointId(const std::string& id) {
  if (id.empty() || id.size() > WsdSource::kMaxEndpointBytes) return false;
  for (char c : id) {
    // Rejects space, control characters, DEL and every byte above 0x7f, whether char is signed or
    // not.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// A link-local IPv6 address gets its zone, by interface name or, when no name is found, by index,
// e.g. "fe80::1%eth0" or "fe80::1%3".
std::string AddressText(HostFamily family, const ResolvedAddress& a) {
  if (family == HostFamily::kV4) return FormatV4(a.bytes);
  std::string text = FormatV6(a.bytes);
  if (IsLinkLocalV6(a.bytes)) {
    const std::string zone = platform::InterfaceName(a.ifIndex);
    text += '%';
    text += zone.empty() ? std::to_string(a.ifIndex) : zone;
  }
  return text;
}

}  // namespace

WsdSource::WsdSource(IHostSourceSink& sink) : queue_(sink) {}

WsdSource::~WsdSource() { Stop(); }

// A second call while running does nothing. The prober, fetcher and timer are made before Run
// starts the thread. Any failure posts the source unavailable and undoes the partial start.
bool WsdSource::Start() {
  if (poll_.Running()) return true;
  // Sockets and their watches are made on the source's thread (see app/sources/README.md).
  if (poll_.Open([this] { OnInit(); }, [this] { OnTick(); })) {
    const AvahiPoll* api = poll_.Api();
    prober_ = std::make_unique<TcpProber>(
        api, TcpProber::OutcomeDone(
                 [this](const ProbeTarget& target, TcpProber::Outcome outcome) { OnProbeDone(target, outcome); }));
    fetcher_ = std::make_unique<WsdMetadataFetcher>(
        api, [this](const WsdMetadataFetcher::Request& request, bool ok, const std::string& reply) {
          OnFetchDone(request.family, request.endpoint, ok, reply);
        });
    // One buffer of the largest accepted message; a longer datagram is reported as
    // kErrMessageSize.
    buffer_.resize(kWsdMaxDatagramBytes);
    reprobeTimer_ = poll_.NewTimer([this] { OnReprobe(); });
    if (reprobeTimer_ != nullptr && poll_.Run()) return true;
  }
  queue_.PostAvailable(false, "WS-Discovery: cannot start its thread");
  Stop();
  return false;
}

// The prober and fetcher still hold watches and time-outs of the poll, so they go before Close.
void WsdSource::Stop() {
  if (!poll_.IsOpen()) return;
  poll_.Stop();
  // The thread has ended: what is left is ours to free.
  const AvahiPoll* api = poll_.Api();
  prober_.reset();
  fetcher_.reset();
  for (auto& s : sockets_) {
    if (s->watch != nullptr) api->watch_free(s->watch);
    platform::closesocket(s->fd);
  }
  sockets_.clear();
  poll_.Close();
  reprobeTimer_ = nullptr;
  reprobes_ = 0;
  endpoints_.clear();
  unlisted_[0].clear();
  unlisted_[1].clear();
  count_[0] = count_[1] = 0;
  seen_.clear();
  seenOrder_.clear();
  recentResolves_.clear();
}

// Only a socket on the group's port counts as listening; the sending socket alone is not enough.
// The error shown is the one OpenSockets restored.
void WsdSource::OnInit() {
  OpenSockets();
  bool listening = false;
  for (const auto& s : sockets_) listening |= s->multicast;
  if (!listening) {
    queue_.PostAvailable(
        false, "WS-Discovery: cannot listen on UDP port 3702 (" + std::to_string(platform::WSAGetLastError()) + ")");
    return;
  }
  queue_.PostAvailable(true, {});
  SendProbes();
  reprobeTimer_->Arm(kReprobeFirstMs);
  PublishStats();
}

void WsdSource::OpenSockets() {
  const AvahiPoll* api = poll_.Api();
  int error = 0;
  for (HostFamily family : {HostFamily::kV4, HostFamily::kV6}) {
    // The group's port beside another WS-Discovery service of this machine, and a port of
    // its own to send from, where the answers to its Probes and Resolves come.
    for (bool multicast : {true, false}) {
      // Port 0 lets the system pick the sending port.
      const int fd = platform::OpenDatagramSocket(AfOf(family), multicast ? kPort : 0, multicast);
      if (fd == platform::INVALID_SOCKET) {
        error = platform::WSAGetLastError();
        continue;
      }
      auto s = std::make_unique<Socket>();
      s->owner = this;
      s->family = family;
      s->multicast = multicast;
      s->fd = fd;
      // The watch's data is the Socket itself; the unique_ptr keeps that address fixed when it
      // moves into sockets_.
      s->watch = api->watch_new(
          api, fd, AVAHI_WATCH_IN,
          [](AvahiWatch*, int, AvahiWatchEvent, void* data) {
            auto* socket = static_cast<Socket*>(data);
            socket->owner->OnReadable(*socket);
          },
          s.get());
      if (s->watch == nullptr) {
        platform::closesocket(fd);
        continue;
      }
      sockets_.push_back(std::move(s));
    }
  }
  JoinGroups();
  // Restores the last open failure, which OnInit reports, after later calls may have changed it.
  platform::WSASetLastError(error);
}

void WsdSource::JoinGroups() {
  for (const auto& s : sockets_) {
    if (!s->multicast) continue;
    const int32_t af = AfOf(s->family);
    // OnReprobe calls this again, so interfaces that appear later are joined too.
    for (uint32_t index : platform::MulticastInterfaces(af)) platform::JoinGroup(s->fd, af, GroupOf(s->family), index);
  }
}

void WsdSource::OnReadable(Socket& socket) {
  const int64_t nowMono = MonoMs();
  // Bounded, so a busy socket cannot starve the rest of the poll's work.
  for (int i = 0; i < kDatagramsPerWake; ++i) {
    platform::DatagramSender from;
    const int32_t size = platform::ReceiveDatagram(socket.fd, buffer_.data(), buffer_.size(), from);
    if (size < 0) {
      // Any other error, such as nothing left to read, ends the loop.
      if (platform::WSAGetLastError() != platform::kErrMessageSize) break;
      ++statDatagrams_;
      ++statRefused_;  // longer than a message may be: consumed, never read
      continue;
    }
    ++statDatagrams_;
    if (from.family != AfOf(socket.family)) continue;
    WsdMessage message;
    if (!ParseWsdMessage(std::string_view(buffer_.data(), static_cast<std::size_t>(size)), message)) {
      ++statRefused_;
      continue;
    }
    ResolvedAddress address;
    std::memcpy(address.bytes, from.address, sizeof address.bytes);
    address.ifIndex = from.scope;
    OnDatagram(socket.family, address, message, nowMono);
  }
  Work(nowMono);
  PublishStats();
}

// seenOrder_ is in insertion order, which is also expiry order because every entry expires kSeenMs
// after a monotonic now. Expired ids go first, then, when the list is full, the oldest one, so at
// most kMaxSeenMessages are remembered.
bool WsdSource::SeenBefore(const std::string& messageId, int64_t nowMono) {
  while (!seenOrder_.empty() && seenOrder_.front().second <= nowMono) {
    seen_.erase(seenOrder_.front().first);
    seenOrder_.pop_front();
  }
  if (seen_.contains(messageId)) return true;
  if (seenOrder_.size() >= kMaxSeenMessages) {
    seen_.erase(seenOrder_.front().first);
    seenOrder_.pop_front();
  }
  seen_.emplace(messageId, nowMono + kSeenMs);
  seenOrder_.emplace_back(messageId, nowMono + kSeenMs);
  return false;
}

void WsdSource::OnDatagram(HostFamily family, const ResolvedAddress& from, const WsdMessage& message, int64_t nowMono) {
  // A message without a MessageID is never treated as a repeat.
  if (!message.messageId.empty()) {
    if (message.messageId.size() > kMaxMessageIdBytes) {
      ++statRefused_;
      return;
    }
    if (SeenBefore(message.messageId, nowMono)) {
      ++statRepeats_;
      return;
    }
  }
  switch (message.action) {
    case WsdAction::kHello:
    case WsdAction::kProbeMatches:
    case WsdAction::kResolveMatches:
      for (const WsdEndpoint& e : message.endpoints) {
        Learn(family, from, e, nowMono);
      }
      break;
    case WsdAction::kBye:
      for (const WsdEndpoint& e : message.endpoints) Leave(e.address);
      break;
    default: break;  // a client only: Probes and Resolves are others' business
  }
}

WsdSource::Endpoint* WsdSource::Find(HostFamily family, const std::string& id) {
  auto it = endpoints_.find(Key{family, id});
  return it != endpoints_.end() ? &it->second : nullptr;
}

// Only called for an id not yet present. Listed endpoints are never evicted, so when every
// endpoint of the family is listed, the new one is dropped.
WsdSource::Endpoint* WsdSource::Admit(HostFamily family, const std::string& id, int64_t nowMono) {
  auto& unlisted = unlisted_[Index(family)];
  if (count_[Index(family)] >= kMaxEndpointsPerFamily) {
    // An endpoint not listed (yet) makes room, the one heard longest ago first: a peer
    // that floods made-up endpoints cannot keep a real file server out for long.
    if (unlisted.empty()) {
      ++statDropped_;
      return nullptr;
    }
    // unlisted is ordered by (heardMono, id), so begin() is the one heard longest ago.
    endpoints_.erase(Key{family, unlisted.begin()->second});
    unlisted.erase(unlisted.begin());
    --count_[Index(family)];
  }
  Endpoint& e = endpoints_[Key{family, id}];
  e.id = id;
  e.family = family;
  e.heardMono = nowMono;
  unlisted.emplace(nowMono, id);
  ++count_[Index(family)];
  return &e;
}

// An unlisted entry must be re-inserted because its sort key changes; listed endpoints are not in
// unlisted_.
void WsdSource::Heard(Endpoint& e, int64_t nowMono) {
  if (!e.listed) {
    auto& unlisted = unlisted_[Index(e.family)];
    unlisted.erase({e.heardMono, e.id});
    unlisted.emplace(nowMono, e.id);
  }
  e.heardMono = nowMono;
}

void WsdSource::SetListed(Endpoint& e, bool listed) {
  if (e.listed == listed) return;
  e.listed = listed;
  auto& unlisted = unlisted_[Index(e.family)];
  if (listed) {
    unlisted.erase({e.heardMono, e.id});
  } else {
    unlisted.emplace(e.heardMono, e.id);
  }
}

// Creates or refreshes the endpoint for one message entry. A new sender address resets its checks,
// and a changed XAddr resets its fetch.
void WsdSource::Learn(HostFamily family, const ResolvedAddress& from, const WsdEndpoint& we, int64_t nowMono) {
  if (!UsableEndpointId(we.address)) return;
  Endpoint* e = Find(family, we.address);
  if (e == nullptr) e = Admit(family, we.address, nowMono);
  if (e == nullptr) return;
  Heard(*e, nowMono);
  bool changed = false;
  if (!e->hasAddress || !(e->address == from)) {
    // A host that moved: its new address is checked now.
    e->hasAddress = true;
    e->address = from;
    e->smbOpen = false;
    e->nextProbeMono = nowMono;
    e->url.clear();
    e->fetched = false;
    e->fetchTries = 0;
    changed = true;
  }
  if (we.hasTypes) {
    // computer stays empty until a message carries Types; a listed computer that stops naming
    // itself one is withdrawn.
    const bool wasComputer = e->computer.value_or(false);
    e->computer = we.computer;
    if (wasComputer && !we.computer && e->listed) {
      SetListed(*e, false);
      queue_.PostGone("ws-discovery:" + e->id, family);
    }
  }
  if (!we.xaddrs.empty()) {
    e->hasXAddrs = true;
    std::string url;
    for (const std::string& x : we.xaddrs) {
      // The first XAddr that qualifies wins; if none does, url stays empty and replaces any
      // earlier URL.
      if (WsdMetadataUrl(x, family, from, url)) break;
    }
    if (url.empty()) ++statFetchesRefused_;
    if (url != e->url) {
      e->url = std::move(url);
      e->fetched = false;
      e->fetchTries = 0;
      e->nextFetchMono = nowMono;
    }
  }
  // Only an address change is reported here; a name arrives later through OnFetchDone.
  if (changed && e->listed) Report(*e);
}

// An id is removed from both families, since a Bye does not say which one it came by.
void WsdSource::Leave(const std::string& id) {
  for (HostFamily family : {HostFamily::kV4, HostFamily::kV6}) {
    auto it = endpoints_.find(Key{family, id});
    if (it == endpoints_.end()) continue;
    if (it->second.listed) {
      queue_.PostGone("ws-discovery:" + id, family);
    } else {
      unlisted_[Index(family)].erase({it->second.heardMono, id});
    }
    endpoints_.erase(it);
    --count_[Index(family)];
  }
}

// Sent from the unicast socket to the group on each multicast interface, so replies come back to
// that socket's port.
void WsdSource::Send(HostFamily family, const std::string& message) {
  for (const auto& s : sockets_) {
    if (s->multicast || s->family != family) continue;
    const int32_t af = AfOf(family);
    for (uint32_t index : platform::MulticastInterfaces(af)) {
      platform::SendToGroup(s->fd, af, GroupOf(family), kPort, index, message.data(), message.size());
    }
  }
}

void WsdSource::SendProbes() {
  for (HostFamily family : {HostFamily::kV4, HostFamily::kV6}) {
    Send(family, WsdProbeMessage(WsdNewMessageId()));
    ++statProbes_;
  }
}

void WsdSource::SendResolve(Endpoint& e, int64_t nowMono) {
  ++e.resolveTries;
  e.nextResolveMono = nowMono + kResolveRetryMs;
  recentResolves_.push_back(nowMono);
  Send(e.family, WsdResolveMessage(WsdNewMessageId(), e.id));
  ++statResolves_;
}

// recentResolves_ holds the send times of the last 1000 ms, giving a sliding per-second cap on
// Resolves.
void WsdSource::Work(int64_t nowMono) {
  while (!recentResolves_.empty() && recentResolves_.front() <= nowMono - 1000) recentResolves_.pop_front();
  for (auto& [key, e] : endpoints_) {
    // A Resolve is wanted while the Types are unknown, or for a computer that sent no XAddrs.
    const bool wantsResolve = !e.computer.has_value() || (*e.computer && !e.hasXAddrs);
    if (wantsResolve && e.resolveTries < kMaxResolveTries && e.nextResolveMono <= nowMono &&
        recentResolves_.size() < kMaxResolvesPerSecond) {
      SendResolve(e, nowMono);
    }
    if (!e.listed && e.smbOpen && e.computer.value_or(false)) {
      SetListed(e, true);
      e.alive = true;
      e.misses = 0;
      e.receivedMs = platform::WallClockMs();
      Report(e);
    }
    // Endpoints whose Types are still unknown are probed too (value_or(true)); a known
    // non-computer is probed only while listed.
    if (e.hasAddress && !e.probing && e.nextProbeMono <= nowMono && (e.listed || e.computer.value_or(true)) &&
        prober_->Capacity(nowMono) > 0) {
      e.probing = true;
      ProbeTarget target;
      target.family = e.family;
      target.hostName = e.id;
      target.address = e.address;
      target.port = kSmbPort;
      prober_->Start(target, nowMono);  // may finish at once: OnProbeDone
    }
    // A fetch needs a listed endpoint and a qualified URL, and is not repeated once it has
    // succeeded unless the URL changes.
    if (e.listed && !e.url.empty() && !e.fetching && !e.fetched && e.fetchTries < kMaxFetchTries &&
        e.nextFetchMono <= nowMono && fetcher_->InFlight() < WsdMetadataFetcher::kMaxInFlight) {
      WsdMetadataFetcher::Request request;
      request.family = e.family;
      request.endpoint = e.id;
      request.url = e.url;
      request.scope = e.family == HostFamily::kV6 && IsLinkLocalV6(e.address.bytes) ? e.address.ifIndex : 0;
      if (fetcher_->Start(std::move(request))) {
        e.fetching = true;
        ++statFetches_;
      } else {
        ++e.fetchTries;
        e.nextFetchMono = nowMono + kFetchRetryMs;
      }
    }
  }
  // The tick stays armed while any endpoint, probe or fetch remains.
  if (!endpoints_.empty() || prober_->InFlight() != 0 || fetcher_->InFlight() != 0) poll_.ArmTick();
}

void WsdSource::OnProbeDone(const ProbeTarget& target, TcpProber::Outcome outcome) {
  Endpoint* e = Find(target.family, target.hostName);
  if (e == nullptr) return;
  const int64_t nowMono = MonoMs();
  e->probing = false;
  // For an unlisted endpoint the probe only decides smbOpen; Work lists it on a later pass.
  if (!e->listed) {
    // Only a listener on 445 makes a file server; a host that refuses is checked again later.
    e->smbOpen = outcome == TcpProber::Outcome::kConnected;
    e->nextProbeMono = nowMono + kProbeIntervalMs;
    return;  // Work lists it
  }
  // Any outcome but kMissed shows the host is up, even one that is not kConnected.
  if (outcome != TcpProber::Outcome::kMissed) {
    e->misses = 0;
    e->nextProbeMono = nowMono + kProbeIntervalMs;
    if (!e->alive) {
      e->alive = true;
      e->receivedMs = platform::WallClockMs();
      Report(*e);
    }
    return;
  }
  ++e->misses;
  // The host goes offline only after kMissesForOffline misses in a row.
  if (e->misses < kMissesForOffline) {
    e->nextProbeMono = nowMono;  // a first miss is tried again at once
    return;
  }
  e->nextProbeMono = nowMono + kProbeIntervalMs;
  if (e->alive) {
    e->alive = false;
    Report(*e);
  }
}

void WsdSource::OnFetchDone(HostFamily family, const std::string& endpoint, bool ok, const std::string& reply) {
  Endpoint* e = Find(family, endpoint);
  if (e == nullptr) return;
  const int64_t nowMono = MonoMs();
  e->fetching = false;
  WsdComputer computer;
  if (ok && ParseWsdComputer(reply, computer)) {
    e->fetched = true;
    if (computer.name != e->name || computer.workgroup != e->workgroup) {
      e->name = std::move(computer.name);
      e->workgroup = std::move(computer.workgroup);
      Report(*e);
    }
  } else {
    ++e->fetchTries;
    // Backs off by doubling: after 1, 2 and 3 failures the wait is kFetchRetryMs, 2× and 4×. Work
    // stops trying at kMaxFetchTries.
    e->nextFetchMono = nowMono + (kFetchRetryMs << (e->fetchTries - 1));
  }
  Work(nowMono);
  PublishStats();
}

// The label is the fetched computer name, or the address text while no name is known.
SourceHost WsdSource::Render(const Endpoint& e) const {
  SourceHost h;
  h.source = SourceKind::kWsDiscovery;
  h.key = "ws-discovery:" + e.id;
  h.family = e.family;
  const std::string address = AddressText(e.family, e.address);
  h.label = e.name.empty() ? address : e.name;
  h.hostName = e.name;
  h.workgroup = e.workgroup;
  h.services = {{ServiceKind::kSmb, kSmbPort}};
  h.addresses = {address};
  h.senderAddresses = {SenderText(e.family, e.address)};
  h.openUrl = OpenUrl(ServiceKind::kSmb, address, kSmbPort);
  h.alive = e.alive;
  h.receivedMs = e.receivedMs;
  return h;
}

void WsdSource::Report(Endpoint& e) {
  if (e.listed) queue_.PostUpdated(Render(e));
}

// Renews the received time of each listed, alive endpoint, expires remembered message ids, then
// runs Work.
void WsdSource::OnTick() {
  const int64_t nowMs = platform::WallClockMs();
  for (auto& [key, e] : endpoints_) {
    if (!e.listed || !e.alive) continue;
    e.receivedMs = nowMs;
    queue_.PostAlive("ws-discovery:" + e.id, e.family, nowMs);
  }
  const int64_t nowMono = MonoMs();
  while (!seenOrder_.empty() && seenOrder_.front().second <= nowMono) {
    seen_.erase(seenOrder_.front().first);
    seenOrder_.pop_front();
  }
  Work(nowMono);
  PublishStats();
}

// Joins groups again, sends Probes on both families, and re-arms itself for kReprobeMs.
void WsdSource::OnReprobe() {
  ++reprobes_;
  JoinGroups();
  SendProbes();
  reprobeTimer_->Arm(kReprobeMs);
  PublishStats();
}

// Copies the live counts into the stat fields that GetStats reads; hosts counts only listed
// endpoints.
void WsdSource::PublishStats() {
  std::size_t hosts[2] = {0, 0};
  for (const auto& [key, e] : endpoints_) hosts[Index(key.first)] += e.listed ? 1 : 0;
  statEndpoints_[0] = count_[0];
  statEndpoints_[1] = count_[1];
  statHosts_[0] = hosts[0];
  statHosts_[1] = hosts[1];
  statSeen_ = seen_.size();
  statTcpProbes_ = prober_ ? prober_->Started() : 0;
}

WsdSource::Stats WsdSource::GetStats() const {
  Stats s;
  s.endpointsV4 = statEndpoints_[0];
  s.endpointsV6 = statEndpoints_[1];
  s.hostsV4 = statHosts_[0];
  s.hostsV6 = statHosts_[1];
  s.datagrams = statDatagrams_;
  s.refused = statRefused_;
  s.repeats = statRepeats_;
  s.dropped = statDropped_;
  s.probesSent = statProbes_;
  s.resolvesSent = statResolves_;
  s.fetches = statFetches_;
  s.fetchesRefused = statFetchesRefused_;
  s.tcpProbes = statTcpProbes_;
  s.seenMessages = statSeen_;
  return s;
}

}  // namespace sources

// The DNS-SD source against a real avahi-daemon and a scripted remote host, inside the
// private namespace: a dbus-daemon of its own as the system bus (a tmpfs on /run in the
// program's own mount namespace) and avahi-daemon on mc0, both started once for the
// program (the first test starts the daemon itself, to show that it is picked up late);
// tests/dnssd/mdns_peer.py publishes from mc1. Run as
//   ACCEPT_LOCAL=1 scripts/private-net unshare -m sources_dnssd_netns_test
// Tests run in order: the daemon absent, then present, then restarted.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/sources/DnsSdSource.h"
#include "platform/Thread.h"
#include "tests/PumpWait.h"
#include "tests/dnssd/DaemonEnvironment.h"
#include "tests/dnssd/PrivateAvahi.h"

// libdbus takes two of its own locks in one order when a connection opens and in the
// other when it closes, on the source's one thread: never a deadlock, but a cycle to
// ThreadSanitizer's lock graph. Nothing of ours is in it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer's runtime looks up
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace {

using sources::DnsSdHostTable;
using sources::DnsSdSource;
using sources::HostFamily;
using sources::ServiceKind;
using sources::SourceHost;
using namespace std::chrono_literals;

using privateavahi::DaemonEnvironment;
using privateavahi::Peer;
using privateavahi::PublishArgs;
using privateavahi::RemoteAddresses;

// What the consumer saw, on the test's thread.
struct Recorder : sources::IHostSourceSink {
  std::map<std::pair<HostFamily, std::string>, SourceHost> hosts;
  std::vector<std::string> states;  // "available" / "unavailable: reason", in order
  std::map<std::pair<HostFamily, std::string>, int64_t> aliveMs;
  uint32_t thread = platform::GetCurrentThreadId();
  bool wrongThread = false;

  void Check() { wrongThread |= platform::GetCurrentThreadId() != thread; }
  void OnSourceAvailable() override {
    Check();
    states.push_back("available");
  }
  void OnSourceUnavailable(std::string_view reason) override {
    Check();
    states.push_back("unavailable: " + std::string(reason));
  }
  void OnHostUpdated(const SourceHost& host) override {
    Check();
    hosts[{host.family, host.key}] = host;
  }
  void OnHostAlive(std::string_view key, HostFamily family, int64_t ms) override {
    Check();
    aliveMs[{family, std::string(key)}] = ms;
  }
  void OnHostGone(std::string_view key, HostFamily family) override {
    Check();
    hosts.erase({family, std::string(key)});
  }
  const SourceHost* Find(HostFamily family, const std::string& key) const {
    auto it = hosts.find({family, key});
    return it == hosts.end() ? nullptr : &it->second;
  }
  bool Available() const { return !states.empty() && states.back() == "available"; }
};

// Publishes until `done` holds: the first answers can come before the daemon listens.
template <class Pred>
bool PublishUntil(const std::string& args, Pred done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Peer(args + " >/dev/null") != 0) return false;
    if (testwait::PumpUntil(done, 3s)) return true;
  }
  return false;
}

TEST(DnsSdSourceTest, StartsWithoutDaemonSaysSoOnceAndFindsHostsWhenItStarts) {
  Recorder seen;
  DnsSdSource source(seen);
  ASSERT_TRUE(source.Start());  // returns at once: the connect runs on the source's thread
  ASSERT_TRUE(testwait::PumpUntil([&] { return !seen.states.empty(); }, 30s));
  ASSERT_EQ(seen.states.size(), 1u);
  EXPECT_NE(seen.states[0].find("unavailable: "), std::string::npos);
  EXPECT_NE(seen.states[0].find("avahi-daemon"), std::string::npos);
  // Nothing more is said while the daemon stays away.
  testwait::PumpUntil([] { return false; }, 1500ms);
  EXPECT_EQ(seen.states.size(), 1u);

  DaemonEnvironment::StartAvahi();
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.Available(); }, 60s));
  RemoteAddresses at("198.18.0.5", "fe80::5");
  ASSERT_TRUE(PublishUntil(
      PublishArgs("late", "LATE", at),
      [&] {
        return seen.Find(HostFamily::kV4, "dns-sd:late.local") != nullptr &&
               seen.Find(HostFamily::kV6, "dns-sd:late.local") != nullptr;
      },
      90s));
  EXPECT_EQ(seen.states, (std::vector<std::string>{seen.states[0], "available"}));
  EXPECT_FALSE(seen.wrongThread);
  ASSERT_EQ(Peer(PublishArgs("late", "LATE", at) + " --goodbye >/dev/null"), 0);
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.hosts.empty(); }, 30s));
}

TEST(DnsSdSourceTest, HostIsOneRowAFamilyWithItsOwnFamilysAddressAndLeavesOnGoodbye) {
  DaemonEnvironment::StartAvahi();
  Recorder seen;
  DnsSdSource source(seen);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.Available(); }, 60s));
  RemoteAddresses at("198.18.0.3", "fe80::3");
  const std::string args = PublishArgs("nasa", "NASA", at);
  auto complete = [&](HostFamily family) {
    const SourceHost* h = seen.Find(family, "dns-sd:nasa.local");
    return h != nullptr && h->model == "RackMac" && h->backupDisk;
  };
  ASSERT_TRUE(PublishUntil(
      args, [&] { return complete(HostFamily::kV4) && complete(HostFamily::kV6); }, 90s));

  struct Expected {
    HostFamily family;
    std::string address;
    std::string url;
  };
  for (const Expected& e : {Expected{HostFamily::kV4, "198.18.0.3", "smb://198.18.0.3/"},
                            Expected{HostFamily::kV6, "fe80::3%mc0", "smb://[fe80::3%25mc0]/"}}) {
    const SourceHost& h = *seen.Find(e.family, "dns-sd:nasa.local");
    SCOPED_TRACE(e.address);
    EXPECT_EQ(h.label, "NASA");
    EXPECT_EQ(h.addresses, std::vector<std::string>{e.address});
    EXPECT_EQ(h.openUrl, e.url);
    EXPECT_EQ(h.services, (std::vector<sources::SourceService>{{ServiceKind::kSmb, 445}, {ServiceKind::kAdisk, 9}}));
    EXPECT_TRUE(h.alive);
  }
  std::size_t rows = 0;
  for (const auto& [id, host] : seen.hosts) rows += host.hostName == "nasa.local" ? 1 : 0;
  EXPECT_EQ(rows, 2u) << "one row a family";
  // While it is there its receive time moves on.
  const auto key4 = std::make_pair(HostFamily::kV4, std::string("dns-sd:nasa.local"));
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.aliveMs.contains(key4); }, 30s));
  const int64_t first = seen.aliveMs[key4];
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.aliveMs[key4] > first; }, 30s));

  ASSERT_EQ(Peer(args + " --goodbye >/dev/null"), 0);
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.hosts.empty(); }, 30s));
  EXPECT_FALSE(seen.wrongThread);
}

TEST(DnsSdSourceTest, HostSilentWithoutGoodbyeIsShownOfflineAndBackWhenItAnswers) {
  DaemonEnvironment::StartAvahi();
  Recorder seen;
  DnsSdSource source(seen);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.Available(); }, 60s));
  RemoteAddresses at("198.18.0.4", "fe80::4");
  const std::string args = PublishArgs("quiet", "QUIET", at);
  auto both = [&](bool alive) {
    for (HostFamily f : {HostFamily::kV4, HostFamily::kV6}) {
      const SourceHost* h = seen.Find(f, "dns-sd:quiet.local");
      if (h == nullptr || h->alive != alive) return false;
    }
    return true;
  };
  ASSERT_TRUE(PublishUntil(
      args, [&] { return both(true); }, 90s));
  // Cable pulled: no goodbye, the daemon keeps its records for minutes.
  at.Remove();
  const uint64_t probesBefore = source.GetStats().probesStarted;
  ASSERT_TRUE(testwait::PumpUntil([&] { return both(false); }, 90s));
  EXPECT_GE(source.GetStats().probesStarted, probesBefore + 4) << "two misses a family";
  at.Add();
  ASSERT_TRUE(testwait::PumpUntil([&] { return both(true); }, 90s));
  Peer(args + " --goodbye >/dev/null");
}

TEST(DnsSdSourceTest, HostilePeerStaysWithinBoundsAndOrdinaryHostsAreListed) {
  DaemonEnvironment::StartAvahi();
  Recorder seen;
  DnsSdSource source(seen);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.Available(); }, 60s));
  RemoteAddresses at("198.18.0.6", "fe80::6");
  RemoteAddresses plainAt("198.18.0.8", "fe80::8");
  ASSERT_EQ(Peer("--ipv4 " + at.v4 + " --ipv6 " + at.v6 + " --flood 3000 >/dev/null"), 0);
  const bool listed = PublishUntil(
      PublishArgs("plain", "PLAIN", plainAt),
      [&] {
        return seen.Find(HostFamily::kV4, "dns-sd:plain.local") != nullptr &&
               seen.Find(HostFamily::kV6, "dns-sd:plain.local") != nullptr;
      },
      180s);
  // Let the flood's lookups run their course, then look at what is held.
  testwait::PumpUntil([&] { return source.GetStats().liveLookups == 0; }, 120s);
  const DnsSdSource::Stats stats = source.GetStats();
  std::printf("hosts v4 %zu v6 %zu, instances %zu, held %zu bytes, most lookups at once %zu, dropped %llu\n",
              stats.hostsV4, stats.hostsV6, stats.instances, stats.heldBytes, stats.maxLiveLookups,
              static_cast<unsigned long long>(stats.dropped));
  EXPECT_TRUE(listed) << "the ordinary host is listed beside the flood";
  EXPECT_LE(stats.hostsV4, DnsSdHostTable::kMaxHostsPerFamily);
  EXPECT_LE(stats.hostsV6, DnsSdHostTable::kMaxHostsPerFamily);
  EXPECT_LE(stats.maxLiveLookups, DnsSdSource::kMaxLiveLookups);
  EXPECT_LE(stats.heldBytes, DnsSdHostTable::kMaxHeldBytes);
  EXPECT_GT(stats.dropped, 100u) << "the flood reached the source";
  // Host names at the flood's address: no more than a machine has.
  EXPECT_LE(stats.hostsV4, DnsSdHostTable::kMaxHostsPerAddress + 1);
  EXPECT_LE(stats.hostsV6, DnsSdHostTable::kMaxHostsPerAddress + 1);
  std::size_t rows[2] = {0, 0};
  for (const auto& [id, host] : seen.hosts) {
    ++rows[id.first == HostFamily::kV4 ? 0 : 1];
    EXPECT_LE(host.label.size(), DnsSdHostTable::kMaxNameBytes);
  }
  EXPECT_LE(rows[0], DnsSdHostTable::kMaxHostsPerFamily);
  EXPECT_LE(rows[1], DnsSdHostTable::kMaxHostsPerFamily);
}

TEST(DnsSdSourceTest, DaemonRestartedHostsLeaveAndComeBack) {
  DaemonEnvironment::StartAvahi();
  Recorder seen;
  DnsSdSource source(seen);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.Available(); }, 60s));
  RemoteAddresses at("198.18.0.7", "fe80::7");
  const std::string args = PublishArgs("again", "AGAIN", at);
  auto listed = [&] { return seen.Find(HostFamily::kV4, "dns-sd:again.local") != nullptr; };
  ASSERT_TRUE(PublishUntil(args, listed, 90s));

  DaemonEnvironment::StopAvahi();
  ASSERT_TRUE(testwait::PumpUntil([&] { return !seen.Available() && seen.hosts.empty(); }, 60s));
  DaemonEnvironment::StartAvahi();
  ASSERT_TRUE(testwait::PumpUntil([&] { return seen.Available(); }, 60s));
  ASSERT_TRUE(PublishUntil(args, listed, 90s));
  EXPECT_EQ(seen.states.size(), 3u) << "available, unavailable, available: each change once";
  Peer(args + " --goodbye >/dev/null");
}

TEST(DnsSdSourceTest, AHungDaemonNeverHoldsUpStoppingAndTheSinkHearsNothingAfter) {
  DaemonEnvironment::StartAvahi();
  {
    // Up first, so that the stopped process is the daemon the bus knows.
    Recorder warm;
    DnsSdSource source(warm);
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(testwait::PumpUntil([&] { return warm.Available(); }, 60s));
  }
  DaemonEnvironment::SignalAvahi(SIGSTOP);
  Recorder seen;
  const uint64_t leftBefore = DnsSdSource::LeftToEnd();
  {
    DnsSdSource source(seen);
    ASSERT_TRUE(source.Start());
    testwait::PumpUntil([] { return false; }, 1s);
    const auto stopping = std::chrono::steady_clock::now();
    source.Stop();
    // The bus's own time-out is 25 s: a stop that waited for it would show here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  }
  EXPECT_EQ(DnsSdSource::LeftToEnd(), leftBefore + 1);
  const std::size_t told = seen.states.size();
  DaemonEnvironment::SignalAvahi(SIGCONT);
  testwait::PumpUntil([] { return false; }, 2s);
  EXPECT_EQ(seen.states.size(), told);
  EXPECT_TRUE(seen.hosts.empty());
}

}  // namespace

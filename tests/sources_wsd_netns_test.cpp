// The WS-Discovery source against a real announcer (wsdd on mc0, heard through the pair on
// mc1) and a scripted hostile peer, inside the private namespace; a TCP listener on port
// 445 stands in for Samba. Run as
//   ACCEPT_LOCAL=1 scripts/private-net sources_wsd_netns_test
// Every process started here dies with the program (setpriv --pdeathsig).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sources/WsdMessage.h"
#include "app/sources/WsdSource.h"
#include "platform/Thread.h"
#include "tests/PumpWait.h"
#include "tests/wsd/WsdPeers.h"

namespace {

using sources::HostFamily;
using sources::SourceHost;
using sources::WsdSource;
using namespace std::chrono_literals;
using wsdpeers::Bye;
using wsdpeers::Hello;
using wsdpeers::Listener;
using wsdpeers::PeerAddress;
using wsdpeers::RawSender;
using wsdpeers::Smb;
using wsdpeers::Wsdd;

// What the consumer saw, on the test's thread.
struct Recorder : sources::IHostSourceSink {
  std::map<std::pair<HostFamily, std::string>, SourceHost> hosts;
  std::map<std::pair<HostFamily, std::string>, std::vector<std::string>> labels;  // each update's label, in order
  bool available = false;
  int unavailable = 0;
  uint32_t thread = platform::GetCurrentThreadId();
  bool wrongThread = false;

  void Check() { wrongThread |= platform::GetCurrentThreadId() != thread; }
  void OnSourceAvailable() override {
    Check();
    available = true;
  }
  void OnSourceUnavailable(std::string_view) override {
    Check();
    ++unavailable;
  }
  void OnHostUpdated(const SourceHost& host) override {
    Check();
    hosts[{host.family, host.key}] = host;
    labels[{host.family, host.key}].push_back(host.label);
  }
  void OnHostAlive(std::string_view key, HostFamily family, int64_t ms) override {
    Check();
    auto it = hosts.find({family, std::string(key)});
    if (it != hosts.end()) it->second.receivedMs = ms;
  }
  void OnHostGone(std::string_view key, HostFamily family) override {
    Check();
    hosts.erase({family, std::string(key)});
  }
  const SourceHost* Host(HostFamily family, const std::string& key) const {
    auto it = hosts.find({family, key});
    return it != hosts.end() ? &it->second : nullptr;
  }
};

constexpr const char* kUuid = "11111111-2222-3333-4444-555555555555";
const std::string kKey = std::string("ws-discovery:urn:uuid:") + kUuid;

TEST(WsdSourceNetns, WsddIsListedByAddressThenByNameInBothFamiliesAndLeavesWithItsBye) {
  Smb smb;
  ASSERT_TRUE(smb.v4.ok && smb.v6.ok);
  Recorder sink;
  WsdSource source(sink);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return sink.available; }));
  Wsdd wsdd(kUuid, "NASWSD");
  auto named = [&](HostFamily f) {
    const SourceHost* h = sink.Host(f, kKey);
    return h != nullptr && h->hostName == "NASWSD";
  };
  ASSERT_TRUE(testwait::PumpUntil([&] { return named(HostFamily::kV4) && named(HostFamily::kV6); }, 20s))
      << "v4 " << (sink.Host(HostFamily::kV4, kKey) != nullptr) << " v6 "
      << (sink.Host(HostFamily::kV6, kKey) != nullptr) << " datagrams " << source.GetStats().datagrams << " endpoints "
      << source.GetStats().endpointsV4;

  const SourceHost& v4 = *sink.Host(HostFamily::kV4, kKey);
  EXPECT_EQ(v4.source, sources::SourceKind::kWsDiscovery);
  EXPECT_EQ(v4.label, "NASWSD");
  EXPECT_EQ(v4.workgroup, "Workgroup:TESTGRP");
  EXPECT_EQ(v4.addresses, std::vector<std::string>{"198.18.0.1"});
  EXPECT_EQ(v4.senderAddresses, std::vector<std::string>{"198.18.0.1"});
  EXPECT_EQ(v4.openUrl, "smb://198.18.0.1/");
  ASSERT_EQ(v4.services.size(), 1u);
  EXPECT_EQ(v4.services[0].port, 445);
  EXPECT_TRUE(v4.alive);
  // Listed by its address before its name was known; the queue hands the consumer only a
  // host's newest state, so a consumer slower than the metadata reply (a sanitizer build)
  // may see the name first.
  const std::string firstV4 = sink.labels[std::make_pair(HostFamily::kV4, kKey)].front();
  EXPECT_TRUE(firstV4 == "198.18.0.1" || firstV4 == "NASWSD") << firstV4;

  const SourceHost& v6 = *sink.Host(HostFamily::kV6, kKey);
  ASSERT_EQ(v6.addresses.size(), 1u);
  EXPECT_EQ(v6.addresses[0].rfind("fe80::", 0), 0u) << v6.addresses[0];
  const std::size_t zone = v6.addresses[0].find('%');
  ASSERT_NE(zone, std::string::npos) << v6.addresses[0];
  EXPECT_TRUE(v6.addresses[0].substr(zone + 1) == "mc0" || v6.addresses[0].substr(zone + 1) == "mc1");
  EXPECT_EQ(v6.openUrl, "smb://[" + v6.addresses[0].substr(0, zone) + "%25" + v6.addresses[0].substr(zone + 1) + "]/");
  const std::string firstV6 = sink.labels[std::make_pair(HostFamily::kV6, kKey)].front();
  EXPECT_TRUE(firstV6.rfind("fe80::", 0) == 0 || firstV6 == "NASWSD") << firstV6;

  // The receive time follows while the host answers.
  const int64_t before = v4.receivedMs;
  ASSERT_TRUE(testwait::PumpUntil([&] { return sink.Host(HostFamily::kV4, kKey)->receivedMs > before; }, 5s));

  // A source started while wsdd runs finds it by its Probe (the ProbeMatch has no XAddrs:
  // a Resolve gets them) and names it too.
  {
    Recorder late;
    WsdSource second(late);
    ASSERT_TRUE(second.Start());
    EXPECT_TRUE(testwait::PumpUntil(
        [&] {
          const SourceHost* h4 = late.Host(HostFamily::kV4, kKey);
          const SourceHost* h6 = late.Host(HostFamily::kV6, kKey);
          return h4 != nullptr && h4->hostName == "NASWSD" && h6 != nullptr && h6->hostName == "NASWSD";
        },
        10s));
    EXPECT_GE(second.GetStats().resolvesSent, 1u);
  }

  // wsdd says Bye on IPv4 only: the endpoint leaves both families.
  wsdd.Term();
  EXPECT_TRUE(testwait::PumpUntil(
      [&] { return sink.Host(HostFamily::kV4, kKey) == nullptr && sink.Host(HostFamily::kV6, kKey) == nullptr; }, 10s));
  source.Stop();
  EXPECT_FALSE(sink.wrongThread);
  EXPECT_EQ(sink.unavailable, 0);
}

TEST(WsdSourceNetns, AHostSilentWithoutByeIsShownOfflineWithin30s) {
  Smb smb;
  ASSERT_TRUE(smb.v4.ok);
  auto peer = std::make_unique<PeerAddress>("198.18.0.50");
  Recorder sink;
  WsdSource source(sink);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return sink.available; }));
  RawSender raw(peer->address);
  ASSERT_TRUE(raw.ok);
  raw.Send(Hello("urn:uuid:silent-hello", "urn:uuid:silent", "pub:Computer", ""));
  const std::string key = "ws-discovery:urn:uuid:silent";
  ASSERT_TRUE(testwait::PumpUntil([&] { return sink.Host(HostFamily::kV4, key) != nullptr; }, 10s));
  EXPECT_TRUE(sink.Host(HostFamily::kV4, key)->alive);
  // The address goes: no Bye, the TCP probes miss.
  peer.reset();
  EXPECT_TRUE(testwait::PumpUntil(
      [&] {
        const SourceHost* h = sink.Host(HostFamily::kV4, key);
        return h != nullptr && !h->alive;
      },
      30s));
  source.Stop();
}

TEST(WsdSourceNetns, AComputerWithoutSmbIsNotListed) {
  Recorder sink;
  WsdSource source(sink);
  ASSERT_TRUE(source.Start());
  Wsdd wsdd("22222222-2222-3333-4444-555555555555", "NOSMB");
  // Heard and checked on 445 (refused) in both families, never listed.
  ASSERT_TRUE(testwait::PumpUntil(
      [&] {
        const auto s = source.GetStats();
        return s.endpointsV4 >= 1 && s.endpointsV6 >= 1 && s.tcpProbes >= 2;
      },
      20s));
  testwait::PumpUntil([] { return false; }, 3s);
  EXPECT_TRUE(sink.hosts.empty());
  EXPECT_EQ(source.GetStats().fetches, 0u);
}

TEST(WsdSourceNetns, AHostilePeerIsBoundedAndAnOrdinaryHostIsStillListed) {
  Smb smb;
  PeerAddress peer("198.18.0.20");
  PeerAddress other("198.18.0.30");
  Listener otherHttp(AF_INET, "198.18.0.30", 5357);  // the host a forged XAddr names
  ASSERT_TRUE(smb.v4.ok && smb.v6.ok && otherHttp.ok);
  Recorder sink;
  WsdSource source(sink);
  ASSERT_TRUE(source.Start());
  ASSERT_TRUE(testwait::PumpUntil([&] { return sink.available; }));
  RawSender raw(peer.address);
  ASSERT_TRUE(raw.ok);
  auto id = [](const std::string& tag, int i) { return "urn:uuid:" + tag + "-" + std::to_string(i); };

  // A computer whose XAddr names another host: listed at its own address, never fetched.
  const std::string forged = "urn:uuid:forged";
  raw.Send(Hello(id("m", 0), forged, "pub:Computer", "http://198.18.0.30:5357/x"));
  const std::string forgedKey = "ws-discovery:" + forged;
  ASSERT_TRUE(testwait::PumpUntil([&] { return sink.Host(HostFamily::kV4, forgedKey) != nullptr; }, 10s));
  EXPECT_EQ(sink.Host(HostFamily::kV4, forgedKey)->addresses, std::vector<std::string>{"198.18.0.20"});

  // Refused whole: a DOCTYPE with entities, deep nesting, an oversize datagram.
  std::string doctype = Hello(id("m", 1), "urn:uuid:doctype", "pub:Computer", "");
  doctype.insert(doctype.find("<soap:Envelope"),
                 "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>");
  std::string deep = Hello(id("m", 2), "urn:uuid:deep", "pub:Computer", "");
  for (int i = 0; i < 5000; ++i) deep.insert(deep.find("<wsd:Hello>"), "<a>");
  std::string oversize = Hello(id("m", 3), "urn:uuid:oversize", "pub:Computer", "");
  oversize.insert(oversize.find("<soap:Body>"), std::string(40000, ' '));
  const uint64_t refusedBefore = source.GetStats().refused;
  raw.Send(doctype);
  raw.Send(deep);
  raw.Send(oversize);
  ASSERT_TRUE(testwait::PumpUntil([&] { return source.GetStats().refused >= refusedBefore + 3; }, 10s));

  // Floods: MessageIDs (one endpoint), made-up endpoints, Byes for unknown endpoints.
  for (int i = 0; i < 3 * static_cast<int>(WsdSource::kMaxSeenMessages); ++i) {
    raw.Send(Hello(id("flood", i), "urn:uuid:same", "", ""));
    if (i % 200 == 0) std::this_thread::sleep_for(2ms);
  }
  for (int i = 0; i < 2 * static_cast<int>(WsdSource::kMaxEndpointsPerFamily); ++i) {
    raw.Send(Hello(id("ep", i), id("endpoint", i), "wsdp:Device", ""));
    if (i % 20 == 0) std::this_thread::sleep_for(5ms);  // paced: each one should arrive
  }
  for (int i = 0; i < 5000; ++i) {
    raw.Send(Bye(id("bye", i), id("nobody", i)));
    if (i % 200 == 0) std::this_thread::sleep_for(2ms);
  }
  testwait::PumpUntil([] { return false; }, 2s);
  const auto stats = source.GetStats();
  EXPECT_LE(stats.seenMessages, WsdSource::kMaxSeenMessages);
  EXPECT_LE(stats.endpointsV4, WsdSource::kMaxEndpointsPerFamily);
  // Made-up endpoints made room for each other; the listed host kept its place.
  EXPECT_NE(sink.Host(HostFamily::kV4, forgedKey), nullptr);
  EXPECT_GT(stats.datagrams, WsdSource::kMaxSeenMessages);

  // An ordinary host is listed through it all, and nothing refused was.
  Wsdd wsdd("33333333-2222-3333-4444-555555555555", "ORDINARY");
  const std::string key = "ws-discovery:urn:uuid:33333333-2222-3333-4444-555555555555";
  EXPECT_TRUE(testwait::PumpUntil(
      [&] {
        const SourceHost* h = sink.Host(HostFamily::kV4, key);
        return h != nullptr && h->hostName == "ORDINARY";
      },
      20s));
  for (const char* refused : {"urn:uuid:doctype", "urn:uuid:deep", "urn:uuid:oversize"}) {
    EXPECT_EQ(sink.Host(HostFamily::kV4, std::string("ws-discovery:") + refused), nullptr) << refused;
  }
  // The forged XAddr's host never saw a connection.
  EXPECT_GE(source.GetStats().fetchesRefused, 1u);
  EXPECT_EQ(otherHttp.Accepted(), 0);
  source.Stop();
  EXPECT_FALSE(sink.wrongThread);
}

}  // namespace

// Figures of WS-Discovery hosts in the device lists against a real announcer (wsdd) and a
// scripted peer in the private namespace (tests/wsd/WsdPeers.h), a TCP listener on 445
// standing in for Samba:
//   ACCEPT_LOCAL=1 scripts/private-net build/bench/wsd_figures [ROUNDS]
// The source feeds the window's two list models (in memory, swept once a second as the
// window sweeps them, show-offline set), so each figure is the moment a list shows it.
// One JSON object a line: how long Start takes; a scripted Hello → listed by address;
// wsdd started → its first datagram heard (its own start-up), heard → listed in both
// lists (Resolve, ResolveMatches, the check on 445); listed → its computer
// name shown (the metadata request and reply); Bye → no longer shown online; silent (its
// address gone, no Bye) → shown offline; Start → a host already announcing listed and
// named (the Probe at start); and the consumer's wake-ups and CPU while idle.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/sources/WsdSource.h"
#include "bench/SourceFigures.h"
#include "tests/wsd/WsdPeers.h"

using namespace sourcefigures;

namespace {

std::string Uuid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-2222-3333-4444-555555555555", i);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (const char* p = std::getenv("PRIVATE_NET"); p == nullptr || std::string(p) != "1") {
    std::fprintf(stderr, "not in a private namespace: refusing to run peers\n");
    return 2;
  }
  wsdpeers::Smb smb;
  if (!smb.v4.ok || !smb.v6.ok) return 2;
  {
    Lists lists;
    sources::WsdSource source(lists.sink);
    const auto t0 = Clock::now();
    source.Start();
    Figure("start_call", {Ms(Clock::now() - t0)});
    Pump(
        lists, [&] { return lists.available; }, std::chrono::seconds(10));

    // A scripted Hello that names its types: listed by address in the IPv4 list.
    std::vector<double> hello;
    {
      wsdpeers::PeerAddress peer("198.18.0.60");
      wsdpeers::RawSender raw(peer.address);
      for (int i = 0; i < rounds; ++i) {
        const std::string endpoint = "urn:uuid:hello-" + std::to_string(i);
        const auto sent = Clock::now();
        raw.Send(wsdpeers::Hello("urn:uuid:hello-message-" + std::to_string(i), endpoint, "pub:Computer", ""));
        if (Pump(
                lists, [&] { return lists.Online(0, "ws-discovery:" + endpoint); }, std::chrono::seconds(10)))
          hello.push_back(Ms(Clock::now() - sent));
        raw.Send(wsdpeers::Bye("urn:uuid:bye-message-" + std::to_string(i), endpoint));
      }
    }
    Figure("hello_to_listed_by_address", hello);

    std::vector<double> heard, listed, named, bye;
    for (int i = 0; i < rounds; ++i) {
      const std::string key = "ws-discovery:urn:uuid:" + Uuid(i);
      const std::string name = "FIG" + std::to_string(i);
      const auto spawned = Clock::now();
      const auto s0 = source.GetStats();
      wsdpeers::Wsdd wsdd(Uuid(i), name);
      // Its first datagram heard (wsdd's own start-up), then listed from there.
      if (!Pump(
              lists,
              [&] {
                const auto s = source.GetStats();
                return s.endpointsV4 + s.endpointsV6 > s0.endpointsV4 + s0.endpointsV6;
              },
              std::chrono::seconds(20)))
        continue;
      const auto first = Clock::now();
      heard.push_back(Ms(first - spawned));
      if (!Pump(
              lists, [&] { return lists.Online(0, key) && lists.Online(1, key); }, std::chrono::seconds(20)))
        continue;
      const auto at = Clock::now();
      listed.push_back(Ms(at - first));
      if (Pump(
              lists, [&] { return lists.Shows(0, name) && lists.Shows(1, name); }, std::chrono::seconds(20)))
        named.push_back(Ms(Clock::now() - at));
      const auto term = Clock::now();
      ::kill(wsdd.pid, SIGTERM);
      if (Pump(
              lists, [&] { return !lists.Online(0, key) && !lists.Online(1, key); }, std::chrono::seconds(20)))
        bye.push_back(Ms(Clock::now() - term));
      wsdd.Term();
    }
    Figure("wsdd_start_to_first_heard", heard);
    Figure("wsdd_heard_to_listed_both_lists", listed);
    Figure("listed_to_computer_name", named);
    Figure("bye_to_offline", bye);

    // A computer that falls silent without a Bye: its address goes away.
    std::vector<double> silent;
    {
      auto peer = std::make_unique<wsdpeers::PeerAddress>("198.18.0.61");
      wsdpeers::RawSender raw(peer->address);
      const std::string endpoint = "urn:uuid:silent";
      raw.Send(wsdpeers::Hello("urn:uuid:silent-message", endpoint, "pub:Computer", ""));
      if (Pump(
              lists, [&] { return lists.Online(0, "ws-discovery:" + endpoint); }, std::chrono::seconds(10))) {
        peer.reset();
        const auto pulled = Clock::now();
        bool offline = false;
        if (Pump(
                lists, [&] { return lists.Row(0, "ws-discovery:" + endpoint, &offline) >= 0 && offline; },
                std::chrono::seconds(90)))
          silent.push_back(Ms(Clock::now() - pulled));
      }
    }
    Figure("silent_to_offline", silent);
  }

  // A host already announcing when the lists start: found by the Probe at start.
  {
    const std::string key = "ws-discovery:urn:uuid:" + Uuid(90);
    wsdpeers::Wsdd wsdd(Uuid(90), "RUNNING");
    {
      Lists warm;
      sources::WsdSource first(warm.sink);
      first.Start();
      Pump(
          warm, [&] { return warm.Online(0, key) && warm.Online(1, key); }, std::chrono::seconds(20));
    }
    std::vector<double> listed, named;
    for (int i = 0; i < rounds; ++i) {
      Lists lists;
      sources::WsdSource source(lists.sink);
      const auto t0 = Clock::now();
      source.Start();
      if (Pump(
              lists, [&] { return lists.Online(0, key) && lists.Online(1, key); }, std::chrono::seconds(20)))
        listed.push_back(Ms(Clock::now() - t0));
      if (Pump(
              lists, [&] { return lists.Shows(0, "RUNNING") && lists.Shows(1, "RUNNING"); }, std::chrono::seconds(20)))
        named.push_back(Ms(Clock::now() - t0));
    }
    Figure("start_to_running_host_listed", listed);
    Figure("start_to_running_host_named", named);
  }

  // Nothing on the LAN, a fresh source (its Probes sent, no answer).
  {
    Lists lists;
    sources::WsdSource source(lists.sink);
    source.Start();
    Pump(
        lists, [&] { return lists.available; }, std::chrono::seconds(10));
    Pump(
        lists, [] { return false; }, std::chrono::seconds(2));  // past the second Probe
    IdleFigures();
  }
  return 0;
}

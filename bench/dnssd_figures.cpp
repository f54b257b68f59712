// Figures of DNS-SD hosts in the device lists against a real avahi-daemon and a scripted
// remote host in the private namespace (tests/dnssd/PrivateAvahi.h):
//   ACCEPT_LOCAL=1 scripts/private-net unshare -m build/bench/dnssd_figures [ROUNDS]
// The source feeds the window's two list models (in memory, swept once a second as the
// window sweeps them, show-offline set), so each figure is the moment a list shows it.
// One JSON object a line: how long Start takes and how soon the lists hear the daemon is
// absent; the daemon started later → picked up; published → listed in both lists; every
// host already in the daemon's cache → listed after Start; goodbye → shown offline;
// silent (addresses gone, no goodbye) → shown offline; the daemon hung (stopped with
// SIGSTOP) → Start and Stop; and the consumer's wake-ups and CPU while idle.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/sources/DnsSdSource.h"
#include "bench/SourceFigures.h"
#include "tests/dnssd/PrivateAvahi.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer's runtime looks up
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

using namespace sourcefigures;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  privateavahi::Daemons daemons;
  if (!daemons.Start()) return 2;
  {
    Lists lists;
    sources::DnsSdSource source(lists.sink);
    const auto t0 = Clock::now();
    source.Start();
    const auto started = Clock::now();
    Pump(
        lists, [&] { return lists.states > 0; }, std::chrono::seconds(30));
    Figure("start_call", {Ms(started - t0)});
    Figure("no_daemon_told", {Ms(Clock::now() - t0)});

    daemons.StartAvahi();
    const auto t1 = Clock::now();
    Pump(
        lists, [&] { return lists.available; }, std::chrono::seconds(60));
    Figure("daemon_started_picked_up", {Ms(Clock::now() - t1)});

    std::vector<double> listed, offline;
    for (int i = 0; i < rounds; ++i) {
      const std::string host = "fig" + std::to_string(i);
      const std::string key = "dns-sd:" + host + ".local";
      privateavahi::RemoteAddresses at("198.18.0." + std::to_string(20 + i), "fe80::" + std::to_string(20 + i));
      const std::string args = privateavahi::PublishArgs(host, "FIG" + std::to_string(i), at);
      // From before the peer starts (its own start-up, some tens of ms, is included).
      const auto sent = Clock::now();
      privateavahi::Peer(args + " >/dev/null");
      if (Pump(
              lists, [&] { return lists.Both(key, true); }, std::chrono::seconds(30)))
        listed.push_back(Ms(Clock::now() - sent));
      privateavahi::Peer(args + " --goodbye >/dev/null");
      const auto bye = Clock::now();
      if (Pump(
              lists, [&] { return lists.Both(key, false); }, std::chrono::seconds(30)))
        offline.push_back(Ms(Clock::now() - bye));
    }
    Figure("published_to_listed", listed);
    Figure("goodbye_to_offline", offline);

    std::vector<double> silent;
    {
      privateavahi::RemoteAddresses at("198.18.0.40", "fe80::40");
      const std::string args = privateavahi::PublishArgs("silent", "SILENT", at);
      privateavahi::Peer(args + " >/dev/null");
      if (Pump(
              lists, [&] { return lists.Both("dns-sd:silent.local", true); }, std::chrono::seconds(30))) {
        at.Remove();
        const auto pulled = Clock::now();
        if (Pump(
                lists, [&] { return lists.Both("dns-sd:silent.local", false); }, std::chrono::seconds(90)))
          silent.push_back(Ms(Clock::now() - pulled));
      }
      privateavahi::Peer(args + " --goodbye >/dev/null");
    }
    Figure("silent_to_offline", silent);

    // Nothing on the LAN, the lists emptied.
    for (CDeviceListModel& m : lists.models) m.Clear();
    IdleFigures();
  }

  // Hosts already in the daemon's cache when the lists start: all listed after Start.
  {
    constexpr int kCached = 20;
    std::vector<std::unique_ptr<privateavahi::RemoteAddresses>> at;
    std::string published;
    for (int i = 0; i < kCached; ++i) {
      at.push_back(std::make_unique<privateavahi::RemoteAddresses>("198.18.1." + std::to_string(10 + i),
                                                                   "fe80::1:" + std::to_string(10 + i)));
      privateavahi::Peer(privateavahi::PublishArgs("cached" + std::to_string(i), "CACHED" + std::to_string(i), *at[i]) +
                         " >/dev/null");
    }
    {
      // Let the daemon's cache fill through a first consumer, then start the lists afresh.
      Lists warm;
      sources::DnsSdSource first(warm.sink);
      first.Start();
      Pump(
          warm, [&] { return warm.views[0].GetCount() >= kCached && warm.views[1].GetCount() >= kCached; },
          std::chrono::seconds(60));
    }
    Lists lists;
    sources::DnsSdSource source(lists.sink);
    const auto t0 = Clock::now();
    source.Start();
    if (Pump(
            lists, [&] { return lists.views[0].GetCount() >= kCached && lists.views[1].GetCount() >= kCached; },
            std::chrono::seconds(60)))
      Figure("start_to_cache_listed_20_hosts", {Ms(Clock::now() - t0)});
    else
      Figure("start_to_cache_listed_20_hosts", {});
    for (int i = 0; i < kCached; ++i)
      privateavahi::Peer(privateavahi::PublishArgs("cached" + std::to_string(i), "CACHED" + std::to_string(i), *at[i]) +
                         " --goodbye >/dev/null");
  }

  // A hung daemon: the lists' start and the window's close must not wait for it.
  {
    ::kill(daemons.AvahiPid(), SIGSTOP);
    auto lists = std::make_unique<Lists>();
    auto source = std::make_unique<sources::DnsSdSource>(lists->sink);
    const auto t0 = Clock::now();
    source->Start();
    Figure("hung_daemon_start_call", {Ms(Clock::now() - t0)});
    Pump(
        *lists, [] { return false; }, std::chrono::seconds(1));
    const auto t1 = Clock::now();
    source.reset();
    Figure("hung_daemon_stop", {Ms(Clock::now() - t1)});
    ::kill(daemons.AvahiPid(), SIGCONT);
  }
  daemons.Stop();
  return 0;
}

// Figures of the DNS-SD source against a real avahi-daemon and a scripted remote host in
// the private namespace (tests/dnssd/PrivateAvahi.h):
//   ACCEPT_LOCAL=1 scripts/private-net unshare -m build/bench/dnssd_figures [ROUNDS]
// One JSON object a line: how long Start takes and how soon the source says the daemon
// is absent; published → delivered to the consumer (both families); goodbye → gone;
// silent (addresses gone, no goodbye) → offline; and the source's wake-ups while idle.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/sources/DnsSdSource.h"
#include "platform/MessageQueue.h"
#include "tests/dnssd/PrivateAvahi.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer's runtime looks up
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace {

using sources::HostFamily;
using sources::SourceHost;
using Clock = std::chrono::steady_clock;

struct Seen : sources::IHostSourceSink {
  std::map<std::pair<HostFamily, std::string>, SourceHost> hosts;
  int states = 0;
  bool available = false;
  void OnSourceAvailable() override { ++states, available = true; }
  void OnSourceUnavailable(std::string_view) override { ++states, available = false; }
  void OnHostUpdated(const SourceHost& h) override { hosts[{h.family, h.key}] = h; }
  void OnHostAlive(std::string_view, HostFamily, int64_t) override {}
  void OnHostGone(std::string_view key, HostFamily family) override { hosts.erase({family, std::string(key)}); }
  bool Both(const std::string& key, bool alive) const {
    for (HostFamily f : {HostFamily::kV4, HostFamily::kV6}) {
      auto it = hosts.find({f, key});
      if (it == hosts.end() || it->second.alive != alive) return false;
    }
    return true;
  }
  bool Neither(const std::string& key) const {
    return !hosts.contains({HostFamily::kV4, key}) && !hosts.contains({HostFamily::kV6, key});
  }
};

template <class Pred>
bool Pump(Pred done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    platform::WaitMessage(5);
    platform::PumpAll();
  }
  return true;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Figure(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("{\"figure\":\"%s\",\"error\":\"not reached\"}\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("{\"figure\":\"%s\",\"unit\":\"ms\",\"runs\":%zu,\"median\":%.1f,\"max\":%.1f}\n", name, values.size(),
              values[values.size() / 2], values.back());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  privateavahi::Daemons daemons;
  if (!daemons.Start()) return 2;
  Seen seen;
  {
    sources::DnsSdSource source(seen);
    const auto t0 = Clock::now();
    source.Start();
    const auto started = Clock::now();
    Pump([&] { return seen.states > 0; }, std::chrono::seconds(30));
    Figure("start_call", {Ms(started - t0)});
    Figure("no_daemon_told", {Ms(Clock::now() - t0)});

    daemons.StartAvahi();
    const auto t1 = Clock::now();
    Pump([&] { return seen.available; }, std::chrono::seconds(60));
    Figure("daemon_started_picked_up", {Ms(Clock::now() - t1)});

    std::vector<double> listed, gone;
    for (int i = 0; i < rounds; ++i) {
      const std::string host = "fig" + std::to_string(i);
      const std::string key = "dns-sd:" + host + ".local";
      privateavahi::RemoteAddresses at("198.18.0." + std::to_string(20 + i), "fe80::" + std::to_string(20 + i));
      const std::string args = privateavahi::PublishArgs(host, "FIG" + std::to_string(i), at);
      // From before the peer starts (its own start-up, some tens of ms, is included).
      const auto sent = Clock::now();
      privateavahi::Peer(args + " >/dev/null");
      if (Pump([&] { return seen.Both(key, true); }, std::chrono::seconds(30)))
        listed.push_back(Ms(Clock::now() - sent));
      privateavahi::Peer(args + " --goodbye >/dev/null");
      const auto bye = Clock::now();
      if (Pump([&] { return seen.Neither(key); }, std::chrono::seconds(30))) gone.push_back(Ms(Clock::now() - bye));
    }
    Figure("published_to_listed", listed);
    Figure("goodbye_to_gone", gone);

    std::vector<double> offline;
    {
      privateavahi::RemoteAddresses at("198.18.0.40", "fe80::40");
      const std::string args = privateavahi::PublishArgs("silent", "SILENT", at);
      privateavahi::Peer(args + " >/dev/null");
      if (Pump([&] { return seen.Both("dns-sd:silent.local", true); }, std::chrono::seconds(30))) {
        at.Remove();
        const auto pulled = Clock::now();
        if (Pump([&] { return seen.Both("dns-sd:silent.local", false); }, std::chrono::seconds(90))) {
          offline.push_back(Ms(Clock::now() - pulled));
        }
      }
      privateavahi::Peer(args + " --goodbye >/dev/null");
      Pump([&] { return seen.hosts.empty(); }, std::chrono::seconds(30));
    }
    Figure("silent_to_offline", offline);

    // Nothing on the LAN: count the consumer's wake-ups (its queue) over 10 s.
    const auto quiet = Clock::now();
    uint64_t wakeups = 0;
    while (Clock::now() - quiet < std::chrono::seconds(10)) {
      if (platform::WaitMessage(100)) {
        ++wakeups;
        platform::PumpAll();
      }
    }
    std::printf("{\"figure\":\"idle_consumer_wakeups_per_s\",\"value\":%.2f}\n", static_cast<double>(wakeups) / 10.0);
  }
  daemons.Stop();
  return 0;
}

// Announcement flood for the Escape-during-flood figure: SENDERS valid senders (half per
// family, each a socket of its own) announce in rounds so that together they send RATE
// datagrams a second, for SECONDS. Run inside scripts/private-net.
// Prints one JSON object when done. Usage: e2e_flood SENDERS RATE SECONDS

#include <cstdio>
#include <cstdlib>

#include "bench/e2e/E2eCommon.h"
#include "platform/Thread.h"
#include "tests/FloodTraffic.h"

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: e2e_flood SENDERS RATE SECONDS\n");
    return 2;
  }
  const int senders = std::atoi(argv[1]);
  const int rate = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  if (senders < 2 || rate <= 0 || seconds <= 0) return 2;
  flood::Flood::Options options;
  options.validPerFamily = senders / 2;
  options.junk = false;
  // Every sender once per round.
  options.roundMs = static_cast<uint32_t>(1000.0 * senders / rate);
  flood::Flood traffic(options);
  const bool ok = traffic.Start();
  const int64_t start = platform::MonotonicNs();
  platform::Sleep(static_cast<uint32_t>(seconds * 1000));
  traffic.Stop();
  const double wall = static_cast<double>(platform::MonotonicNs() - start) / 1e9;
  e2e::Json json;
  json["flood_sockets_ok"] = e2e::Flag(ok);
  json["flood_senders"] = senders;
  json["flood_round_ms"] = options.roundMs;
  json["flood_rate_per_s"] = e2e::Figure(static_cast<double>(traffic.Rounds()) * senders / wall);
  json["flood_failed_sends"] = traffic.Failed();
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

// nasfinder-announce: makes this machine appear in the finders as a storage device.
// Runs as a service (nasfinder-announce.service); nasfinder-announce(8) has the details.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SignalWait.h"
#include "platform/Utf.h"
#include "tools/announce/AnnounceService.h"
#include "tools/args/CommandLine.h"

namespace {

constexpr char kDefaultConfig[] = "/etc/nasfinder/announce.ini";

struct Settings {
  std::string config = kDefaultConfig;
  bool check = false;
};

const cmdline::Option<Settings> kOptions[] = {
    {{"config", "PATH", "the configuration (default /etc/nasfinder/announce.ini)"},
     [](Settings& s, const std::string& v) {
       s.config = v;
       return !v.empty();
     }},
    {{"check", nullptr, "read the configuration, print the datagram the next round sends, and exit"},
     [](Settings& s, const std::string&) { return s.check = true; }},
};

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: nasfinder-announce [--config PATH] [--check]\n"
               "Announce this machine to the NAS finders on the local network, every interval, until SIGTERM.\n"
               "\n%s\n"
               "SIGHUP reloads the configuration. See nasfinder-announce(8) and nasfinder-announce.ini(5).\n",
               cmdline::OptionList(cmdline::OptionInfos(kOptions)).c_str());
}

// The datagram with its lines shown one to a line, as the finders split them.
void PrintCheck(const AnnounceService& service) {
  std::printf("interfaces:");
  for (const auto& target : service.Plan().targets) std::printf(" %s", target.name.c_str());
  std::printf("\n--- datagram (%zu bytes)\n%s\n---\n", service.Datagram().size(), service.Datagram().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  switch (cmdline::Parse(kOptions, settings, std::vector<std::string>(argv + 1, argv + argc))) {
    case cmdline::Result::Ok: break;
    case cmdline::Result::Help: PrintUsage(stdout); return 0;
    case cmdline::Result::Error: PrintUsage(stderr); return 2;
  }
  const std::string& config = settings.config;
  const bool check = settings.check;
  // Before anything else: no thread may start with these signals unblocked.
  platform::SignalWait signals({platform::kSigHup, platform::kSigTerm, platform::kSigInt});
  if (signals.Fd() < 0) {
    std::fprintf(stderr, "nasfinder-announce: cannot wait for signals: %s\n",
                 std::strerror(errno));  // NOLINT(concurrency-mt-unsafe): no other thread
    return AnnounceService::kExitFailure;
  }
  AnnounceService service(config, signals);
  int status = 0;
  if (!service.Start(status, check)) return status;
  if (check) {
    PrintCheck(service);
    return 0;
  }
  return service.Run();
}

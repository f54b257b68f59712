// nasfinder-cli watch [--seconds S] [--json] [--show-offline]: runs the window's
// device-list logic on both families and prints one line per change of a list as it
// happens (a device appearing, its label changing, going offline, leaving), as text or
// as JSON Lines, each line flushed at once so that a pipe sees it live. Ends after S
// seconds; without --seconds (or with 0) it runs until interrupted.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"
#include "tools/cli/ReceiveSession.h"
#include "tools/events/DeviceEventView.h"
#include "tools/events/EventFormat.h"

namespace {

struct WatchSettings {
  uint64_t seconds = 0;
  bool json = false, showOffline = false;
};

const cmdline::Option<WatchSettings> kOptions[] = {
    {{"seconds", "S", "end after S seconds (0: run until interrupted)"},
     [](WatchSettings& s, const std::string& v) { return ParseCount(v, s.seconds); }},
    {{"json", nullptr, "JSON Lines instead of text"},
     [](WatchSettings& s, const std::string&) { return s.json = true; }},
    {{"show-offline", nullptr, "keep silent devices in the lists, marked offline"},
     [](WatchSettings& s, const std::string&) { return s.showOffline = true; }},
};

int RunWatch(const std::vector<std::string>& args) {
  WatchSettings settings;
  if (cmdline::Parse(kOptions, settings, args) != cmdline::Result::Ok) return UsageError("watch");
  const uint64_t seconds = settings.seconds;
  const bool json = settings.json, showOffline = settings.showOffline;

  DeviceEventView views[2] = {DeviceEventView("ipv4"), DeviceEventView("ipv6")};
  CDeviceListModel models[2] = {CDeviceListModel(&views[0]), CDeviceListModel(&views[1])};
  for (int f = 0; f < 2; ++f) {
    CDeviceListModel& model = models[f];
    model.SetObserver(&views[f]);
    model.SetShowOffline(showOffline);
    // Nothing shows details here: skip building them for every record.
    model.SetAutoRefresh(false);
  }

  int writeError = 0;
  auto print = [&](DeviceEventView& view) {
    for (const DeviceEvent& event : view.TakeEvents()) {
      std::string line = json ? eventformat::EventJson(event) : eventformat::EventText(event);
      line.push_back('\n');
      if (writeError == 0 && std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) writeError = errno;
    }
    if (writeError == 0 && std::fflush(stdout) != 0) writeError = errno;
  };
  auto receive = [&](int family) {
    return [&, family](TQNotification* n) {
      models[family].OnRecvDevMsg(NetFinder::RecordTextOfNotification(n));
      print(views[family]);
      return true;
    };
  };
  ReceiveSession session(receive(0), receive(1));
  if (session.CannotReceive("watch")) return 1;
  if (!session.V4Started() && !session.V6Started()) {
    std::fprintf(stderr, "watch: neither receiver could start\n");
    return 1;
  }
  session.Run(
      seconds, [&] { return writeError != 0; },
      [&] {
        for (int f = 0; f < 2; ++f) {
          models[f].CheckOffline();
          print(views[f]);
        }
      });
  session.Stop();
  if (writeError != 0) {
    std::fprintf(stderr, "watch: cannot write: %s\n",
                 std::strerror(writeError));  // NOLINT(concurrency-mt-unsafe): main thread
    return 1;
  }
  return 0;
}

CommandRegistration reg{"watch",
                        "watch [--seconds S] [--json] [--show-offline]",
                        "Print each change of the device lists as it happens, as text or JSON Lines.",
                        RunWatch,
                        cmdline::Specs(kOptions),
                        "One line a change, written out at once:\n"
                        "  + KEY ID   a device appeared\n"
                        "  ~ KEY ID   its label changed (a new identifier, or back from offline)\n"
                        "  ! KEY ID   it is shown offline (--show-offline keeps silent devices, marked)\n"
                        "  - KEY ID   it left the list (silent for more than 2 s)\n"
                        "KEY is the sender's address and port, ID the identifier as the list shows it;\n"
                        "backslashes and control characters in them are escaped (\\\\, \\n, \\xHH, ...).\n"
                        "--json writes one JSON object a line: event (appeared, changed, offline, left),\n"
                        "family (ipv4, ipv6), key, id, addresses, time (local ISO 8601 with milliseconds\n"
                        "and offset) and offline (true, false). Without --seconds (or with 0) it runs\n"
                        "until interrupted.\n"};

}  // namespace

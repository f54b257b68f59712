// nasfinder-cli watch [--seconds S] [--json] [--show-offline] [--source LIST]: runs the
// window's device-list logic on both families, fed by the announcements and the hosts
// the discovery sources find (DNS-SD through the system's avahi-daemon, WS-Discovery),
// or the ones --source names, and prints one line per change of a list as it happens (a
// device appearing, its label or what a source found of it changing, going offline,
// leaving), as text or as JSON Lines, each line flushed at once so that a pipe sees it
// live. Ends after S seconds; without --seconds (or with 0) it runs until interrupted.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"
#include "tools/cli/ReceiveSession.h"
#include "tools/cli/SourceFeed.h"
#include "tools/events/DeviceEventView.h"
#include "tools/events/EventFormat.h"

namespace {

// Filled only by the option parser. seconds and both flags stay 0 or false unless given.
struct WatchSettings {
  uint64_t seconds = 0;
  bool json = false, showOffline = false;
  SourceChoice sources;
};

// The flag handlers return the assigned true, so a flag always parses and may be repeated.
// --seconds fails only when ParseCount rejects its text.
const cmdline::Option<WatchSettings> kOptions[] = {
    {{"seconds", "S", "end after S seconds (0: run until interrupted)"},
     [](WatchSettings& s, const std::string& v) { return ParseCount(v, s.seconds); }},
    {{"json", nullptr, "JSON Lines instead of text"},
     [](WatchSettings& s, const std::string&) { return s.json = true; }},
    {{"show-offline", nullptr, "keep silent devices in the lists, marked offline"},
     [](WatchSettings& s, const std::string&) { return s.showOffline = true; }},
    SourceOption<WatchSettings>(),
};

// Wires a model and view for each family, then starts the receivers and the optional source feed.
// It runs until the time is up or a write fails, then stops both before reporting a write error.
// Receive and write failures return 1.
int RunWatch(const std::vector<std::string>& args) {
  WatchSettings settings;
  if (cmdline::Parse(kOptions, settings, args) != cmdline::Result::Ok) return UsageError("watch");
  const uint64_t seconds = settings.seconds;
  const bool json = settings.json, showOffline = settings.showOffline;

  // Index 0 is IPv4 and 1 is IPv6 in both arrays, matching receive(0) and receive(1). The models
  // hold pointers to the views, and because the views are declared first they are destroyed after
  // the models.
  DeviceEventView views[2] = {DeviceEventView("ipv4"), DeviceEventView("ipv6")};
  CDeviceListModel models[2] = {CDeviceListModel(&views[0]), CDeviceListModel(&views[1])};
  for (int f = 0; f < 2; ++f) {
    CDeviceListModel& model = models[f];
    // Each view is both the model's list view, given to its constructor, and its observer.
    // SetModel lets the view read a device's source hosts. All of this is set before any datagram
    // can arrive.
    model.SetObserver(&views[f]);
    views[f].SetModel(&model);
    model.SetShowOffline(showOffline);
    // Nothing shows details here: skip building them for every record.
    model.SetAutoRefresh(false);
  }

  // Holds the errno of the first failed write or flush. Once it is set, nothing more is written,
  // and the stop test given to Run returns true.
  int writeError = 0;
  // Flushes after every batch, even an empty one, so a pipe sees each line at once.
  auto print = [&](DeviceEventView& view) {
    for (const DeviceEvent& event : view.TakeEvents()) {
      std::string line = json ? eventformat::EventJson(event) : eventformat::EventText(event);
      line.push_back('\n');
      if (writeError == 0 && std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) writeError = errno;
    }
    if (writeError == 0 && std::fflush(stdout) != 0) writeError = errno;
  };
  // family is copied because receive's parameter is gone once receive returns. models and print
  // are locals that outlive the session.
  auto receive = [&](int family) {
    return [&, family](TQNotification* n) {
      // Events are taken only after the model's call has returned, as the view requires.
      models[family].OnRecvDevMsg(NetFinder::RecordTextOfNotification(n));
      print(views[family]);
      return true;
    };
  };
  const bool announce = settings.sources.announce;
  ReceiveSession session(receive(0), receive(1), announce);
  if (session.CannotReceive("watch")) return 1;
  // One started receiver is enough. This test applies only when announcements were chosen.
  if (announce && !session.V4Started() && !session.V6Started()) {
    std::fprintf(stderr, "watch: neither receiver could start\n");
    return 1;
  }
  std::optional<SourceFeed> found;
  if (SourceFeed::Wanted(settings.sources)) {
    // The callback drains both views, because what a source finds can change either family's list.
    found.emplace("watch", models[0], models[1], settings.sources, SourceFeed::Telling::AtOnce, [&] {
      for (DeviceEventView& view : views) print(view);
    });
    found->Start();
  }
  session.Run(
      seconds, [&] { return writeError != 0; },
      [&] {
        for (int f = 0; f < 2; ++f) {
          models[f].CheckOffline();
          print(views[f]);
        }
      });
  // The feed stops before the session, and both stop before a write error is reported.
  if (found) found->Stop();
  session.Stop();
  if (writeError != 0) {
    std::fprintf(stderr, "watch: cannot write: %s\n",
                 std::strerror(writeError));  // NOLINT(concurrency-mt-unsafe): main thread
    return 1;
  }
  return 0;
}

// The long help describes the lines EventText and EventJson write; keep it in step with them.
CommandRegistration reg{"watch",
                        "watch [--seconds S] [--json] [--show-offline] [--source LIST]",
                        "Print each change of the device lists as it happens, as text or JSON Lines.",
                        RunWatch,
                        cmdline::OptionInfos(kOptions),
                        "One line a change, written out at once:\n"
                        "  + KEY ID   a device appeared\n"
                        "  ~ KEY ID   its label changed (a new identifier, a computer name arriving, or back\n"
                        "             from offline), or what a source found of it (a host joined or left\n"
                        "             it, a new service, model, computer name or workgroup)\n"
                        "  ! KEY ID   it is shown offline (--show-offline keeps silent devices, marked)\n"
                        "  - KEY ID   it left the list (silent for more than 2 s, or a host's goodbye)\n"
                        "KEY is the sender's address and port (dns-sd:HOST or ws-discovery:ENDPOINT for a\n"
                        "host a source found on its own), ID the identifier as the list shows it (the\n"
                        "host's instance name, or its computer name; its address until that is known);\n"
                        "backslashes and control characters in them are escaped (\\\\, \\n, \\xHH, ...).\n"
                        "--json writes one JSON object a line: event (appeared, changed, offline, left),\n"
                        "family (ipv4, ipv6), key, id, addresses, time (local ISO 8601 with milliseconds\n"
                        "and offset), sources (announce, dns-sd, ws-discovery: each that found it),\n"
                        "services (type and port of each service a source found), model (when DNS-SD\n"
                        "knows it), computer and workgroup or domain (when WS-Discovery knows them), open\n"
                        "(the URL the window opens) and offline (true, false). Without --seconds (or with\n"
                        "0) it runs until interrupted.\n"
                        "--source chooses where devices come from, a comma-separated list of announce (the\n"
                        "announcements), dns-sd (the file servers the system's avahi-daemon finds) and\n"
                        "ws-discovery (the Windows and Samba file servers WS-Discovery finds); all by\n"
                        "default. A source that cannot work (no daemon, its port refused) is told once on\n"
                        "standard error, and again when it is back.\n"};

}  // namespace

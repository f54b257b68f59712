// nasfinder-cli devices --seconds S [--json] [--source LIST] [--raw | --escape]: receives
// for S seconds with the window's device-list logic (merging, labels, the once-a-second
// offline sweep) and, unless --source leaves them out, takes the hosts the discovery
// sources find (DNS-SD through the system's avahi-daemon, WS-Discovery); then prints the
// IPv4 and the IPv6 list, a label a line under a header line (with the window's marks
// after a row a source found), and the details text of every device as the window shows
// it, control characters escaped on a terminal (or with --escape); with --json one JSON
// line per device instead, IPv4 list first, in the form watch --json uses.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceDetailsText.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"
#include "tools/cli/ReceiveSession.h"
#include "tools/cli/SourceFeed.h"
#include "tools/events/DeviceEventView.h"
#include "tools/events/EventFormat.h"

namespace {

// The text without CR; with `escape` every other control character escaped too.
std::string Lf(const std::u16string& text, bool escape) {
  if (escape) {
    std::u16string lf;
    for (char16_t c : text)
      if (c != u'\r') lf.push_back(c);
    return eventformat::EscapeForTerminal(lf);
  }
  std::string out;
  for (char c : platform::Utf16ToUtf8(text))
    if (c != '\r') out.push_back(c);
  return out;
}

void PrintFamily(const char* header, const DeviceEventView& view, bool escape) {
  std::printf("%s\n", header);
  for (int i = 0; i < view.GetCount(); ++i)
    std::printf("%s\n", Lf(view.GetItemLabel(i) + view.GetItemMark(i), escape).c_str());
}

struct DevicesSettings {
  uint64_t seconds = 0;
  bool json = false;
  SourceChoice sources;
  OutputEscaping escaping = OutputEscaping::Auto;
};

const cmdline::Option<DevicesSettings> kOptions[] = {
    {{"seconds", "S", "receive for S seconds (at least 1)"},
     [](DevicesSettings& s, const std::string& v) { return ParseCount(v, s.seconds); }},
    {{"json", nullptr, "one JSON object a device instead"},
     [](DevicesSettings& s, const std::string&) { return s.json = true; }},
    SourceOption<DevicesSettings>(),
    RawOption<DevicesSettings>(),
    EscapeOption<DevicesSettings>(),
};

int RunDevices(const std::vector<std::string>& args) {
  DevicesSettings settings;
  if (cmdline::Parse(kOptions, settings, args) != cmdline::Result::Ok || settings.seconds == 0) {
    return UsageError("devices");
  }
  const uint64_t seconds = settings.seconds;
  const bool json = settings.json;

  DeviceEventView views[2] = {DeviceEventView("ipv4"), DeviceEventView("ipv6")};
  CDeviceListModel models[2] = {CDeviceListModel(&views[0]), CDeviceListModel(&views[1])};
  for (int f = 0; f < 2; ++f) {
    models[f].SetObserver(&views[f]);
    views[f].SetModel(&models[f]);
  }
  const bool announce = settings.sources.announce;
  ReceiveSession session(
      [&](TQNotification* n) { return models[0].OnRecvDevMsg(NetFinder::RecordTextOfNotification(n)); },
      [&](TQNotification* n) { return models[1].OnRecvDevMsg(NetFinder::RecordTextOfNotification(n)); }, announce);
  if (session.CannotReceive("devices")) return 1;
  if (announce && !session.V4Started() && !session.V6Started()) {
    std::fprintf(stderr, "devices: neither receiver could start\n");
    return 1;
  }
  std::optional<SourceFeed> found;
  if (SourceFeed::Wanted(settings.sources)) {
    found.emplace("devices", models[0], models[1], settings.sources, SourceFeed::Telling::Held);
    found->Start();
  }
  session.Run(
      seconds, [] { return false; },
      [&] {
        for (int f = 0; f < 2; ++f) {
          models[f].CheckOffline();
          views[f].TakeEvents();  // only the final lists are printed
        }
      });
  if (found) found->Stop();
  session.Stop();

  if (json) {
    for (const DeviceEventView& view : views)
      for (const DeviceState& device : view.Devices()) std::printf("%s\n", eventformat::DeviceJson(device).c_str());
    if (found) found->WriteHeldLines();
    return 0;
  }
  const bool escape = EscapesOutput(settings.escaping);
  PrintFamily("IPv4 devices:", views[0], escape);
  PrintFamily("IPv6 devices:", views[1], escape);
  for (int f = 0; f < 2; ++f) {
    for (int i = 0; i < views[f].GetCount(); ++i) {
      IniSectionInfo* data = views[f].GetItemData(i);
      if (data == nullptr) continue;
      // The text the window's details pane shows: the device's lines, then what each
      // source found of it.
      std::u16string details = CDeviceListModel::BuildDetailsText(*data);
      for (const sources::SourceHost* host : models[f].SourceHostsOf(data))
        devicedetails::AppendSourceBlock(*host, details);
      std::printf("\n%s\n", Lf(details, escape).c_str());
    }
  }
  if (found) found->WriteHeldLines();
  return 0;
}

CommandRegistration reg{"devices",
                        "devices --seconds S [--json] [--source LIST] [--raw | --escape]",
                        "Receive for S seconds, then print both device lists and every device's details.",
                        RunDevices,
                        cmdline::OptionInfos(kOptions),
                        "--json writes one JSON object a line for every listed device instead, IPv4 first,\n"
                        "with the fields of 'watch --json' except event.\n"
                        "--source chooses where devices come from, a comma-separated list of announce (the\n"
                        "announcements), dns-sd (the file servers the system's avahi-daemon finds) and\n"
                        "ws-discovery (the Windows and Samba file servers WS-Discovery finds); all by\n"
                        "default. A row a source found carries the window's mark after its label\n"
                        "(\" · DNS-SD\", \" · WSD\").\n"
                        "On a terminal, control characters in labels and details (but the line ends) are\n"
                        "escaped (\\xHH, \\uHHHH, \\t), so that no peer can send the terminal a control\n"
                        "sequence; into a pipe or a file the text is written as it came. --raw never\n"
                        "escapes, --escape always does; JSON is always escaped.\n"};

}  // namespace

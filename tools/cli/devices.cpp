// nasfinder-cli devices --seconds S: receives for S seconds with the window's device-list
// logic (merging, labels, the once-a-second offline sweep), then prints the IPv4 and the
// IPv6 list, a label a line under a header line, and the details text of every device.

#include <cstdio>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/MemoryDeviceListView.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"
#include "tools/cli/ReceiveSession.h"

namespace {

std::string Lf(const std::u16string& text) {
  std::string out;
  for (char c : platform::Utf16ToUtf8(text))
    if (c != '\r') out.push_back(c);
  return out;
}

void PrintFamily(const char* header, const MemoryDeviceListView& view) {
  std::printf("%s\n", header);
  for (const auto& item : view.Items()) std::printf("%s\n", Lf(item.label).c_str());
}

int RunDevices(const std::vector<std::string>& args) {
  uint64_t seconds = 0;
  if (args.size() != 2 || args[0] != "--seconds" || !ParseCount(args[1], seconds) || seconds == 0)
    return UsageError("devices");

  MemoryDeviceListView views[2];
  CDeviceListModel models[2] = {CDeviceListModel(&views[0]), CDeviceListModel(&views[1])};
  ReceiveSession session([&](TQNotification* n) { return models[0].OnRecvDevMsg(NetFinder::RecordTextOfNotification(n)); },
                         [&](TQNotification* n) { return models[1].OnRecvDevMsg(NetFinder::RecordTextOfNotification(n)); });
  if (!session.V4Started() && !session.V6Started()) {
    std::fprintf(stderr, "devices: neither receiver could start\n");
    return 1;
  }
  session.Run(seconds, [] { return false; }, [&] {
    models[0].CheckOffline();
    models[1].CheckOffline();
  });
  session.Stop();

  PrintFamily("IPv4 devices:", views[0]);
  PrintFamily("IPv6 devices:", views[1]);
  for (int f = 0; f < 2; ++f) {
    for (const auto& item : views[f].Items()) {
      if (item.data == nullptr) continue;
      std::printf("\n%s\n", Lf(CDeviceListModel::BuildDetailsText(*item.data)).c_str());
    }
  }
  return 0;
}

CommandRegistration reg{"devices", "devices --seconds S",
                        "Receive for S seconds, then print both device lists and every device's details.",
                        RunDevices};

}  // namespace

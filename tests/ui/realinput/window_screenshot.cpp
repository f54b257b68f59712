// window_screenshot LANG OUT.png: the window as scripts/screenshot shows it in docs/, run
// inside scripts/private-net. Starts the program with LANG on an X server of its own,
// announces a few devices on both families (one of them silent, kept as offline), selects
// one, and saves the window with its frame once the lists and panes show them all.

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/ui/DialogTemplate.h"
#include "tests/ui/realinput/RealWindow.h"

using namespace realinput;

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "window_screenshot: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  RunOnOwnBus(argc, argv);
  QCoreApplication app(argc, argv);
  if (argc != 3) return Fail("usage: window_screenshot LANG OUT.png");
  if (qgetenv("PRIVATE_NET") != "1") return Fail("runs only inside scripts/private-net");
  XSession x;
  QString error;
  if (!x.Start(&error, QStringLiteral("1100x720x24"))) return Fail(qPrintable(error));
  Tool tool(x, QStringLiteral(NASFINDER_PROGRAM), QString::fromLocal8Bit(argv[1]));
  if (!tool.Start(&error)) return Fail(qPrintable(error));

  // A device that fell silent stays listed, marked, while show offline is ticked.
  if (!tool.Click(tool.CenterOf(IDC_OFFLINE_V4)) || !WaitUntil([&] { return tool.Checked(IDC_OFFLINE_V4); }))
    return Fail("cannot tick show offline");
  std::vector<std::unique_ptr<Announcer>> devices;
  auto add = [&](bool v6, int port, const char* text) -> Announcer& {
    const QString bind = v6 ? QStringLiteral("[::]:%1").arg(port) : QStringLiteral("198.18.0.1:%1").arg(port);
    devices.push_back(std::make_unique<Announcer>(v6, bind.toStdU16String(), Announcer::Lines(text)));
    return *devices.back();
  };
  add(false, 41000, "NAS-Old\n198.18.0.1").Once();
  add(false, 41001, "NAS-Office\n198.18.0.2\nfe80::211:32ff:fe01:203\nmodel=DS-220").Every(250);
  add(false, 41002, "NAS-Backup\n198.18.0.1:445\n198.18.0.2").Every(250);
  add(false, 41003, "媒体服务器\n198.18.0.1").Every(250);
  add(true, 41004, "NAS-Office\nfe80::211:32ff:fe01:203\n198.18.0.2").Every(250);
  add(true, 41005, "NAS-Lab\nfe80::1%2").Every(250);

  const bool listed = WaitUntil([&] {
    const QStringList v4 = tool.Labels(IDC_LIST_V4);
    return v4.size() == 4 && v4[0] != QStringLiteral("NAS-Old") && tool.Labels(IDC_LIST_V6).size() == 2;
  });
  if (!listed) return Fail("the devices did not all appear");
  if (!tool.Click(tool.ItemCenter(IDC_LIST_V4, 1)) ||
      !WaitUntil([&] { return tool.PaneText(IDC_INFO_V4).contains(QStringLiteral("id=NAS-Office")); }) ||
      !WaitUntil([&] { return tool.PaneText(IDC_INFO_V6).contains(QStringLiteral("id=NAS-")); }))
    return Fail("the details did not show");
  // The pointer leaves the window, so that nothing is drawn hovered.
  x.Run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
  if (!tool.Screenshot(QString::fromLocal8Bit(argv[2]))) return Fail("import failed (package imagemagick)");
  return 0;
}

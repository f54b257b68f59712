// The window with its DNS-SD source under a hostile mDNS peer: avahi-daemon on a system
// bus of its own (tests/dnssd/PrivateAvahi.h), an ordinary file server published from
// mc1 (mdns_peer.py, every 5 s, as a real one answers), and, once the window lists it in
// both lists, mdns_peer.py --flood: FLOOD service instances, each a host of its own, with
// long names that carry control characters. scripts/bench presses Escape (xdotool, a real
// key on Xvfb) while the flood runs and times the process's end. Two modes, run inside
// `ACCEPT_LOCAL=1 scripts/private-net unshare -m`, in the same mount namespace:
//
//   e2e_dnssd_hostile daemons ADDRESS_FILE
//     The bus and the daemon, as on a desktop in processes apart from the window's: writes
//     the bus's address to ADDRESS_FILE once it listens, stops both at SIGTERM or SIGINT.
//   e2e_dnssd_hostile window FLOOD READY_FILE
//     The window as the tool runs it, with both sources, on the bus that
//     DBUS_SYSTEM_BUS_ADDRESS names; touches READY_FILE when the flood has started. Prints
//     one JSON object as it ends: its VmHWM at Escape above its VmRSS once it was shown,
//     whether the ordinary host stayed listed in both lists from its first listing until
//     Escape, the rows and the flood's packets.

#include <signal.h>

#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/ui/DeviceItemModel.h"
#include "bench/e2e/E2eCommon.h"
#include "bench/e2e/WindowHarness.h"
#include "tests/dnssd/PrivateAvahi.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer's runtime looks up
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace {

// The window of the tool with both sources; notes the figures at the moment it closes.
class SourcesDlg : public CVarnelDlg {
 public:
  SourcesDlg(CGNotification* recvV4, CGNotification* recvV6) : CVarnelDlg(recvV4, recvV6, SourceChoice{}) {}

  // The ordinary host's row in both lists.
  bool OrdinaryListed() {
    for (Family f : {V4, V6}) {
      DeviceItemModel* items = Items(f);
      bool found = false;
      for (int row = 0; row < items->rowCount() && !found; ++row)
        found = items->index(row).data(Qt::DisplayRole).toString().startsWith(QStringLiteral("ORDINARY"));
      if (!found) return false;
    }
    return true;
  }
  int Rows() { return Items(V4)->rowCount() + Items(V6)->rowCount(); }

  void done(int result) override {
    if (!closed) {
      closed = true;
      hwmAtCloseKb = e2e::StatusKb("VmHWM");
      listedAtClose = OrdinaryListed();
      rowsAtClose = Rows();
    }
    CVarnelDlg::done(result);
  }

  bool closed = false;
  int64_t hwmAtCloseKb = 0;
  bool listedAtClose = false;
  int rowsAtClose = 0;
};

QStringList PeerArgs(const QStringList& args) {
  return QStringList{QString::fromStdString(privateavahi::DataDir() + "/mdns_peer.py"), QStringLiteral("--iface"),
                     QStringLiteral("mc1")} +
         args;
}

int RunDaemons(const char* addressFile) {
  privateavahi::Daemons daemons;
  if (!daemons.Start()) return 2;
  daemons.StartAvahi();
  // Blocked only now: the daemons inherit the mask, and must still hear their SIGTERM.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  std::ofstream(addressFile) << std::getenv("DBUS_SYSTEM_BUS_ADDRESS") << "\n";
  int signal = 0;
  sigwait(&stop, &signal);
  daemons.Stop();
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "daemons") return RunDaemons(argv[2]);
  if (argc != 4 || std::string(argv[1]) != "window") {
    std::fprintf(stderr, "usage: e2e_dnssd_hostile daemons ADDRESS_FILE | window FLOOD READY_FILE\n");
    return 2;
  }
  const QString flood = QString::fromLatin1(argv[2]);
  const std::string readyFile = argv[3];
  // The ordinary host's addresses and the flood's, on the peer's end of the pair.
  privateavahi::RemoteAddresses ordinaryAt("198.18.0.30", "fe80::30");
  privateavahi::RemoteAddresses floodAt("198.18.0.31", "fe80::31");

  e2e::WindowHarness harness(argv[0]);
  auto& dialog = harness.Open<SourcesDlg>();
  QProcess ordinary, attack;
  const QStringList ordinaryArgs =
      PeerArgs({QStringLiteral("--host"), QStringLiteral("ordinary"), QStringLiteral("--instance"),
                QStringLiteral("ORDINARY"), QStringLiteral("--ipv4"), QString::fromStdString(ordinaryAt.v4),
                QStringLiteral("--ipv6"), QString::fromStdString(ordinaryAt.v6), QStringLiteral("--service"),
                QStringLiteral("smb:445"), QStringLiteral("--service"), QStringLiteral("device-info"),
                QStringLiteral("--model"), QStringLiteral("RackMac")});
  int64_t startRssKb = 0;
  bool everListed = false, lost = false;
  int floodPackets = -1;

  // Ten times a second: the start's memory once the source runs, the ordinary host
  // (answering every 5 s), the flood once the host is listed, and whether it stays.
  QTimer tick;
  int ticks = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (dialog.closed) return;
    if (startRssKb == 0) startRssKb = e2e::StatusKb("VmRSS");
    if (ticks++ % 50 == 0 && ordinary.state() == QProcess::NotRunning)
      ordinary.start(QStringLiteral("/usr/bin/python3"), ordinaryArgs);
    const bool listed = dialog.OrdinaryListed();
    if (!everListed && listed) {
      everListed = true;
      if (flood.toInt() > 0)
        attack.start(QStringLiteral("/usr/bin/python3"),
                     PeerArgs({QStringLiteral("--ipv4"), QString::fromStdString(floodAt.v4), QStringLiteral("--ipv6"),
                               QString::fromStdString(floodAt.v6), QStringLiteral("--flood"), flood}));
      attack.waitForStarted(5000);
      std::ofstream(readyFile) << "flood\n";
    } else if (everListed && !listed) {
      lost = true;
    }
  });
  tick.start(100);
  dialog.exec();
  tick.stop();

  if (attack.state() != QProcess::NotRunning) {
    attack.kill();
    attack.waitForFinished(5000);
  } else {
    floodPackets = QString::fromUtf8(attack.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1).toInt();
  }
  ordinary.kill();
  ordinary.waitForFinished(5000);

  e2e::Json json;
  json["dnssd_hostile_flood_instances"] = flood.toInt();
  json["dnssd_hostile_flood_packets_sent"] = floodPackets;  // -1: still sending at Escape
  json["dnssd_hostile_start_rss_kb"] = startRssKb;
  json["dnssd_hostile_hwm_kb"] = dialog.hwmAtCloseKb;
  json["dnssd_hostile_hwm_above_start_mb"] =
      e2e::Figure(startRssKb > 0 ? static_cast<double>(dialog.hwmAtCloseKb - startRssKb) / 1024.0 : -1);
  json["dnssd_hostile_ordinary_listed"] = everListed && !lost && dialog.listedAtClose ? 1 : 0;
  json["dnssd_hostile_rows_at_escape"] = dialog.rowsAtClose;
  harness.Close();
  std::printf("%s\n", e2e::Text(json).c_str());
  std::fflush(stdout);
  return 0;
}

// The real window with its DNS-SD hosts, as a user and a screen reader meet them: the
// nasfinder program on an X server of its own (tests/ui/realinput), a dbus-daemon of its
// own as the system bus with avahi-daemon on mc0 (tests/dnssd/PrivateAvahi.h) and
// mdns_peer.py publishing a file server from mc1. Everything is read through the
// window's accessibility tree; the double-click is a real one at the row's extents. Run as
//   ACCEPT_LOCAL=1 scripts/private-net unshare -m ui_window_dnssd_x11_test

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/DialogTemplate.h"
#include "tests/dnssd/PrivateAvahi.h"
#include "tests/ui/realinput/RealWindow.h"

using namespace realinput;
using privateavahi::Peer;
using privateavahi::PublishArgs;
using privateavahi::RemoteAddresses;

namespace {

constexpr int kMinute = 60 * 1000;

// Sends the peer's answers again until `done` holds: the first can come before the
// daemon listens, and a host's next answer refreshes what the window shows of it.
bool PublishUntil(const std::string& args, const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < limitMs) {
    if (Peer(args + " >/dev/null") != 0) return false;
    if (WaitUntil(done, 3000)) return true;
  }
  return false;
}

}  // namespace

class WindowDnsSdX11Test : public QObject {
  Q_OBJECT

  privateavahi::Daemons daemons_;
  XSession x_;
  std::unique_ptr<Tool> tool_;

 private slots:
  void initTestCase() {
    QVERIFY2(qgetenv("PRIVATE_NET") == "1", "runs only inside scripts/private-net");
    QVERIFY(daemons_.Start());
    QString error;
    QVERIFY2(x_.Start(&error), qPrintable(error));
  }

  void cleanupTestCase() { daemons_.Stop(); }

  void cleanup() {
    if (tool_ == nullptr) return;
    const QString report = tool_->Stop();
    tool_.reset();
    QVERIFY2(report.isEmpty(), qPrintable(report));
    daemons_.StopAvahi();
  }

  void HostsAreListedMarkedDescribedAndOpenedByAddress_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("description");
    QTest::newRow("zh") << QStringLiteral("zh_CN.UTF-8") << QStringLiteral("未列出 DNS-SD 主机：avahi-daemon 未运行")
                        << QStringLiteral("通过 DNS-SD 发现");
    QTest::newRow("en") << QStringLiteral("C.UTF-8")
                        << QStringLiteral("DNS-SD hosts are not listed: avahi-daemon is not running")
                        << QStringLiteral("Found by DNS-SD");
  }

  void HostsAreListedMarkedDescribedAndOpenedByAddress() {
    QFETCH(QString, language);
    QFETCH(QString, notice);
    QFETCH(QString, description);
    // Started without the daemon: each empty list tells a screen reader why it is empty.
    tool_ = std::make_unique<Tool>(x_, QStringLiteral(NASFINDER_PROGRAM), language);
    tool_->SetSystemBus(QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")));
    QString error;
    QVERIFY2(tool_->Start(&error), qPrintable(error));
    for (int list : {IDC_LIST_V4, IDC_LIST_V6})
      QVERIFY2(WaitUntil([&] { return tool_->Description(list) == notice; }, kMinute),
               qPrintable(tool_->Description(list)));

    daemons_.StartAvahi();
    for (int list : {IDC_LIST_V4, IDC_LIST_V6})
      QVERIFY2(WaitUntil([&] { return tool_->Description(list).isEmpty(); }, kMinute),
               qPrintable(tool_->Description(list)));

    RemoteAddresses at("198.18.0.9", "fe80::9");
    const std::string args = PublishArgs("nasw", "NASW", at);
    const QString label = QStringLiteral("NASW · DNS-SD");
    QVERIFY(PublishUntil(
        args, [&] { return tool_->Labels(IDC_LIST_V4).contains(label) && tool_->Labels(IDC_LIST_V6).contains(label); },
        2 * kMinute));

    struct Expected {
      int list, pane;
      QString address, url;
    };
    for (const Expected& e :
         {Expected{IDC_LIST_V4, IDC_INFO_V4, QStringLiteral("198.18.0.9"), QStringLiteral("smb://198.18.0.9/")},
          Expected{IDC_LIST_V6, IDC_INFO_V6, QStringLiteral("fe80::9%mc0"),
                   QStringLiteral("smb://[fe80::9%25mc0]/")}}) {
      const int row = static_cast<int>(tool_->Labels(e.list).indexOf(label));
      QVERIFY(row >= 0);
      QCOMPARE(tool_->ItemDescriptions(e.list).value(row), description);

      QVERIFY(tool_->Click(tool_->ItemCenter(e.list, row)));
      QVERIFY(WaitUntil([&] { return tool_->Selected(e.list) == row; }));
      // The details: the host's facts after a "[dns-sd]" line, the address in its
      // family (an IPv6 one with the zone of the interface it was heard on).
      const QStringList lines{QStringLiteral("[dns-sd]"), QStringLiteral("service=_smb._tcp 445"),
                              QStringLiteral("model=RackMac"), QStringLiteral("address=") + e.address,
                              QStringLiteral("open=") + e.url};
      auto detailed = [&] {
        const QStringList pane = tool_->PaneText(e.pane).split(QLatin1Char('\n'));
        return std::all_of(lines.begin(), lines.end(), [&](const QString& l) { return pane.contains(l); });
      };
      QVERIFY2(PublishUntil(args, detailed, 2 * kMinute), qPrintable(tool_->PaneText(e.pane)));

      const qsizetype before = tool_->OpenerCalls().size();
      QVERIFY(tool_->Click(tool_->ItemCenter(e.list, row), 1, 2));
      QVERIFY2(WaitUntil([&] { return tool_->OpenerCalls().size() > before; }), "the opener was not called");
      QCOMPARE(tool_->OpenerCalls().last(), QStringLiteral("1 ") + e.url);
    }
    QCOMPARE(tool_->OpenerCalls().size(), 2);

    // The peer's goodbye: the host's rows leave both lists, and the empty lists, the
    // daemon running, say nothing.
    QCOMPARE(Peer(args + " --goodbye >/dev/null"), 0);
    for (int list : {IDC_LIST_V4, IDC_LIST_V6}) {
      QVERIFY2(WaitUntil([&] { return !tool_->Labels(list).contains(label); }, kMinute),
               qPrintable(tool_->Labels(list).join(u',')));
      QVERIFY(WaitUntil([&] { return tool_->Description(list).isEmpty(); }));
    }

    // Said once on standard error each way.
    QStringList ours;
    for (const QString& line : tool_->Output().split(QLatin1Char('\n')))
      if (line.startsWith(QStringLiteral("nasfinder: DNS-SD"))) ours << line;
    QCOMPARE(ours.size(), 2);
    QVERIFY2(ours[0].startsWith(QStringLiteral("nasfinder: DNS-SD unavailable: ")), qPrintable(ours[0]));
    QCOMPARE(ours[1], QStringLiteral("nasfinder: DNS-SD available again"));
  }
};

int main(int argc, char** argv) {
  RunOnOwnBus(argc, argv);
  QCoreApplication app(argc, argv);
  WindowDnsSdX11Test test;
  return QTest::qExec(&test, argc, argv);
}
#include "window_dnssd_x11_test.moc"

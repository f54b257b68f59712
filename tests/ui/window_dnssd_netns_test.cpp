// The window with its DNS-SD source against a real avahi-daemon, offscreen, inside the
// private namespace: a dbus-daemon of its own as the system bus (a tmpfs on /run in the
// program's own mount namespace), avahi-daemon on mc0 started only once the window runs,
// and tests/dnssd/mdns_peer.py publishing a file server from mc1. Run as
//   ACCEPT_LOCAL=1 scripts/private-net unshare -m ui_window_dnssd_netns_test

#include <QAccessible>
#include <QListView>
#include <QTest>
#include <chrono>

#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"
#include "tests/dnssd/PrivateAvahi.h"
#include "tests/ui/StderrCapture.h"

// libdbus takes two of its own locks in one order when a connection opens and in the
// other when it closes, on the source's one thread: never a deadlock, but a cycle to
// ThreadSanitizer's lock graph. Nothing of ours is in it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer's runtime looks up
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace {

using privateavahi::Peer;
using privateavahi::PublishArgs;
using privateavahi::RemoteAddresses;

constexpr int kMinute = 60 * 1000;

// The row of `list` whose text starts with `label`, or -1.
int RowOf(CVarnelDlg& dlg, CVarnelDlg::Family family, const QString& label) {
  DeviceItemModel* items = dlg.Items(family);
  for (int row = 0; row < items->rowCount(); ++row)
    if (items->index(row).data(Qt::DisplayRole).toString().startsWith(label)) return row;
  return -1;
}

// Publishes until `done` holds: the first answers can come before the daemon listens.
template <class Pred>
bool PublishUntil(const std::string& args, Pred done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < limitMs) {
    if (Peer(args + " >/dev/null") != 0) return false;
    if (QTest::qWaitFor(done, 3000)) return true;
  }
  return false;
}

}  // namespace

class WindowDnsSdTest : public QObject {
  Q_OBJECT

  privateavahi::Daemons daemons_;

 private slots:
  void initTestCase() { QVERIFY(daemons_.Start()); }
  void cleanupTestCase() { daemons_.Stop(); }

  void WindowStartsWithoutTheDaemonSaysSoAndListsItsHostsWhenItComes() {
    StderrCapture errors;
    MainThreadPump pump;
    CVarnelDlg dlg(nullptr, nullptr, SourceChoice{false, true, false});
    QStringList opened;
    dlg.SetShareOpener([&](const QString& url) { opened << url; });
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* v4 = dlg.List(CVarnelDlg::V4);
    QListView* v6 = dlg.List(CVarnelDlg::V6);

    // No daemon: both empty lists say why, to the eye and to a screen reader.
    const QString notice = QStringLiteral("未列出 DNS-SD 主机：avahi-daemon 未运行");
    QVERIFY(QTest::qWaitFor([&] { return v4->accessibleDescription() == notice; }, kMinute));
    QCOMPARE(QAccessible::queryAccessibleInterface(v6)->text(QAccessible::Description), notice);

    daemons_.StartAvahi();
    QVERIFY(QTest::qWaitFor([&] { return v4->accessibleDescription().isEmpty(); }, kMinute));
    QVERIFY(v6->accessibleDescription().isEmpty());

    RemoteAddresses at("198.18.0.9", "fe80::9");
    const std::string args = PublishArgs("nasw", "NASW", at);
    const QString label = QStringLiteral("NASW");
    QVERIFY(PublishUntil(
        args,
        [&] {
          // Complete in both families: the model's facts arrive with each family's last
          // lookup, and the two families' lookups finish in either order.
          for (const auto family : {CVarnelDlg::V4, CVarnelDlg::V6}) {
            const int row = RowOf(dlg, family, label);
            if (row < 0 || dlg.Model(family).SourceHostOf(dlg.Model(family).GetDeviceSection(row))->model != "RackMac")
              return false;
          }
          return true;
        },
        2 * kMinute));

    struct Expected {
      CVarnelDlg::Family family;
      QString address;
      QString url;
    };
    for (const Expected& e :
         {Expected{CVarnelDlg::V4, QStringLiteral("198.18.0.9"), QStringLiteral("smb://198.18.0.9/")},
          Expected{CVarnelDlg::V6, QStringLiteral("fe80::9%mc0"), QStringLiteral("smb://[fe80::9%25mc0]/")}}) {
      const int row = RowOf(dlg, e.family, label);
      QListView* list = dlg.List(e.family);
      const QModelIndex index = dlg.Items(e.family)->index(row);
      QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("NASW · DNS-SD"));
      QCOMPARE(QAccessible::queryAccessibleInterface(list)->child(row)->text(QAccessible::Description),
               QStringLiteral("通过 DNS-SD 发现"));
      // Its details: the source's facts, the address in its family. The click selects the
      // row; a row the list selected itself when it came shows its details only at the
      // host's next update, not at its liveness refreshes, so ask as a selection does.
      const QPoint point = list->visualRect(index).center();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
      dlg.Model(e.family).ShowDeviceDetails();
      const QString details = dlg.Info(e.family)->toPlainText();
      for (const QString& line :
           {QStringLiteral("[dns-sd]"), QStringLiteral("service=_smb._tcp 445"), QStringLiteral("model=RackMac"),
            QStringLiteral("address=") + e.address, QStringLiteral("open=") + e.url})
        QVERIFY2(details.contains(line), qPrintable(line + QStringLiteral(" in:\n") + details));
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
      QCOMPARE(opened.value(opened.size() - 1), e.url);
    }
    QCOMPARE(opened.size(), 2);

    // Goodbye: the host leaves both lists at the next sweeps.
    QCOMPARE(Peer(args + " --goodbye >/dev/null"), 0);
    QVERIFY(QTest::qWaitFor(
        [&] { return RowOf(dlg, CVarnelDlg::V4, label) < 0 && RowOf(dlg, CVarnelDlg::V6, label) < 0; }, kMinute));

    QStringList ours;
    for (const QString& line : errors.Lines())
      if (line.startsWith(QStringLiteral("nasfinder: DNS-SD"))) ours << line;
    QCOMPARE(ours.size(), 2);
    QVERIFY2(ours[0].startsWith(QStringLiteral("nasfinder: DNS-SD unavailable: ")) && ours[0].contains("avahi-daemon"),
             qPrintable(ours[0]));
    QCOMPARE(ours[1], QStringLiteral("nasfinder: DNS-SD available again"));
  }
};

QTEST_MAIN(WindowDnsSdTest)
#include "window_dnssd_netns_test.moc"

// The window with its WS-Discovery source against a real wsdd, offscreen, inside the
// private namespace: wsdd announces a computer on mc0 (heard through the pair on mc1) and
// TCP listeners on port 445 stand in for Samba. Run as
//   ACCEPT_LOCAL=1 scripts/private-net ui_window_wsd_netns_test

#include <QAccessible>
#include <QListView>
#include <QTest>
#include <string>

#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"
#include "tests/ui/StderrCapture.h"
#include "tests/wsd/WsdPeers.h"

namespace {

constexpr int kMinute = 60 * 1000;
constexpr const char* kUuid = "33333333-2222-3333-4444-555555555555";

// The row of `family` whose text starts with `label`, or -1.
int RowOf(CVarnelDlg& dlg, CVarnelDlg::Family family, const QString& label) {
  DeviceItemModel* items = dlg.Items(family);
  for (int row = 0; row < items->rowCount(); ++row)
    if (items->index(row).data(Qt::DisplayRole).toString().startsWith(label)) return row;
  return -1;
}

}  // namespace

class WindowWsdTest : public QObject {
  Q_OBJECT

 private slots:
  void AComputerIsListedUnderItsNameOpensByAddressAndLeavesWithItsBye() {
    wsdpeers::Smb smb;
    QVERIFY(smb.v4.ok && smb.v6.ok);
    StderrCapture errors;
    MainThreadPump pump;
    CVarnelDlg dlg(nullptr, nullptr, SourceChoice{false, false, true});
    QStringList opened;
    dlg.SetShareOpener([&](const QString& url) { opened << url; });
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));

    wsdpeers::Wsdd wsdd(kUuid, "NASWSD");
    QVERIFY(wsdd.pid > 0);
    const QString label = QStringLiteral("NASWSD");
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return RowOf(dlg, CVarnelDlg::V4, label) >= 0 && RowOf(dlg, CVarnelDlg::V6, label) >= 0; }, kMinute),
        "the computer is not listed under its name in both lists");

    for (const auto family : {CVarnelDlg::V4, CVarnelDlg::V6}) {
      const int row = RowOf(dlg, family, label);
      QListView* list = dlg.List(family);
      const QModelIndex index = dlg.Items(family)->index(row);
      QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("NASWSD · WSD"));
      // What a screen reader hears: the computer's name with its mark, and where it came from.
      QAccessibleInterface* item = QAccessible::queryAccessibleInterface(list)->child(row);
      QCOMPARE(item->text(QAccessible::Name), QStringLiteral("NASWSD · WSD"));
      QCOMPARE(item->text(QAccessible::Description), QStringLiteral("通过 WS-Discovery 发现"));

      // Where the source heard it: 198.18.0.1, or wsdd's link-local address with its zone.
      const sources::SourceHost* host = dlg.Model(family).SourceHostOf(dlg.Model(family).GetDeviceSection(row));
      QVERIFY(host != nullptr);
      QCOMPARE(host->addresses.size(), size_t{1});
      const std::string address = host->addresses[0];
      std::string url;
      if (family == CVarnelDlg::V4) {
        QCOMPARE(QString::fromStdString(address), QStringLiteral("198.18.0.1"));
        url = "smb://198.18.0.1/";
      } else {
        const size_t zone = address.find('%');
        QVERIFY2(address.starts_with("fe80::") && zone != std::string::npos, address.c_str());
        url = "smb://[" + address.substr(0, zone) + "%25" + address.substr(zone + 1) + "]/";
      }

      // Its details: the [ws-discovery] block. The click selects the row; ask as a
      // selection does, since a row the list selected itself shows its details only at
      // the host's next update.
      const QPoint point = list->visualRect(index).center();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
      dlg.Model(family).ShowDeviceDetails();
      const QString details = dlg.Info(family)->toPlainText();
      for (const QString& line :
           {QStringLiteral("[ws-discovery]"), QStringLiteral("source=ws-discovery"),
            QStringLiteral("service=_smb._tcp 445"), QStringLiteral("computer=NASWSD"),
            QStringLiteral("workgroup=TESTGRP"), QStringLiteral("address=") + QString::fromStdString(address),
            QStringLiteral("open=") + QString::fromStdString(url)})
        QVERIFY2(details.contains(line), qPrintable(line + QStringLiteral(" in:\n") + details));

      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
      QCOMPARE(opened.value(opened.size() - 1), QString::fromStdString(url));
    }
    QCOMPARE(opened.size(), 2);

    // wsdd's SIGTERM sends its Bye: the computer leaves both lists.
    wsdd.Term();
    QVERIFY(QTest::qWaitFor(
        [&] { return RowOf(dlg, CVarnelDlg::V4, label) < 0 && RowOf(dlg, CVarnelDlg::V6, label) < 0; }, kMinute));

    // The source could listen: nothing to say on standard error.
    for (const QString& line : errors.Lines())
      QVERIFY2(!line.startsWith(QStringLiteral("nasfinder: WS-Discovery")), qPrintable(line));
  }
};

QTEST_MAIN(WindowWsdTest)
#include "window_wsd_netns_test.moc"

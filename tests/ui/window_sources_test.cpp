// The window's DNS-SD and WS-Discovery rows on the offscreen platform: the marks and what
// a screen reader hears of them, the menu and the open action of a host's own row beside
// an announcing device's, and the empty lists' notice while avahi-daemon cannot be
// reached. Hosts are fed straight into the device lists; the sources have tests of their own.

#include <cctype>

#include <QAccessible>
#include <QClipboard>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTranslator>

#include "app/ui/CVarnelDlg.h"
#include "app/ui/WindowLanguage.h"
#include "tests/ui/StderrCapture.h"

namespace {

using sources::HostFamily;
using sources::ServiceKind;
using sources::SourceHost;

// Every dialog's clock and every host's receivedMs use this same value, so no row ages during a
// test.
constexpr int64_t kNow = 1700000000123;

std::u16string Record(const std::u16string& key, int64_t time, const std::u16string& id) {
  return u"[" + key + u"]\r\nRecvSockType=Ipv4\r\nRecvTime=" + QString::number(time).toStdU16String() + u"\r\nid=" + id;
}

// Every host from this helper shares the key dns-sd:nasa.local, which is the key OnSourceGone uses
// to take it away again.
SourceHost Host(HostFamily family, const std::string& address, const std::string& url, ServiceKind kind) {
  SourceHost h;
  h.key = "dns-sd:nasa.local";
  h.family = family;
  h.label = "NASA";
  h.hostName = "nasa.local";
  h.services = {{kind, 445}};
  h.addresses = {address};
  // As the receivers write the address: upper-case hex and the interface's number (mc0: 3).
  std::string sender = address;
  for (char& c : sender) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Worked example: fe80::1%mc0 becomes FE80::1%3. The row's UNC copy entry is built from this
  // form: colons become dashes and % becomes s, giving \\FE80--1s3.ipv6-literal.net.
  if (const size_t zone = sender.find('%'); zone != std::string::npos) sender = sender.substr(0, zone) + "%3";
  h.senderAddresses = {sender};
  h.openUrl = url;
  h.receivedMs = kNow;
  return h;
}

// A computer found by WS-Discovery, named once its metadata came.
SourceHost WsdHost(const std::string& address, const std::string& name) {
  SourceHost h;
  h.source = sources::SourceKind::kWsDiscovery;
  // The key is derived from the address, so two WSD hosts at different addresses are two separate
  // sources.
  h.key = "ws-discovery:urn:uuid:" + address;
  h.family = HostFamily::kV4;
  h.label = name;
  h.hostName = name;
  h.workgroup = "Workgroup:TESTGRP";
  h.services = {{ServiceKind::kSmb, 445}};
  h.addresses = {address};
  h.senderAddresses = {address};
  h.openUrl = "smb://" + address + "/";
  h.receivedMs = kNow;
  return h;
}

QStringList MenuTexts(CVarnelDlg& dlg, CVarnelDlg::Family family, int row) {
  QStringList texts;
  QMenu* menu = dlg.ShowDeviceMenu(family, row, QPoint(0, 0));
  // An empty result makes the caller's QCOMPARE against the expected entries fail, where a null
  // menu would otherwise crash.
  if (menu == nullptr) return texts;
  for (QAction* a : menu->actions()) texts << a->text();
  menu->close();
  return texts;
}

// Runs the menu entry `entry` of `row`.
void Choose(CVarnelDlg& dlg, CVarnelDlg::Family family, int row, int entry) {
  QMenu* menu = dlg.ShowDeviceMenu(family, row, QPoint(0, 0));
  // A failed QVERIFY returns only from this helper. The calling test goes on, but the failure is
  // still recorded.
  QVERIFY(menu != nullptr);
  menu->actions().at(entry)->trigger();
  menu->close();
}

// Whether any pixel of the empty list's viewport differs from its background.
bool ViewportHasInk(QListView* list) {
  // Renders the viewport and takes its top-left pixel as the background, so any drawn notice text
  // shows up as a differing pixel.
  const QImage image = list->viewport()->grab().toImage();
  const QRgb background = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) return true;
  return false;
}

}  // namespace

class WindowSourcesTest : public QObject {
  Q_OBJECT

  QTranslator english_;

 private slots:
  void cleanup() { QCoreApplication::removeTranslator(&english_); }

  void HostRowIsMarkedForEyesAndScreenReaders_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("description");
    QTest::newRow("Chinese") << "zh_CN" << QStringLiteral("NASA · DNS-SD") << QStringLiteral("通过 DNS-SD 发现");
    QTest::newRow("English") << "C" << QStringLiteral("NASA · DNS-SD") << QStringLiteral("Found by DNS-SD");
  }
  void HostRowIsMarkedForEyesAndScreenReaders() {
    QFETCH(QString, locale);
    QFETCH(QString, label);
    QFETCH(QString, description);
    // The translator is installed only when it loads, so the zh_CN row keeps the built-in Chinese
    // texts.
    if (LoadWindowTranslation(english_, QLocale(locale))) QCoreApplication::installTranslator(&english_);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([] { return kNow; });
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", kNow, u"A"));
    // Fed after the device, so the device is row 0 and the host is row 1.
    dlg.Model(CVarnelDlg::V4).OnSourceHost(Host(HostFamily::kV4, "192.0.2.7", "smb://192.0.2.7/", ServiceKind::kSmb));
    DeviceItemModel* items = dlg.Items(CVarnelDlg::V4);
    QCOMPARE(items->rowCount(), 2);
    // The label is the host's label with " · DNS-SD" appended; this mark is the same in both
    // languages.
    QCOMPARE(items->index(1).data(Qt::DisplayRole).toString(), label);
    // An announcing device carries no mark and no description.
    QCOMPARE(items->index(0).data(Qt::DisplayRole).toString(), QStringLiteral("A"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(dlg.List(CVarnelDlg::V4));
    QVERIFY(list != nullptr);
    // Read through the accessibility interface, which is what a screen reader gets, rather than
    // through the model.
    QCOMPARE(list->child(1)->text(QAccessible::Description), description);
    QCOMPARE(list->child(0)->text(QAccessible::Description), QString());
  }

  void WsdRowsAreMarkedAndAJointRowCarriesBothMarks_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("wsdDescription");
    QTest::addColumn<QString>("jointDescription");
    QTest::addColumn<QStringList>("wsdMenu");
    QTest::newRow("Chinese") << "zh_CN" << QStringLiteral("通过 WS-Discovery 发现")
                             << QStringLiteral("通过 DNS-SD 发现; 通过 WS-Discovery 发现")
                             << QStringList{QStringLiteral("打开"), QStringLiteral("复制 smb://192.0.2.9/"),
                                            QStringLiteral("复制 \\\\192.0.2.9")};
    QTest::newRow("English") << "C" << QStringLiteral("Found by WS-Discovery")
                             << QStringLiteral("Found by DNS-SD; Found by WS-Discovery")
                             << QStringList{QStringLiteral("Open"), QStringLiteral("Copy smb://192.0.2.9/"),
                                            QStringLiteral("Copy \\\\192.0.2.9")};
  }
  void WsdRowsAreMarkedAndAJointRowCarriesBothMarks() {
    QFETCH(QString, locale);
    QFETCH(QString, wsdDescription);
    QFETCH(QString, jointDescription);
    QFETCH(QStringList, wsdMenu);
    if (LoadWindowTranslation(english_, QLocale(locale))) QCoreApplication::installTranslator(&english_);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([] { return kNow; });
    CDeviceListModel& model = dlg.Model(CVarnelDlg::V4);
    // A computer of its own, and one that DNS-SD finds at the same address.
    model.OnSourceHost(WsdHost("192.0.2.9", "WINBOX"));
    model.OnSourceHost(Host(HostFamily::kV4, "192.0.2.7", "smb://192.0.2.7/", ServiceKind::kSmb));
    model.OnSourceHost(WsdHost("192.0.2.7", "NASA-WIN"));
    DeviceItemModel* items = dlg.Items(CVarnelDlg::V4);
    QCOMPARE(items->rowCount(), 2);
    QCOMPARE(items->index(0).data(Qt::DisplayRole).toString(), QStringLiteral("WINBOX · WSD"));
    // The DNS-SD instance name labels the shared row; the marks follow in source order.
    QCOMPARE(items->index(1).data(Qt::DisplayRole).toString(), QStringLiteral("NASA · DNS-SD · WSD"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(dlg.List(CVarnelDlg::V4));
    QVERIFY(list != nullptr);
    QCOMPARE(list->child(0)->text(QAccessible::Description), wsdDescription);
    QCOMPARE(list->child(1)->text(QAccessible::Description), jointDescription);
    // A computer's own row opens and copies by address, as a DNS-SD host's does.
    QCOMPARE(MenuTexts(dlg, CVarnelDlg::V4, 0), wsdMenu);
    // The DNS-SD host leaving takes its mark; the row stays the computer's.
    model.OnSourceGone("dns-sd:nasa.local");
    QCOMPARE(items->rowCount(), 2);
    QCOMPARE(items->index(1).data(Qt::DisplayRole).toString(), QStringLiteral("NASA-WIN · WSD"));
    QCOMPARE(list->child(1)->text(QAccessible::Description), wsdDescription);
  }

  void MenuNamesWhatAHostsRowCopiesAnAnnouncingDeviceKeepsItsTexts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("hostEntries");
    QTest::addColumn<QStringList>("deviceEntries");
    const QStringList zhDevice{QStringLiteral("打开"), QStringLiteral("复制 smb:// 地址"),
                               QStringLiteral("复制 \\\\host\\data 路径")};
    const QStringList enDevice{QStringLiteral("Open"), QStringLiteral("Copy smb:// address"),
                               QStringLiteral("Copy \\\\host\\data")};
    // Carried as int because the data column is declared as int; it is cast back to ServiceKind
    // when the host is built.
    const int smb = static_cast<int>(ServiceKind::kSmb);
    QTest::newRow("SMB, Chinese") << "zh_CN" << int(CVarnelDlg::V4) << "192.0.2.7"
                                  << "smb://192.0.2.7/" << smb
                                  << QStringList{QStringLiteral("打开"), QStringLiteral("复制 smb://192.0.2.7/"),
                                                 QStringLiteral("复制 \\\\192.0.2.7")}
                                  << zhDevice;
    QTest::newRow("SMB, English") << "C" << int(CVarnelDlg::V4) << "192.0.2.7"
                                  << "smb://192.0.2.7/" << smb
                                  << QStringList{QStringLiteral("Open"), QStringLiteral("Copy smb://192.0.2.7/"),
                                                 QStringLiteral("Copy \\\\192.0.2.7")}
                                  << enDevice;
    // The zone in the URL is percent-encoded (%25mc0), while the UNC entry uses the receivers'
    // sender form with interface number 3.
    QTest::newRow("SMB over IPv6 with a zone")
        << "C" << int(CVarnelDlg::V6) << "fe80::1%mc0"
        << "smb://[fe80::1%25mc0]/" << smb
        << QStringList{QStringLiteral("Open"), QStringLiteral("Copy smb://[fe80::1%25mc0]/"),
                       QStringLiteral("Copy \\\\FE80--1s3.ipv6-literal.net")}
        << enDevice;
    // With no SMB service, the host's menu has no UNC entry; the announcing device's menu is
    // unchanged.
    QTest::newRow("AFP only: the URL entry alone")
        << "zh_CN" << int(CVarnelDlg::V4) << "192.0.2.8"
        << "afp://192.0.2.8/" << static_cast<int>(ServiceKind::kAfp)
        << QStringList{QStringLiteral("打开"), QStringLiteral("复制 afp://192.0.2.8/")} << zhDevice;
  }
  void MenuNamesWhatAHostsRowCopiesAnAnnouncingDeviceKeepsItsTexts() {
    QFETCH(QString, locale);
    QFETCH(int, family);
    QFETCH(QString, address);
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QStringList, hostEntries);
    QFETCH(QStringList, deviceEntries);
    if (LoadWindowTranslation(english_, QLocale(locale))) QCoreApplication::installTranslator(&english_);
    const auto f = static_cast<CVarnelDlg::Family>(family);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([] { return kNow; });
    QStringList opened;
    dlg.SetShareOpener([&](const QString& u) { opened << u; });
    const std::u16string deviceKey = f == CVarnelDlg::V4 ? u"192.168.1.20:50000" : u"[FE80::9%7]:50000";
    dlg.Model(f).OnRecvDevMsg(Record(deviceKey, kNow, u"A"));
    dlg.Model(f).OnSourceHost(Host(f == CVarnelDlg::V4 ? HostFamily::kV4 : HostFamily::kV6, address.toStdString(),
                                   url.toStdString(), static_cast<ServiceKind>(kind)));
    QCOMPARE(MenuTexts(dlg, f, 1), hostEntries);
    QCOMPARE(MenuTexts(dlg, f, 0), deviceEntries);
    // Each copy entry copies what it names; "open" gives the opener the URL.
    for (int entry = 1; entry < hostEntries.size(); ++entry) {
      Choose(dlg, f, 1, entry);
      QVERIFY(hostEntries[entry].endsWith(QGuiApplication::clipboard()->text()));
    }
    // Host first, then device, so the opener's calls must arrive in exactly that order.
    Choose(dlg, f, 1, 0);
    Choose(dlg, f, 0, 0);
    const QString deviceUrl =
        f == CVarnelDlg::V4 ? QStringLiteral("smb://192.168.1.20/data") : QStringLiteral("smb://[FE80::9%257]/data");
    QCOMPARE(opened, (QStringList{url, deviceUrl}));
  }

  void DoubleClickOnAHostsRowOpensItsAddress() {
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([] { return kNow; });
    QStringList opened;
    dlg.SetShareOpener([&](const QString& u) { opened << u; });
    dlg.Model(CVarnelDlg::V4).OnSourceHost(Host(HostFamily::kV4, "192.0.2.7", "smb://192.0.2.7/", ServiceKind::kSmb));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* list = dlg.List(CVarnelDlg::V4);
    // The center of row 0, the host's only row, in viewport coordinates, as the mouse events below
    // expect.
    const QPoint at = list->visualRect(dlg.Items(CVarnelDlg::V4)->index(0)).center();
    // A single click before the double-click, as a user's double-click on an unselected row would
    // produce.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(opened, QStringList{QStringLiteral("smb://192.0.2.7/")});
    // A host the source says left is offline at once: nothing more opens.
    dlg.Model(CVarnelDlg::V4).OnSourceGone("dns-sd:nasa.local");
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    // The row stays listed but is offline, and a double-click on an offline row must not reach the
    // opener.
    QCOMPARE(opened.size(), 1);
  }

  void EmptyListsSayDnsSdIsMissingOnceWhileTheDaemonIsAway() {
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([] { return kNow; });
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* v4 = dlg.List(CVarnelDlg::V4);
    QListView* v6 = dlg.List(CVarnelDlg::V6);
    // Before any availability report the empty list draws nothing.
    QVERIFY(!ViewportHasInk(v4));
    const QString notice = QStringLiteral("未列出 DNS-SD 主机：avahi-daemon 未运行");
    StderrCapture err;
    // Available at start is the ordinary case: nothing to say.
    dlg.OnDnsSdAvailability(true, {});
    QCOMPARE(v4->accessibleDescription(), QString());
    // The source says so once per change; the window too, even if told twice.
    dlg.OnDnsSdAvailability(false, "DNS-SD: cannot reach avahi-daemon (Daemon not running)");
    dlg.OnDnsSdAvailability(false, "DNS-SD: cannot reach avahi-daemon (Daemon not running)");
    QCOMPARE(QAccessible::queryAccessibleInterface(v4)->text(QAccessible::Description), notice);
    QCOMPARE(v6->accessibleDescription(), notice);
    // The notice is also painted into the empty viewport, not only told to screen readers.
    QVERIFY(ViewportHasInk(v4));
    // A list with a row shows the row, not the notice; the empty one keeps it.
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", kNow, u"A"));
    QCOMPARE(v4->accessibleDescription(), QString());
    QCOMPARE(v6->accessibleDescription(), notice);
    // Emptying the list again brings the notice back, since the daemon is still reported away.
    dlg.Model(CVarnelDlg::V4).Clear();
    QCOMPARE(v4->accessibleDescription(), notice);
    dlg.OnDnsSdAvailability(true, {});
    // Repeated on purpose: only one "available again" line may appear.
    dlg.OnDnsSdAvailability(true, {});
    QCOMPARE(v4->accessibleDescription(), QString());
    QCOMPARE(v6->accessibleDescription(), QString());
    QVERIFY(!ViewportHasInk(v4));
    // The "DNS-SD: " prefix of the reason is dropped after "unavailable: ", and the duplicate
    // reports add no lines.
    QCOMPARE(err.Text(),
             QStringLiteral("nasfinder: DNS-SD unavailable: cannot reach avahi-daemon (Daemon not running)\n"
                            "nasfinder: DNS-SD available again\n"));
  }

  void WsdUnavailableIsOneLineOnStderrAndNoNotice() {
    CVarnelDlg dlg(nullptr, nullptr);
    StderrCapture err;
    dlg.OnWsdAvailability(true, {});
    dlg.OnWsdAvailability(false, "WS-Discovery: cannot listen on UDP port 3702 (98)");
    // The duplicate failure adds no second line to standard error.
    dlg.OnWsdAvailability(false, "WS-Discovery: cannot listen on UDP port 3702 (98)");
    // The empty lists speak of DNS-SD only.
    QCOMPARE(dlg.List(CVarnelDlg::V4)->accessibleDescription(), QString());
    // WS-Discovery outages set no empty-list notice at all.
    QCOMPARE(dlg.EmptyListNotice(), QString());
    dlg.OnWsdAvailability(true, {});
    QCOMPARE(err.Text(), QStringLiteral("nasfinder: WS-Discovery unavailable: cannot listen on UDP port 3702 (98)\n"
                                        "nasfinder: WS-Discovery available again\n"));
  }
};

QTEST_MAIN(WindowSourcesTest)
#include "window_sources_test.moc"

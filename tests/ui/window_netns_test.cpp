// The whole receiving road inside a private network namespace: real multicast
// announcements, the receivers' run-loop threads, the center, the bindings and the main
// thread's queue pumped by Qt, up to the window's lists.

#include <QListView>
#include <QTest>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"
#include "net/TQCommonSocket.h"

namespace {

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// Records every record text the window receives, then lets the window handle it.
class RecordingDlg : public CVarnelDlg {
 public:
  using CVarnelDlg::CVarnelDlg;
  bool OnRecvDevMsg(Family family, TQNotification* n) override {
    texts[family].push_back(Q(NetFinder::RecordTextOfNotification(n)));
    return CVarnelDlg::OnRecvDevMsg(family, n);
  }
  QStringList texts[2];
};

// A device: a datagram socket bound to a fixed source port.
class Device {
 public:
  Device(bool v6, std::u16string_view bindText) {
    socket_.SetType(platform::kSockDgram);
    if (v6) socket_.SetFamily(platform::kAfInet6);
    ok_ = socket_.CreateSocket() && socket_.Bind(bindText);
    to_ = v6 ? u"[ff12::2115]:30001" : u"239.255.0.1:30001";
  }
  ~Device() { socket_.CloseSocket(); }
  bool Announce(const std::string& bytes) {
    return ok_ && socket_.SendTo(bytes.data(), static_cast<int32_t>(bytes.size()), to_, 0) ==
                      static_cast<int32_t>(bytes.size());
  }

 private:
  TQCommonSocket socket_;
  std::u16string to_;
  bool ok_ = false;
};

constexpr char kAnnouncement[] = "NAS-01\nfe80::211:32ff:fe01:203\n192.168.1.20\nprinter\n";
constexpr int64_t kTime = 1700000000123;

}  // namespace

class WindowNetnsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(qgetenv("PRIVATE_NET") == "1", "runs only inside scripts/private-net"); }

  void AnnouncementsOfBothFamiliesReachTheirLists() {
    AppFoundation foundation;
    AppBindings bindings;
    NetFinder finder(&bindings.sendV4, &bindings.sendV6);
    finder.SetClock([] { return kTime; });
    QVERIFY(finder.StartRecvV4());
    QVERIFY(finder.StartRecvV6());
    MainThreadPump pump;
    RecordingDlg dlg(&bindings.recvV4, &bindings.recvV6);
    dlg.show();

    Device v4(false, u"198.18.0.1:40000");
    QVERIFY(v4.Announce(kAnnouncement));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.Items(CVarnelDlg::V4)->rowCount(), 1, 5000);
    QCOMPARE(dlg.texts[CVarnelDlg::V4].first(),
             QStringLiteral("[198.18.0.1:40000]\r\nRecvSockType=Ipv4\r\nRecvTime=1700000000123\r\n"
                            "id=NAS-01\r\nipv6[0]=fe80::211:32ff:fe01:203\r\nipv4[0]=192.168.1.20\r\nprinter"));
    QCOMPARE(dlg.Items(CVarnelDlg::V4)->index(0).data().toString(), QStringLiteral("NAS-01"));

    Device v6(true, u"[::]:40001");
    QVERIFY(v6.Announce(kAnnouncement));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.Items(CVarnelDlg::V6)->rowCount(), 1, 5000);
    const QString text = dlg.texts[CVarnelDlg::V6].first();
    const QString header = text.section(QStringLiteral("\r\n"), 0, 0);
    QVERIFY2(header.startsWith(QStringLiteral("[[")) && header.endsWith(QStringLiteral("]:40001]")),
             qPrintable(header));
    QVERIFY(text.contains(QStringLiteral("\r\nRecvSockType=Ipv6\r\n")));
    QVERIFY(dlg.Info(CVarnelDlg::V6)->toPlainText().isEmpty() ||
            dlg.Info(CVarnelDlg::V6)->toPlainText().contains(QStringLiteral("RecvSockType=Ipv6")));

    // Each family's socket saw only its own announcement.
    QTest::qWait(200);
    QCOMPARE(dlg.texts[CVarnelDlg::V4].size(), 1);
    QCOMPARE(dlg.texts[CVarnelDlg::V6].size(), 1);

    // A second announcement fills the details of the device the list selected.
    QVERIFY(v4.Announce(kAnnouncement));
    QTRY_VERIFY_WITH_TIMEOUT(
        dlg.Info(CVarnelDlg::V4)->toPlainText().contains(QStringLiteral("smbv4[0]=\\\\192.168.1.20\\data")), 5000);
    dlg.close();
    finder.CloseAll();
  }

  void RecordLongerThanThePayloadBufferArrivesWhole() {
    AppFoundation foundation;
    AppBindings bindings;
    NetFinder finder(&bindings.sendV4, &bindings.sendV6);
    QVERIFY(finder.StartRecvV4());
    MainThreadPump pump;
    RecordingDlg dlg(&bindings.recvV4, &bindings.recvV6);
    // 1,500 bytes of ASCII: fits a datagram buffer, but its record text needs more than
    // 2,048 bytes of UTF-16.
    const std::string id(1500, 'x');
    Device v4(false, u"198.18.0.1:40002");
    QVERIFY(v4.Announce(id));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.texts[CVarnelDlg::V4].size(), 1, 5000);
    QVERIFY(dlg.texts[CVarnelDlg::V4].first().endsWith(QStringLiteral("\r\nid=") + QString::fromStdString(id)));
    QCOMPARE(dlg.Items(CVarnelDlg::V4)->index(0).data().toString(), QString::fromStdString(id));
    finder.CloseAll();
  }
};

QTEST_MAIN(WindowNetnsTest)
#include "window_netns_test.moc"

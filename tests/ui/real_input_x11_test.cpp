// The window as a user drives it: the real program on an X server of its own, real
// pointer and key input, real announcements inside the private network namespace, and
// the desktop's opener replaced by a recorder. What the window shows is read back
// through its accessibility tree, as a screen reader reads it, never from pixels.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "app/ui/DialogTemplate.h"
#include "tests/ui/realinput/RealWindow.h"

using namespace realinput;

namespace {

const QString kChinese = QStringLiteral("zh_CN.UTF-8");
const QString kEnglish = QStringLiteral("C.UTF-8");

struct Family {
  bool v6;
  int list, pane, offlineBox, autoBox;
};
constexpr Family kV4{false, IDC_LIST_V4, IDC_INFO_V4, IDC_OFFLINE_V4, IDC_AUTO_V4};
constexpr Family kV6{true, IDC_LIST_V6, IDC_INFO_V6, IDC_OFFLINE_V6, IDC_AUTO_V6};

std::u16string BindText(const Family& f, int port) {
  const QString text = f.v6 ? QStringLiteral("[::]:%1").arg(port) : QStringLiteral("198.18.0.1:%1").arg(port);
  return text.toStdU16String();
}

QString Marker(const QString& language) {
  return language == kChinese ? QStringLiteral("[离线]") : QStringLiteral("[offline]");
}

// The share URL of a device that sends from the namespace's own addresses, as a pattern.
// IPv6 devices send from the link-local address of one end of the namespace's veth
// pair, the kernel chooses which; the zone is that end's index, "%" written "%25".
QRegularExpression UrlOf(const Family& f) {
  if (!f.v6) return QRegularExpression(QStringLiteral("^smb://198\\.18\\.0\\.1/data$"));
  QStringList hosts;
  for (const QString& end : {QStringLiteral("mc0"), QStringLiteral("mc1")}) {
    hosts << QRegularExpression::escape(LinkLocalAddress(end).toUpper()) + QStringLiteral("%25") +
                 QString::number(InterfaceIndex(end));
  }
  return QRegularExpression(QStringLiteral("^smb://\\[(%1)\\]/data$").arg(hosts.join(u'|')));
}

// The calls of the stand-in opener match the URL patterns, one argument each.
bool CallsMatch(const QStringList& calls, const QList<QRegularExpression>& urls) {
  if (calls.size() != urls.size()) return false;
  for (qsizetype i = 0; i < calls.size(); ++i) {
    if (!calls[i].startsWith(QStringLiteral("1 ")) || !urls[i].match(calls[i].mid(2)).hasMatch()) return false;
  }
  return true;
}

// The sequence number in a pane or details text ("seq=N"), -1 without one.
int SequenceIn(const QString& text) {
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("seq=(\\d+)")).match(text);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

Announcer::Text Counting(const std::string& id) {
  return [id](int n) { return id + "\n198.18.0.1\nseq=" + std::to_string(n); };
}

}  // namespace

class RealInputTest : public QObject {
  Q_OBJECT

  XSession x_;
  std::unique_ptr<Tool> tool_;
  std::vector<std::unique_ptr<Announcer>> devices_;
  std::unique_ptr<QProcess> service_;  // nasfinder-announce, when a case runs it

  // Starts the window in `language`; every case starts its own.
  bool StartTool(const QString& language) {
    tool_ = std::make_unique<Tool>(x_, QStringLiteral(NASFINDER_PROGRAM), language);
    QString error;
    if (!tool_->Start(&error)) {
      qWarning("%s", qPrintable(error));
      return false;
    }
    return true;
  }

  Announcer& Device(const Family& f, int port, Announcer::Text text) {
    devices_.push_back(std::make_unique<Announcer>(f.v6, BindText(f, port), std::move(text)));
    return *devices_.back();
  }

  // Waits for `label` in list `listId`; its row, or -1.
  int RowOf(int listId, const QString& label) {
    int row = -1;
    WaitUntil([&] { return (row = static_cast<int>(tool_->Labels(listId).indexOf(label))) >= 0; });
    return row;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(qgetenv("PRIVATE_NET") == "1", "runs only inside scripts/private-net");
    QString error;
    QVERIFY2(x_.Start(&error), qPrintable(error));
  }

  void cleanup() {
    devices_.clear();
    if (service_ != nullptr && service_->state() != QProcess::NotRunning) {
      service_->kill();
      service_->waitForFinished(5000);
    }
    service_.reset();
    if (tool_ == nullptr) return;
    const QString report = tool_->Stop();
    tool_.reset();
    QVERIFY2(report.isEmpty(), qPrintable(report));
  }

  void DoubleClickOpensTheShareOfAnOnlineDeviceOnly() {
    QVERIFY(StartTool(kChinese));
    // A silent device stays listed only while "显示离线" is ticked.
    QVERIFY(tool_->Click(tool_->CenterOf(IDC_OFFLINE_V4)));
    QVERIFY(WaitUntil([&] { return tool_->Checked(IDC_OFFLINE_V4); }));
    QVERIFY(Device(kV4, 40101, Announcer::Lines("NAS-Silent\n198.18.0.1")).Once());
    Device(kV4, 40102, Announcer::Lines("NAS-V4\n198.18.0.1")).Every(250);
    Device(kV6, 40103, Announcer::Lines("NAS-V6\nfe80::1")).Every(250);

    const int silent = RowOf(IDC_LIST_V4, QStringLiteral("NAS-Silent[离线]"));
    QVERIFY(silent >= 0);
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V4, silent), 1, 2));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V4) == silent; }));

    const int v4 = RowOf(IDC_LIST_V4, QStringLiteral("NAS-V4"));
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V4, v4), 1, 2));
    QVERIFY(WaitUntil([&] { return tool_->OpenerCalls().size() >= 1; }));

    const int v6 = RowOf(IDC_LIST_V6, QStringLiteral("NAS-V6"));
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V6, v6), 1, 2));
    QVERIFY(WaitUntil([&] { return tool_->OpenerCalls().size() >= 2; }));

    // One call each, in order, each with the URL as its only argument; the silent
    // device's double-click, which came first, called nothing.
    QVERIFY2(CallsMatch(tool_->OpenerCalls(), {UrlOf(kV4), UrlOf(kV6)}),
             qPrintable(tool_->OpenerCalls().join(u'|') + QStringLiteral(" against ") + UrlOf(kV6).pattern()));
  }

  void ShowOfflineKeepsASilentDeviceUntilUnticked_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("Chinese") << kChinese;
    QTest::newRow("English") << kEnglish;
  }
  void ShowOfflineKeepsASilentDeviceUntilUnticked() {
    QFETCH(QString, language);
    QVERIFY(StartTool(language));
    for (const Family& f : {kV4, kV6}) {
      QVERIFY(tool_->Click(tool_->CenterOf(f.offlineBox)));
      QVERIFY(WaitUntil([&] { return tool_->Checked(f.offlineBox); }));
      QVERIFY(Device(f, 40201, Announcer::Lines("NAS-D\n198.18.0.1")).Once());
    }
    // The sweep marks the silent devices instead of removing them.
    for (const Family& f : {kV4, kV6}) {
      QVERIFY2(
          WaitUntil([&] { return tool_->Labels(f.list) == QStringList{QStringLiteral("NAS-D") + Marker(language)}; }),
          qPrintable(tool_->Labels(f.list).join(u',')));
    }
    // Unticked, the next sweep removes them.
    for (const Family& f : {kV4, kV6}) {
      QVERIFY(tool_->Click(tool_->CenterOf(f.offlineBox)));
      QVERIFY(WaitUntil([&] { return tool_->Labels(f.list).isEmpty(); }));
      QVERIFY(!tool_->Checked(f.offlineBox));
    }
  }

  void AutoRefreshOffFreezesThePaneUntilTickedAgain() {
    QVERIFY(StartTool(kChinese));
    std::vector<Announcer*> devices;
    for (const Family& f : {kV4, kV6}) {
      devices.push_back(&Device(f, 40301, Counting("NAS-E")));
      devices.back()->Every(200);
    }
    for (const Family& f : {kV4, kV6}) {
      QVERIFY(tool_->Click(tool_->ItemCenter(f.list, RowOf(f.list, QStringLiteral("NAS-E")))));
      QVERIFY(WaitUntil([&] { return SequenceIn(tool_->PaneText(f.pane)) >= 0; }));
      QVERIFY(tool_->Click(tool_->CenterOf(f.autoBox)));
      QVERIFY(WaitUntil([&] { return !tool_->Checked(f.autoBox); }));
    }
    for (int i = 0; i < 2; ++i) {
      const Family& f = i == 0 ? kV4 : kV6;
      const QString frozen = tool_->PaneText(f.pane);
      // The device moves on by three announcements, which the window has taken in by
      // the time the pane shows them once ticked; meanwhile the pane stays.
      QVERIFY(WaitUntil([&] { return devices[i]->Sent() > SequenceIn(frozen) + 4; }));
      QThread::msleep(300);
      QCOMPARE(tool_->PaneText(f.pane), frozen);
      QVERIFY(tool_->Click(tool_->CenterOf(f.autoBox)));
      QVERIFY(WaitUntil([&] { return SequenceIn(tool_->PaneText(f.pane)) > SequenceIn(frozen) + 3; }));
    }
  }

  void DraggedSelectionSurvivesRefreshes_data() {
    QTest::addColumn<bool>("backward");
    QTest::newRow("downwards") << false;
    QTest::newRow("upwards") << true;
  }
  void DraggedSelectionSurvivesRefreshes() {
    QFETCH(bool, backward);
    QVERIFY(StartTool(kChinese));
    Device(kV4, 40401, Counting("NAS-F")).Every(150);
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V4, RowOf(IDC_LIST_V4, QStringLiteral("NAS-F")))));
    QString text;
    QVERIFY(WaitUntil([&] { return SequenceIn(text = tool_->PaneText(IDC_INFO_V4)) >= 0; }));
    // From inside "RecvSockType" to inside "ipv4[0]": every line between keeps its
    // length while "RecvTime" and "seq" change.
    const int from = static_cast<int>(text.indexOf(QStringLiteral("SockType")));
    const int to = static_cast<int>(text.indexOf(QStringLiteral("v4[0]")));
    QVERIFY(from > 0 && to > from);
    const int origin = backward ? to : from;
    const int end = backward ? from : to;

    // The points first: finding one clicks into the pane.
    QList<QPoint> points;
    for (int step = 0; step <= 3; ++step) {
      points << tool_->CharPoint(IDC_INFO_V4, origin + (end - origin) * step / 3);
      QVERIFY2(points.back().x() >= 0, qPrintable(QString::number(step)));
    }
    QVERIFY(tool_->MoveTo(points[0]));
    QVERIFY(tool_->Press());
    // The X server outlives the case: a button left down would hold for the next ones.
    const std::unique_ptr<Tool, void (*)(Tool*)> release(tool_.get(), [](Tool* t) { t->Release(); });
    // A hand moves in many steps; X merges moves the window has not read yet, so each
    // step waits until the caret has followed.
    auto caret = [&] { return tool_->Caret(IDC_INFO_V4); };
    for (int step = 1; step <= 3; ++step) {
      const int at = origin + (end - origin) * step / 3;
      QVERIFY(tool_->MoveTo(points[step]));
      QVERIFY2(WaitUntil([&] { return caret() == at; }), qPrintable(QString::number(caret())));
    }
    // While the button is down a refresh keeps the range and the caret at the moving
    // end; after the release it keeps the range with the caret at its end.
    bool held = true;
    auto selectionHolds = [&] {
      return tool_->PaneSelection(IDC_INFO_V4) == std::pair<int, int>(from, to) &&
             tool_->Caret(IDC_INFO_V4) == (held ? end : to);
    };
    auto paneState = [&] {
      const auto [start, stop] = tool_->PaneSelection(IDC_INFO_V4);
      return QStringLiteral("selection %1-%2, caret %3").arg(start).arg(stop).arg(tool_->Caret(IDC_INFO_V4));
    };
    QVERIFY2(WaitUntil(selectionHolds), qPrintable(paneState()));
    for (int phase = 0; phase < 2; ++phase) {
      for (int refresh = 0; refresh < 2; ++refresh) {
        const QString before = tool_->PaneText(IDC_INFO_V4);
        QVERIFY(WaitUntil([&] { return tool_->PaneText(IDC_INFO_V4) != before; }));
        QVERIFY2(selectionHolds(), qPrintable(paneState()));
      }
      if (phase == 0) {
        QVERIFY(tool_->Release());
        held = false;
      }
    }
  }

  void SelectionStaysOnItsDeviceWhileOthersComeChangeAndGo() {
    QVERIFY(StartTool(kChinese));
    Announcer& leaving = Device(kV4, 40501, Announcer::Lines("NAS-H\n198.18.0.1"));
    leaving.Every(250);
    QCOMPARE(RowOf(IDC_LIST_V4, QStringLiteral("NAS-H")), 0);
    Announcer& renamed = Device(kV4, 40502, Announcer::Lines("NAS-K\n198.18.0.1"));
    renamed.Every(250);
    QCOMPARE(RowOf(IDC_LIST_V4, QStringLiteral("NAS-K")), 1);
    Device(kV4, 40503, Announcer::Lines("NAS-G\n198.18.0.1")).Every(250);
    const int row = RowOf(IDC_LIST_V4, QStringLiteral("NAS-G"));
    QCOMPARE(row, 2);
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V4, row)));
    auto onG = [&] {
      const int selected = tool_->Selected(IDC_LIST_V4);
      return selected >= 0 && tool_->Labels(IDC_LIST_V4).value(selected) == QStringLiteral("NAS-G") &&
             tool_->PaneText(IDC_INFO_V4).startsWith(QStringLiteral("[198.18.0.1:40503]"));
    };
    QVERIFY(WaitUntil(onG));

    Device(kV4, 40504, Announcer::Lines("NAS-J\n198.18.0.1")).Every(250);
    QCOMPARE(RowOf(IDC_LIST_V4, QStringLiteral("NAS-J")), 3);
    QVERIFY(onG());

    // The new identifier reaches the label with the announcement after the one that brought it.
    renamed.SetText(Announcer::Lines("NAS-K2\n198.18.0.1"));
    QCOMPARE(RowOf(IDC_LIST_V4, QStringLiteral("NAS-K2")), 1);
    QVERIFY(onG());

    leaving.Stop();
    QVERIFY(WaitUntil([&] { return tool_->Labels(IDC_LIST_V4).indexOf(QStringLiteral("NAS-H")) < 0; }));
    QCOMPARE(tool_->Labels(IDC_LIST_V4), QStringList({"NAS-K2", "NAS-G", "NAS-J"}));
    QVERIFY(onG());
    QCOMPARE(tool_->Selected(IDC_LIST_V4), 1);
  }

  void EnterAndEscapeEndTheProgram_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inPane");
    QTest::newRow("Enter") << QStringLiteral("Return") << false;
    QTest::newRow("Enter in a details pane") << QStringLiteral("Return") << true;
    QTest::newRow("Escape") << QStringLiteral("Escape") << false;
  }
  void EnterAndEscapeEndTheProgram() {
    QFETCH(QString, key);
    QFETCH(bool, inPane);
    QVERIFY(StartTool(kChinese));
    if (inPane) QVERIFY(tool_->Click(tool_->CenterOf(IDC_INFO_V6)));
    int status = -1;
    bool crashed = true;
    QVERIFY(tool_->KeyThatEnds(key, kDeadlineMs, &status, &crashed));
    QVERIFY(!crashed);
    QCOMPARE(status, 0);
  }

  void DeviceMenuOpensAndCopiesTheShare_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("Chinese") << kChinese << QStringList{"打开", "复制 smb:// 地址", "复制 \\\\host\\data 路径"};
    QTest::newRow("English") << kEnglish << QStringList{"Open", "Copy smb:// address", "Copy \\\\host\\data"};
  }
  void DeviceMenuOpensAndCopiesTheShare() {
    QFETCH(QString, language);
    QFETCH(QStringList, entries);
    QVERIFY(StartTool(language));
    Device(kV4, 40601, Announcer::Lines("NAS-M\n198.18.0.1")).Every(250);
    Device(kV6, 40602, Announcer::Lines("NAS-M6\nfe80::1")).Every(250);
    auto menuTexts = [&] { return tool_->MenuEntries(); };

    // A right-click on the device.
    const QPoint item = tool_->ItemCenter(IDC_LIST_V4, RowOf(IDC_LIST_V4, QStringLiteral("NAS-M")));
    QVERIFY(tool_->Click(item, 3));
    QVERIFY(WaitUntil([&] { return menuTexts() == entries; }));
    QVERIFY(tool_->ChooseMenuEntry(1));
    const QRegularExpression urlV4 = UrlOf(kV4), urlV6 = UrlOf(kV6);
    QVERIFY(WaitUntil([&] { return urlV4.match(tool_->Clipboard()).hasMatch(); }));
    QVERIFY(tool_->Click(item, 3));
    QVERIFY(tool_->ChooseMenuEntry(2));
    QVERIFY(WaitUntil([&] { return tool_->Clipboard() == QStringLiteral("\\\\198.18.0.1\\data"); }));
    QVERIFY(tool_->Click(item, 3));
    QVERIFY(tool_->ChooseMenuEntry(0));
    QVERIFY(WaitUntil([&] { return CallsMatch(tool_->OpenerCalls(), {urlV4}); }));

    // The menu key on the selected IPv6 device.
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V6, RowOf(IDC_LIST_V6, QStringLiteral("NAS-M6")))));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V6) == 0; }));
    QVERIFY(tool_->Key(QStringLiteral("Menu")));
    QVERIFY(WaitUntil([&] { return menuTexts() == entries; }));
    QVERIFY(tool_->ChooseMenuEntry(1));
    QVERIFY(WaitUntil([&] { return urlV6.match(tool_->Clipboard()).hasMatch(); }));
  }

  void OfflineDeviceMenuOffersOnlyTheCopies() {
    QVERIFY(StartTool(kEnglish));
    QVERIFY(tool_->Click(tool_->CenterOf(IDC_OFFLINE_V4)));
    QVERIFY(WaitUntil([&] { return tool_->Checked(IDC_OFFLINE_V4); }));
    QVERIFY(Device(kV4, 40701, Announcer::Lines("NAS-Q\n198.18.0.1")).Once());
    const int row = RowOf(IDC_LIST_V4, QStringLiteral("NAS-Q[offline]"));
    QVERIFY(row >= 0);
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V4, row), 3));
    QStringList texts;
    QVERIFY(WaitUntil([&] { return !(texts = tool_->MenuEntries()).isEmpty(); }));
    QCOMPARE(texts, QStringList({"Copy smb:// address", "Copy \\\\host\\data"}));
    QVERIFY(tool_->ChooseMenuEntry(1));
    QVERIFY(WaitUntil([&] { return tool_->Clipboard() == QStringLiteral("\\\\198.18.0.1\\data"); }));
  }

  // The texts as the window shows them; that each fits its control is the language
  // test's (window_language_test), which lays the window out with the same fonts.
  void TextsInEitherLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");  // 1008, 1006, 1001 and the caption's start
    QTest::newRow("Chinese") << kChinese
                             << QStringList{"设备列表(通过Ipv4)", "显示离线", "自动刷新", "QuilloNas探测器"};
    QTest::newRow("English") << kEnglish
                             << QStringList{"Device list (via IPv4)", "Show offline", "Auto refresh",
                                            "QuilloNas Finder"};
  }
  void TextsInEitherLanguage() {
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    QVERIFY(StartTool(language));
    QCOMPARE(tool_->Name(IDC_LABEL_V4), texts[0]);
    QCOMPARE(tool_->Name(IDC_OFFLINE_V4), texts[1]);
    QCOMPARE(tool_->Name(IDC_AUTO_V4), texts[2]);
    QVERIFY(tool_->Title().startsWith(texts[3]));
    // Each control lies inside the window.
    const QRect window = tool_->Window().Extents();
    for (const ControlTemplate& c : kControls) {
      const QRect r = tool_->Control(c.id).Extents();
      QVERIFY2(!r.isEmpty() && window.contains(r), qPrintable(QString::number(c.id)));
    }
  }

  // What a screen reader says of each control: both lists named and labelled by the
  // texts above them, the panes by their own names, every control with a name, the
  // window opening in the IPv4 list.
  void ScreenReaderNamesEveryControl_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("names");  // the lists, then the panes; IPv4 first
    QTest::newRow("Chinese") << kChinese
                             << QStringList{"设备列表(通过Ipv4)", "设备列表(通过Ipv6)", "设备详情(通过Ipv4)",
                                            "设备详情(通过Ipv6)"};
    QTest::newRow("English") << kEnglish
                             << QStringList{"Device list (via IPv4)", "Device list (via IPv6)",
                                            "Device details (via IPv4)", "Device details (via IPv6)"};
  }
  void ScreenReaderNamesEveryControl() {
    QFETCH(QString, language);
    QFETCH(QStringList, names);
    QVERIFY(StartTool(language));
    const struct {
      int id;
      const char* role;
      QString name;
      QStringList labelledBy;
    } expected[] = {
        {IDC_LIST_V4, "list", names[0], {names[0]}}, {IDC_LIST_V6, "list", names[1], {names[1]}},
        {IDC_INFO_V4, "text", names[2], {}},         {IDC_INFO_V6, "text", names[3], {}},
        {IDC_LABEL_V4, "label", names[0], {}},       {IDC_LABEL_V6, "label", names[1], {}},
    };
    for (const auto& e : expected) {
      const Accessible control = tool_->Control(e.id);
      QCOMPARE(control.Role(), QString::fromLatin1(e.role));
      QCOMPARE(control.Name(), e.name);
      QCOMPARE(control.LabelledBy(), e.labelledBy);
    }
    for (const ControlTemplate& c : kControls)
      QVERIFY2(!tool_->Name(c.id).isEmpty(), qPrintable(QString::number(c.id)));
    QVERIFY(!tool_->Title().isEmpty());
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_LIST_V4); }));
  }

  // Everything the mouse does, from the keyboard alone: Tab through the controls in the
  // template's order, arrows through the devices with the details following, the device
  // menu by the Menu key and by Shift+F10, copying and opening through it, both check
  // boxes, and Escape.
  void KeyboardAloneDoesEverything() {
    QVERIFY(StartTool(kChinese));
    Device(kV4, 40801, Counting("NAS-A")).Every(200);
    Device(kV4, 40802, Counting("NAS-B")).Every(200);
    Device(kV6, 40803, Announcer::Lines("NAS-C6\nfe80::1")).Every(200);
    QVERIFY(
        WaitUntil([&] { return tool_->Labels(IDC_LIST_V4).size() == 2 && tool_->Labels(IDC_LIST_V6).size() == 1; }));
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_LIST_V4); }));
    const QStringList v4 = tool_->Labels(IDC_LIST_V4);
    const QRegularExpression urlV4 = UrlOf(kV4), urlV6 = UrlOf(kV6);
    auto paneIsOf = [&](int pane, const QString& id) {
      return tool_->PaneText(pane).contains(QStringLiteral("id=") + id);
    };

    // Home selects the first device, the arrows move on; the pane follows and keeps refreshing.
    QVERIFY(tool_->Key(QStringLiteral("Home")));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V4) == 0 && paneIsOf(IDC_INFO_V4, v4[0]); }));
    QVERIFY(tool_->Key(QStringLiteral("Down")));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V4) == 1 && paneIsOf(IDC_INFO_V4, v4[1]); }));
    const int seen = SequenceIn(tool_->PaneText(IDC_INFO_V4));
    QVERIFY(WaitUntil([&] { return SequenceIn(tool_->PaneText(IDC_INFO_V4)) > seen; }));
    QVERIFY(tool_->Key(QStringLiteral("Up")));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V4) == 0 && paneIsOf(IDC_INFO_V4, v4[0]); }));

    // The device menu: entries by the arrows, Enter runs one and leaves the window open.
    const QStringList entries{"打开", "复制 smb:// 地址", "复制 \\\\host\\data 路径"};
    auto menuOpen = [&] { return tool_->MenuEntries() == entries; };
    auto menuClosed = [&] { return tool_->Menu().IsNull() || !tool_->Menu().Has(Accessible::State::Showing); };
    QVERIFY(tool_->Key(QStringLiteral("Menu")));
    QVERIFY(WaitUntil(menuOpen));
    QVERIFY(tool_->Key(QStringLiteral("Down")));
    QVERIFY(tool_->Key(QStringLiteral("Return")));
    QVERIFY(WaitUntil([&] { return urlV4.match(tool_->Clipboard()).hasMatch(); }));
    QVERIFY(WaitUntil(menuClosed));
    QVERIFY(tool_->Key(QStringLiteral("shift+F10")));
    QVERIFY(WaitUntil(menuOpen));
    QVERIFY(tool_->Key(QStringLiteral("Down")));
    QVERIFY(tool_->Key(QStringLiteral("Down")));
    QVERIFY(tool_->Key(QStringLiteral("Return")));
    QVERIFY(WaitUntil([&] { return tool_->Clipboard() == QStringLiteral("\\\\198.18.0.1\\data"); }));
    QVERIFY(WaitUntil(menuClosed));
    QVERIFY(tool_->Key(QStringLiteral("Menu")));
    QVERIFY(WaitUntil(menuOpen));
    QVERIFY(tool_->Key(QStringLiteral("Return")));
    QVERIFY(WaitUntil([&] { return CallsMatch(tool_->OpenerCalls(), {urlV4}); }));
    QVERIFY(WaitUntil(menuClosed));
    int status = -1;
    bool crashed = false;
    QVERIFY(!tool_->WaitForExit(200, &status, &crashed));

    // Tab visits every control that takes the focus in the template's order, round.
    const int order[] = {IDC_INFO_V4, IDC_OFFLINE_V6, IDC_AUTO_V6, IDC_LIST_V6,
                         IDC_INFO_V6, IDC_OFFLINE_V4, IDC_AUTO_V4, IDC_LIST_V4};
    for (const int id : order) {
      QVERIFY(tool_->Key(QStringLiteral("Tab")));
      QVERIFY2(WaitUntil([&] { return tool_->Focused(id); }), qPrintable(QString::number(id)));
    }
    // Backwards to the IPv4 check boxes; Space toggles them.
    QVERIFY(tool_->Key(QStringLiteral("shift+Tab")));
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_AUTO_V4); }));
    QVERIFY(tool_->Key(QStringLiteral("space")));
    QVERIFY(WaitUntil([&] { return !tool_->Checked(IDC_AUTO_V4); }));
    QVERIFY(tool_->Key(QStringLiteral("shift+Tab")));
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_OFFLINE_V4); }));
    QVERIFY(tool_->Key(QStringLiteral("space")));
    QVERIFY(WaitUntil([&] { return tool_->Checked(IDC_OFFLINE_V4); }));
    // With auto refresh off the pane stays on its device while the arrows move on.
    const QString frozen = tool_->PaneText(IDC_INFO_V4);
    for (int i = 0; i < 2; ++i) QVERIFY(tool_->Key(QStringLiteral("shift+Tab")));
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_LIST_V6); }));

    // The IPv6 list the same way, then its check boxes.
    QVERIFY(tool_->Key(QStringLiteral("Home")));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V6) == 0 && paneIsOf(IDC_INFO_V6, "NAS-C6"); }));
    QVERIFY(tool_->Key(QStringLiteral("shift+F10")));
    QVERIFY(WaitUntil(menuOpen));
    QVERIFY(tool_->Key(QStringLiteral("Down")));
    QVERIFY(tool_->Key(QStringLiteral("Return")));
    QVERIFY(WaitUntil([&] { return urlV6.match(tool_->Clipboard()).hasMatch(); }));
    QVERIFY(WaitUntil(menuClosed));
    QVERIFY(tool_->Key(QStringLiteral("shift+Tab")));
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_AUTO_V6); }));
    QVERIFY(tool_->Key(QStringLiteral("space")));
    QVERIFY(WaitUntil([&] { return !tool_->Checked(IDC_AUTO_V6); }));
    QVERIFY(tool_->Key(QStringLiteral("shift+Tab")));
    QVERIFY(WaitUntil([&] { return tool_->Focused(IDC_OFFLINE_V6); }));
    QVERIFY(tool_->Key(QStringLiteral("space")));
    QVERIFY(WaitUntil([&] { return tool_->Checked(IDC_OFFLINE_V6); }));
    QCOMPARE(tool_->PaneText(IDC_INFO_V4), frozen);

    QVERIFY(tool_->KeyThatEnds(QStringLiteral("Escape"), kDeadlineMs, &status, &crashed));
    QVERIFY(!crashed);
    QCOMPARE(status, 0);
  }

  // A key held on after the menu took its press repeats into the window, which stays
  // open: Enter and Escape close it only on a fresh press.
  void HeldKeyAfterTheMenuLeavesTheWindowOpen_data() {
    QTest::addColumn<QStringList>("keys");  // tapped, then the last one held
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("Enter held on a menu entry")
        << QStringList{"Menu", "Down", "Return"} << QStringLiteral("smb://198.18.0.1/data");
    QTest::newRow("Escape held to close the menu") << QStringList{"shift+F10", "Escape"} << QString();
  }
  void HeldKeyAfterTheMenuLeavesTheWindowOpen() {
    QFETCH(QStringList, keys);
    QFETCH(QString, clipboard);
    bool repeats = false;
    int delay = 0, interval = 0;
    QVERIFY(x_.KeyRepeat(&repeats, &delay, &interval));
    QVERIFY2(repeats && interval > 0, "the X server must repeat a held key");
    QVERIFY(StartTool(kChinese));
    Device(kV4, 40851, Announcer::Lines("NAS-Held\n198.18.0.1")).Every(200);
    QVERIFY(WaitUntil([&] { return tool_->Labels(IDC_LIST_V4) == QStringList{"NAS-Held"}; }));
    QVERIFY(tool_->Key(QStringLiteral("Home")));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V4) == 0; }));
    QVERIFY(tool_->Key(keys.takeFirst()));
    QVERIFY(WaitUntil([&] { return tool_->MenuEntries().size() == 3; }));
    for (const QString& key : keys.mid(0, keys.size() - 1)) QVERIFY(tool_->Key(key));
    // Past the repeat delay and some twenty repeats.
    QVERIFY(tool_->HoldKey(keys.last(), delay + 20 * interval));
    QVERIFY(WaitUntil([&] { return tool_->Menu().IsNull() || !tool_->Menu().Has(Accessible::State::Showing); }));
    if (!clipboard.isEmpty()) QVERIFY(WaitUntil([&] { return tool_->Clipboard() == clipboard; }));
    int status = -1;
    bool crashed = false;
    QVERIFY2(!tool_->WaitForExit(1000, &status, &crashed), "the window closed on a repeated key");
    QCOMPARE(tool_->Labels(IDC_LIST_V4), QStringList{"NAS-Held"});
    // A fresh press still closes it.
    QVERIFY(tool_->KeyThatEnds(QStringLiteral("Escape"), kDeadlineMs, &status, &crashed));
    QVERIFY(!crashed);
    QCOMPARE(status, 0);
  }

  // A device's life as a screen reader follows it: it appears, its label changes, it goes
  // offline with the marker in its name, and it leaves; its selection stays with it.
  void DeviceLifeSeenThroughTheTree() {
    QVERIFY(StartTool(kEnglish));
    QVERIFY(tool_->Click(tool_->CenterOf(IDC_OFFLINE_V6)));
    QVERIFY(WaitUntil([&] { return tool_->Checked(IDC_OFFLINE_V6); }));
    Announcer& device = Device(kV6, 40901, Announcer::Lines("NAS-L\nfe80::1"));
    device.Every(200);
    QVERIFY(WaitUntil([&] { return tool_->Labels(IDC_LIST_V6) == QStringList{"NAS-L"}; }));
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V6, 0)));
    QVERIFY(WaitUntil([&] { return tool_->Selected(IDC_LIST_V6) == 0; }));
    device.SetText(Announcer::Lines("NAS-L2\nfe80::1"));
    QVERIFY(WaitUntil([&] { return tool_->Labels(IDC_LIST_V6) == QStringList{"NAS-L2"}; }));
    QCOMPARE(tool_->Selected(IDC_LIST_V6), 0);
    device.Stop();
    QVERIFY(WaitUntil([&] { return tool_->Labels(IDC_LIST_V6) == QStringList{"NAS-L2[offline]"}; }));
    QCOMPARE(tool_->Selected(IDC_LIST_V6), 0);
    QVERIFY(tool_->Click(tool_->CenterOf(IDC_OFFLINE_V6)));
    QVERIFY(WaitUntil([&] { return tool_->Labels(IDC_LIST_V6).isEmpty(); }));
    QCOMPARE(tool_->Selected(IDC_LIST_V6), -1);
  }

  // The machine's own announcing service beside the window: nasfinder-announce on mc0
  // (198.18.0.1 and its link-local address), with a configuration of its own. The window
  // lists it in both families under its id, the details show its free line and the share
  // of its address, and once the service has ended on SIGTERM the device leaves both
  // lists while a device of the test's own stays.
  void AnnouncingServiceListedBesideTheWindowUntilItEnds() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("announce.ini"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[announce]\nid = 家庭存储-01\ninterfaces = mc0\nport = 41001\n\n"
                              "[lines]\nmodel=DS-1\n")
                   .toUtf8());
    file.close();

    QVERIFY(StartTool(kChinese));
    Device(kV4, 41002, Announcer::Lines("NAS-Stay\n198.18.0.1")).Every(250);
    Device(kV6, 41002, Announcer::Lines("NAS-Stay6\nfe80::1")).Every(250);
    service_ = std::make_unique<QProcess>();
    service_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_->start(QStringLiteral(NASFINDER_ANNOUNCE_PROGRAM), {QStringLiteral("--config"), config});
    QVERIFY(service_->waitForStarted(kDeadlineMs));

    const QString id = QStringLiteral("家庭存储-01");
    // The section header of each family's details: the sender's address and port; an
    // IPv6 sender's zone is the interface that received it, either end of the pair.
    const QRegularExpression header4(QStringLiteral("^\\[198\\.18\\.0\\.1:41001\\]$"));
    const QRegularExpression header6(
        QStringLiteral("^\\[\\[%1%\\d+\\]:41001\\]$")
            .arg(QRegularExpression::escape(LinkLocalAddress(QStringLiteral("mc0")).toUpper())));
    for (const Family& f : {kV4, kV6}) {
      const int row = RowOf(f.list, id);
      QVERIFY2(row >= 0, qPrintable(tool_->Labels(f.list).join(u',')));
      QVERIFY(tool_->Click(tool_->ItemCenter(f.list, row)));
      QVERIFY(WaitUntil([&] { return tool_->Selected(f.list) == row; }));
      const QRegularExpression& header = f.v6 ? header6 : header4;
      auto details = [&] {
        static const QRegularExpression eol(QStringLiteral("[\\r\\n\\x{2029}]+"));
        const QStringList lines = tool_->PaneText(f.pane).split(eol);
        return header.match(lines.value(0)).hasMatch() && lines.contains(QStringLiteral("id=") + id) &&
               lines.contains(QStringLiteral("model=DS-1")) &&
               lines.contains(QStringLiteral("smbv4[0]=\\\\198.18.0.1\\data"));
      };
      QVERIFY2(WaitUntil(details),
               qPrintable(tool_->PaneText(f.pane) + QStringLiteral(" against ") + header.pattern()));
    }

    service_->terminate();  // SIGTERM
    QVERIFY(service_->waitForFinished(kDeadlineMs));
    QCOMPARE(service_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service_->exitCode(), 0);
    // Silent, it goes offline and, with "显示离线" unticked, leaves; the test's own
    // devices, still announcing, show that the lists are read and kept.
    QVERIFY2(WaitUntil([&] { return tool_->Labels(IDC_LIST_V4) == QStringList{"NAS-Stay"}; }),
             qPrintable(tool_->Labels(IDC_LIST_V4).join(u',')));
    QVERIFY2(WaitUntil([&] { return tool_->Labels(IDC_LIST_V6) == QStringList{"NAS-Stay6"}; }),
             qPrintable(tool_->Labels(IDC_LIST_V6).join(u',')));
  }
};

int main(int argc, char** argv) {
  RunOnOwnBus(argc, argv);
  QCoreApplication app(argc, argv);
  RealInputTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "real_input_x11_test.moc"

// The window as a user drives it: the real program on an X server of its own, real
// pointer and key input, real announcements inside the private network namespace, and
// the desktop's opener replaced by a recorder. What the window shows is read back
// through the window itself (WindowInspector), never from pixels.

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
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
    if (tool_ == nullptr) return;
    const QString report = tool_->Stop();
    tool_.reset();
    QVERIFY2(report.isEmpty(), qPrintable(report));
  }

  void DoubleClickOpensTheShareOfAnOnlineDeviceOnly() {
    QVERIFY(StartTool(kChinese));
    // A silent device stays listed only while "显示离线" is ticked.
    QVERIFY(tool_->Click(tool_->CenterOf(IDC_OFFLINE_V4)));
    QVERIFY(WaitUntil([&] { return tool_->Control(IDC_OFFLINE_V4).value("checked").toBool(); }));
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
      QVERIFY(WaitUntil([&] { return tool_->Control(f.offlineBox).value("checked").toBool(); }));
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
      QVERIFY(!tool_->Control(f.offlineBox).value("checked").toBool());
    }
  }

  void AutoRefreshOffFreezesThePaneUntilTickedAgain() {
    QVERIFY(StartTool(kChinese));
    for (const Family& f : {kV4, kV6}) Device(f, 40301, Counting("NAS-E")).Every(200);
    for (const Family& f : {kV4, kV6}) {
      QVERIFY(tool_->Click(tool_->ItemCenter(f.list, RowOf(f.list, QStringLiteral("NAS-E")))));
      QVERIFY(WaitUntil([&] { return SequenceIn(tool_->PaneText(f.pane)) >= 0; }));
      QVERIFY(tool_->Click(tool_->CenterOf(f.autoBox)));
      QVERIFY(WaitUntil([&] { return !tool_->Control(f.autoBox).value("checked").toBool(); }));
    }
    for (const Family& f : {kV4, kV6}) {
      const QString frozen = tool_->PaneText(f.pane);
      // The device's record moves on by three announcements; the pane stays.
      QVERIFY(WaitUntil([&] {
        const QJsonObject list = tool_->Control(f.list).value("list").toObject();
        const int row = list.value("selected").toInt();
        return SequenceIn(list.value("items").toArray()[row].toObject().value("details").toString()) >=
               SequenceIn(frozen) + 3;
      }));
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

    QVERIFY(tool_->MoveTo(tool_->CharPoint(IDC_INFO_V4, origin)));
    QVERIFY(tool_->Press());
    // A hand moves in many steps; X merges moves the window has not read yet, so each
    // step waits until the caret has followed.
    auto caret = [&] { return tool_->Control(IDC_INFO_V4).value("pane").toObject().value("caret").toInt(); };
    for (int step = 1; step <= 3; ++step) {
      const int at = origin + (end - origin) * step / 3;
      QVERIFY(tool_->MoveTo(tool_->CharPoint(IDC_INFO_V4, at)));
      QVERIFY2(WaitUntil([&] { return caret() == at; }), qPrintable(QString::number(caret())));
    }
    // While the button is down a refresh keeps the range and the caret at the moving
    // end; after the release it keeps the range with the caret at its end.
    bool held = true;
    auto selectionHolds = [&] {
      const QJsonObject pane = tool_->Control(IDC_INFO_V4).value("pane").toObject();
      return pane.value("selectionStart").toInt() == from && pane.value("selectionEnd").toInt() == to &&
             pane.value("caret").toInt() == (held ? end : to);
    };
    QVERIFY(WaitUntil(selectionHolds));
    for (int phase = 0; phase < 2; ++phase) {
      for (int refresh = 0; refresh < 2; ++refresh) {
        const QString before = tool_->PaneText(IDC_INFO_V4);
        QVERIFY(WaitUntil([&] { return tool_->PaneText(IDC_INFO_V4) != before; }));
        QVERIFY2(selectionHolds(), qPrintable(QJsonDocument(tool_->Control(IDC_INFO_V4)).toJson()));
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
      const QJsonObject list = tool_->Control(IDC_LIST_V4).value("list").toObject();
      const int selected = list.value("selected").toInt();
      return selected >= 0 &&
             list.value("items").toArray()[selected].toObject().value("text").toString() == QStringLiteral("NAS-G") &&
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
    QVERIFY(tool_->Key(key));
    int status = -1;
    bool crashed = true;
    QVERIFY(tool_->WaitForExit(kDeadlineMs, &status, &crashed));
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
    auto menuTexts = [&] {
      QStringList texts;
      for (const QJsonValue& e : tool_->State().value("menu").toObject().value("entries").toArray())
        texts << e.toObject().value("text").toString();
      return texts;
    };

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
    QVERIFY(WaitUntil([&] { return tool_->Control(IDC_OFFLINE_V4).value("checked").toBool(); }));
    QVERIFY(Device(kV4, 40701, Announcer::Lines("NAS-Q\n198.18.0.1")).Once());
    const int row = RowOf(IDC_LIST_V4, QStringLiteral("NAS-Q[offline]"));
    QVERIFY(row >= 0);
    QVERIFY(tool_->Click(tool_->ItemCenter(IDC_LIST_V4, row), 3));
    QStringList texts;
    QVERIFY(WaitUntil([&] {
      texts.clear();
      for (const QJsonValue& e : tool_->State().value("menu").toObject().value("entries").toArray())
        texts << e.toObject().value("text").toString();
      return !texts.isEmpty();
    }));
    QCOMPARE(texts, QStringList({"Copy smb:// address", "Copy \\\\host\\data"}));
    QVERIFY(tool_->ChooseMenuEntry(1));
    QVERIFY(WaitUntil([&] { return tool_->Clipboard() == QStringLiteral("\\\\198.18.0.1\\data"); }));
  }

  void TextsFitTheirControlsInEitherLanguage_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");  // 1008, 1006, 1001 and the caption's start
    QTest::newRow("Chinese") << kChinese
                             << QStringList{"设备列表(通过Ipv4)", "显示离线", "自动刷新", "QuilloNas探测器"};
    QTest::newRow("English") << kEnglish
                             << QStringList{"Device list (via IPv4)", "Show offline", "Auto refresh",
                                            "QuilloNas Finder"};
  }
  void TextsFitTheirControlsInEitherLanguage() {
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    QVERIFY(StartTool(language));
    const QJsonObject state = tool_->State();
    QCOMPARE(Tool::ControlOf(state, IDC_LABEL_V4).value("text").toString(), texts[0]);
    QCOMPARE(Tool::ControlOf(state, IDC_OFFLINE_V4).value("text").toString(), texts[1]);
    QCOMPARE(Tool::ControlOf(state, IDC_AUTO_V4).value("text").toString(), texts[2]);
    QVERIFY(state.value("title").toString().startsWith(texts[3]));
    for (const QJsonValue& c : state.value("controls").toArray()) {
      const QJsonObject o = c.toObject();
      if (o.contains("fits")) QVERIFY2(o.value("fits").toBool(), qPrintable(o.value("text").toString()));
    }
  }
};

QTEST_GUILESS_MAIN(RealInputTest)
#include "real_input_x11_test.moc"

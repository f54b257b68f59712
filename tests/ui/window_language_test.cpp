// The window's language: which translation a locale gets, that the English window has no
// Chinese left and fits its texts, and that data (details, keys, paths) never changes.

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/DialogTemplate.h"
#include "app/ui/WindowLanguage.h"

namespace {

// Matches any character of the Unicode Han script, so a single match in a text means some Chinese
// is left in it.
const QRegularExpression kHan(QStringLiteral("\\p{Han}"));

// Builds a record as the receivers deliver it: a bracketed key line, then CRLF-separated key=value
// lines, with the time as decimal milliseconds. Its one ipv4[0] address is what later yields the
// details pane's smbv4[0] line.
std::u16string Record(const std::u16string& key, int64_t time, const std::u16string& id) {
  return u"[" + key + u"]\r\nRecvSockType=Ipv4\r\nRecvTime=" + QString::number(time).toStdU16String() + u"\r\nid=" +
         id + u"\r\nipv4[0]=192.168.1.20";
}

// Every text the window shows outside its lists and panes.
QStringList InterfaceTexts(CVarnelDlg& dlg) {
  // Only the title, labels and checkboxes count. Other widget kinds in kControls add nothing, so
  // the expected total in EnglishWindowHasNoChineseLeft depends on how many labels and checkboxes
  // the template holds.
  QStringList texts{dlg.windowTitle()};
  for (const ControlTemplate& c : kControls) {
    QWidget* w = dlg.Control(c.id);
    if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
    if (auto* box = qobject_cast<QCheckBox*>(w)) texts << box->text();
  }
  return texts;
}

}  // namespace

class WindowLanguageTest : public QObject {
  Q_OBJECT

  QTranslator english_;

  // The window as a locale would show it; false when it stays Chinese.
  bool Install(const QString& locale) {
    // Removed before reloading, so the translator is never installed while it is being reloaded.
    // Qt's removeTranslator just returns false when it was not installed.
    QCoreApplication::removeTranslator(&english_);
    // On failure the translator stays removed and the window keeps its built-in texts, which this
    // test data expects to be Chinese.
    if (!LoadWindowTranslation(english_, QLocale(locale))) return false;
    QCoreApplication::installTranslator(&english_);
    return true;
  }

 private slots:
  // Runs after each test function and each data row, so no case inherits the previous case's
  // language.
  void cleanup() { QCoreApplication::removeTranslator(&english_); }

  void ChineseLocalesKeepTheChineseTextsOthersGetEnglish_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("showOffline");
    const QString chinese = QStringLiteral("显示离线");
    const QString english = QStringLiteral("Show offline");
    QTest::newRow("zh_CN") << "zh_CN" << chinese;
    QTest::newRow("zh_TW") << "zh_TW" << chinese;
    QTest::newRow("zh_SG") << "zh_SG" << chinese;
    QTest::newRow("C") << "C" << english;
    QTest::newRow("en_US") << "en_US" << english;
    QTest::newRow("en_GB") << "en_GB" << english;
    QTest::newRow("de_DE, no German translation") << "de_DE" << english;
    QTest::newRow("ja_JP, no Japanese translation") << "ja_JP" << english;
  }
  void ChineseLocalesKeepTheChineseTextsOthersGetEnglish() {
    QFETCH(QString, locale);
    QFETCH(QString, showOffline);
    // The result is ignored on purpose: the Chinese rows, where no translation loads, are still
    // checked for their texts.
    Install(locale);
    CVarnelDlg dlg(nullptr, nullptr);
    QCOMPARE(dlg.ShowOfflineBox(CVarnelDlg::V6)->text(), showOffline);
  }

  void EnglishWindowHasNoChineseLeft() {
    QVERIFY(Install(QStringLiteral("C")));
    CVarnelDlg dlg(nullptr, nullptr);
    const int64_t t = 1700000000123;
    // A fixed clock, so the record below is exactly as old as the loop makes it.
    dlg.SetClock([&] { return t; });
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A"));
    QStringList texts = InterfaceTexts(dlg);
    // The device's menu at age 0 and at 3000 ms, which is past the 2001 ms after which OnTimer
    // marks a device offline in the test below. Both the fresh menu and the aged one are scanned.
    for (int age : {0, 3000}) {
      dlg.SetClock([&] { return t + age; });
      QMenu* menu = dlg.ShowDeviceMenu(CVarnelDlg::V4, 0, QPoint(0, 0));
      QVERIFY(menu != nullptr);
      for (QAction* a : menu->actions()) texts << a->text();
      menu->close();
    }
    // Pins the count, so the Han scan below cannot pass just because fewer texts were gathered.
    QCOMPARE(texts.size(), 1 + 6 + 3 + 2);
    // What a screen reader says of the lists and panes.
    for (int f = CVarnelDlg::V4; f <= CVarnelDlg::V6; ++f) {
      // Walks the enum through int, which needs V4 and V6 to be adjacent values.
      const auto family = static_cast<CVarnelDlg::Family>(f);
      texts << dlg.List(family)->accessibleName() << dlg.Info(family)->accessibleName();
    }
    QCOMPARE(dlg.Info(CVarnelDlg::V6)->accessibleName(), QStringLiteral("Device details (via IPv6)"));
    for (const QString& text : texts) QVERIFY2(!text.contains(kHan), qPrintable(text));
    // Proves the scanned texts include the English device menu and not only the controls.
    QVERIFY(texts.contains(QStringLiteral("Copy \\\\host\\data")));
  }

  void EveryTextFitsItsControl_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("Chinese") << "zh_CN";
    QTest::newRow("English") << "C";
  }
  void EveryTextFitsItsControl() {
    QFETCH(QString, locale);
    Install(locale);
    CVarnelDlg dlg(nullptr, nullptr);
    for (const ControlTemplate& c : kControls) {
      if (c.text == nullptr) continue;
      QWidget* w = dlg.Control(c.id);
      // A control's preferred size must not exceed its template size, in both languages; otherwise
      // its text would be clipped.
      QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(WindowText(c.text)));
      QVERIFY2(w->sizeHint().height() <= w->height(), qPrintable(WindowText(c.text)));
    }
    // The layout stays the template's: IPv4 above IPv6, lists left of panes.
    QVERIFY(dlg.List(CVarnelDlg::V4)->geometry().bottom() < dlg.List(CVarnelDlg::V6)->geometry().top());
    QVERIFY(dlg.List(CVarnelDlg::V4)->geometry().right() < dlg.Info(CVarnelDlg::V4)->geometry().left());
  }

  void OfflineMarkerSpeaksTheWindowsLanguageButDataDoesNot_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("label");
    QTest::newRow("Chinese") << "zh_CN" << QStringLiteral("A[离线]");
    QTest::newRow("English") << "C" << QStringLiteral("A[offline]");
  }
  void OfflineMarkerSpeaksTheWindowsLanguageButDataDoesNot() {
    QFETCH(QString, locale);
    QFETCH(QString, label);
    Install(locale);
    CVarnelDlg dlg(nullptr, nullptr);
    const int64_t t = 1700000000123;
    int64_t now = t;
    dlg.SetClock([&] { return now; });
    dlg.ShowOfflineBox(CVarnelDlg::V4)->setChecked(true);
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A"));
    // The same record twice: the details pane is expected to hold the record after the second
    // receipt. RecvTime is shown formatted, but keys, values and the smbv4 path stay untranslated.
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A"));
    QCOMPARE(dlg.Info(CVarnelDlg::V4)->toPlainText(),
             QStringLiteral("[192.168.1.20:50000]\nRecvSockType=Ipv4\nRecvTime=2023-11-15 06:13:20.123\nid=A\n"
                            "ipv4[0]=192.168.1.20\nsmbv4[0]=\\\\192.168.1.20\\data"));
    // 2001 ms after the last receipt; the timer tick then adds the locale's offline mark to the
    // row label.
    now = t + 2001;
    dlg.OnTimer();
    QCOMPARE(dlg.Items(CVarnelDlg::V4)->index(0).data().toString(), label);
    // Marked on receipt after a long silence, too.
    now = t + 4001;
    // The record's own time is new, yet 4001 ms have passed since the previous receipt, and the
    // row is still expected to carry the mark.
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", now, u"A"));
    QCOMPARE(dlg.Items(CVarnelDlg::V4)->index(0).data().toString(), label);
  }
};

QTEST_MAIN(WindowLanguageTest)
#include "window_language_test.moc"

// The window on the offscreen platform: its template, the details pane's selection
// rules, the double-click action and the keys that close it. Records are fed straight
// into the device lists; the receivers have tests of their own.

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/DialogTemplate.h"

namespace {

// Passes the view's length explicitly, so the text needs no terminating null and ends exactly
// where the view does.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

std::u16string Record(const std::u16string& key, const std::u16string& type, int64_t time, const std::u16string& id) {
  return u"[" + key + u"]\r\nRecvSockType=" + type + u"\r\nRecvTime=" + QString::number(time).toStdU16String() +
         u"\r\nid=" + id;
}

// Maps a character position to the centre of the caret rectangle drawn there, in viewport
// coordinates, so a mouse event lands on that boundary between characters.
QPoint PointOf(CNasInfo* info, int position) {
  QTextCursor c(info->document());
  c.setPosition(position);
  return info->cursorRect(c).center();
}

// The event's own button is always the left one, while `buttons` gives the held state: LeftButton
// for a press or a drag move, NoButton for the release. It is delivered synchronously to the
// viewport, where the pane handles mouse input.
void SendMouse(CNasInfo* info, QEvent::Type type, int position, Qt::MouseButtons buttons) {
  const QPointF at = PointOf(info, position);
  QMouseEvent event(type, at, info->viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(info->viewport(), &event);
}

}  // namespace

// Each slot builds its own dialog with no receivers and drives it directly through its models,
// panes and test hooks; slots ending in _data supply the rows for the slot of the same name.
class VarnelDlgTest : public QObject {
  Q_OBJECT

 private slots:
  // Every template control must exist. Controls with a text must also show it, if they are a label
  // or a check box, and any such control must be at least as wide as its size hint.
  void TemplateControlsCarryTheirTextsUnclipped() {
    CVarnelDlg dlg(nullptr, nullptr);
    QCOMPARE(dlg.windowTitle(), Q(kDialogCaption));
    for (const ControlTemplate& c : kControls) {
      QWidget* w = dlg.Control(c.id);
      QVERIFY2(w != nullptr, qPrintable(QString::number(c.id)));
      if (c.text == nullptr) continue;
      const QString text = Q(c.text);
      if (auto* label = qobject_cast<QLabel*>(w)) QCOMPARE(label->text(), text);
      if (auto* box = qobject_cast<QCheckBox*>(w)) QCOMPARE(box->text(), text);
      QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(text));
    }
    // Lists and panes keep the template's order: IPv4 above IPv6.
    QVERIFY(dlg.List(CVarnelDlg::V4)->geometry().bottom() < dlg.List(CVarnelDlg::V6)->geometry().top());
    // Defaults in both families: auto refresh ticked, show offline unticked.
    QVERIFY(dlg.AutoRefreshBox(CVarnelDlg::V4)->isChecked());
    QVERIFY(dlg.AutoRefreshBox(CVarnelDlg::V6)->isChecked());
    QVERIFY(!dlg.ShowOfflineBox(CVarnelDlg::V4)->isChecked());
    QVERIFY(!dlg.ShowOfflineBox(CVarnelDlg::V6)->isChecked());
  }

  void EqualDetailsTextLeavesSelectionAlone() {
    CVarnelDlg dlg(nullptr, nullptr);
    CNasInfo* info = dlg.Info(CVarnelDlg::V4);
    dlg.SetDetailsText(CVarnelDlg::V4, u"[a]\r\nid=1");
    // A backward selection (anchor 5, caret 1), so any rewrite of the pane would visibly reset it.
    info->SetSel(5, 1);
    QSignalSpy changed(info, &QPlainTextEdit::textChanged);
    dlg.SetDetailsText(CVarnelDlg::V4, u"[a]\r\nid=1");
    QCOMPARE(changed.count(), 0);
    QCOMPARE(info->textCursor().anchor(), 5);
    QCOMPARE(info->textCursor().position(), 1);
  }

  void RecordsRefreshThePaneReplacingTypedTextAndLeavingAnEqualOneAlone() {
    const int64_t t = 1700000000123;
    CVarnelDlg dlg(nullptr, nullptr);
    // The clock returns the records' own RecvTime, so every device counts as fresh.
    dlg.SetClock([&] { return t; });
    CDeviceListModel& model = dlg.Model(CVarnelDlg::V4);
    CNasInfo* info = dlg.Info(CVarnelDlg::V4);
    model.OnRecvDevMsg(Record(u"192.168.1.20:50000", u"Ipv4", t, u"A"));
    model.OnRecvDevMsg(Record(u"192.168.1.21:50000", u"Ipv4", t, u"B"));
    const QString shown = info->toPlainText();
    // After both records the pane still holds the first device's record.
    QVERIFY(shown.startsWith(QStringLiteral("[192.168.1.20:50000]")));
    // Records of another device bring an equal text: the pane is not written.
    QSignalSpy changed(info, &QPlainTextEdit::textChanged);
    // Five more records from the second device change nothing in the pane and emit no textChanged.
    for (int i = 0; i < 5; ++i) model.OnRecvDevMsg(Record(u"192.168.1.21:50000", u"Ipv4", t, u"B"));
    QCOMPARE(changed.count(), 0);
    // What the user types goes at the next record, whichever device sent it.
    QTextCursor cursor(info->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("typed"));
    QVERIFY(info->toPlainText() != shown);
    // The record's text is compared with what the pane holds now, not with what was last written,
    // so the typed suffix is overwritten.
    model.OnRecvDevMsg(Record(u"192.168.1.21:50000", u"Ipv4", t, u"B"));
    QCOMPARE(info->toPlainText(), shown);
    // A text written from elsewhere is replaced too.
    dlg.SetDetailsText(CVarnelDlg::V4, u"other");
    model.OnRecvDevMsg(Record(u"192.168.1.21:50000", u"Ipv4", t, u"B"));
    QCOMPARE(info->toPlainText(), shown);
  }

  // Positions in the three-line text: 3 lies in "line one" and 15 in "line two".
  void RefreshDuringDragKeepsRangeAndDirection_data() {
    QTest::addColumn<int>("pressAt");
    QTest::addColumn<int>("dragTo");
    QTest::newRow("backward: caret stays at the upper end") << 15 << 3;
    QTest::newRow("forward: caret stays at the lower end") << 3 << 15;
  }
  void RefreshDuringDragKeepsRangeAndDirection() {
    QFETCH(int, pressAt);
    QFETCH(int, dragTo);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CNasInfo* info = dlg.Info(CVarnelDlg::V4);
    dlg.SetDetailsText(CVarnelDlg::V4, u"line one\nline two\nline three");
    SendMouse(info, QEvent::MouseButtonPress, pressAt, Qt::LeftButton);
    SendMouse(info, QEvent::MouseMove, dragTo, Qt::LeftButton);
    SendMouse(info, QEvent::MouseMove, dragTo, Qt::LeftButton);
    QVERIFY(info->buttonDown());
    QCOMPARE(info->textCursor().position(), dragTo);

    // The refresh appends a line below the selection: the range and the caret end must survive the
    // rewrite.
    dlg.SetDetailsText(CVarnelDlg::V4, u"line one\nline two\nline three\nline four");
    QCOMPARE(info->textCursor().selectionStart(), std::min(pressAt, dragTo));
    QCOMPARE(info->textCursor().selectionEnd(), std::max(pressAt, dragTo));
    QCOMPARE(info->textCursor().position(), dragTo);
    // On release no button is held any more, hence NoButton.
    SendMouse(info, QEvent::MouseButtonRelease, dragTo, Qt::NoButton);
    QVERIFY(!info->buttonDown());
  }

  // A hand's drag: a press, single moves, a release; a record arrives at one point of it.
  void RefreshAtAnyPointOfADragKeepsItsSelection_data() {
    QTest::addColumn<int>("origin");
    QTest::addColumn<QList<int>>("moves");
    // For example, "upwards" has three moves, so its rows run 0 to 4, with 4 as the release; the
    // four drags give 5+5+4+4 = 18 rows.
    QTest::addColumn<int>("refreshAfter");  // 0 the press, 1.. that move, one more the release
    struct Drag {
      const char* name;
      int origin;
      QList<int> moves;
    };
    // In this text the lines start at 0, 9, 18 and 29. So 3 falls on line one, 10 on line two, 17
    // at the end of line two and 24 on line three. The last two drags cross their origin, flipping
    // the selection's direction.
    const Drag drags[] = {{"upwards", 24, {17, 10, 3}},
                          {"downwards", 3, {10, 17, 24}},
                          {"up, then down past the origin", 17, {10, 24}},
                          {"down, then up past the origin", 10, {17, 3}}};
    for (const Drag& d : drags) {
      for (int after = 0; after <= d.moves.size() + 1; ++after) {
        const QByteArray point = after == 0               ? QByteArray("the press")
                                 : after > d.moves.size() ? QByteArray("the release")
                                                          : "move " + QByteArray::number(after);
        QTest::addRow("%s, after %s", d.name, point.constData()) << d.origin << d.moves << after;
      }
    }
  }
  void RefreshAtAnyPointOfADragKeepsItsSelection() {
    QFETCH(int, origin);
    QFETCH(QList<int>, moves);
    QFETCH(int, refreshAfter);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    CNasInfo* info = dlg.Info(CVarnelDlg::V4);
    // Every record changes only the last line, so positions above it keep their meaning.
    int seq = 0;
    // Incrementing seq makes every refresh bring a different text, so the pane really is
    // rewritten, unlike an equal text, which is skipped.
    auto refresh = [&] {
      dlg.SetDetailsText(CVarnelDlg::V4,
                         u"line one\nline two\nline three\nseq=" + QString::number(++seq).toStdU16String());
    };
    refresh();
    auto pane = [&] {
      const QTextCursor c = info->textCursor();
      return QStringLiteral("anchor %1, caret %2").arg(c.anchor()).arg(c.position());
    };
    auto expect = [](int anchor, int caret) { return QStringLiteral("anchor %1, caret %2").arg(anchor).arg(caret); };

    SendMouse(info, QEvent::MouseButtonPress, origin, Qt::LeftButton);
    int caret = origin;
    // Step 0 stands for the press already sent, steps 1 to n send the moves, and step n+1 sends
    // the release.
    for (int step = 0; step <= moves.size() + 1; ++step) {
      const bool released = step > moves.size();
      if (released) {
        SendMouse(info, QEvent::MouseButtonRelease, caret, Qt::NoButton);
      } else if (step > 0) {
        caret = moves[step - 1];
        SendMouse(info, QEvent::MouseMove, caret, Qt::LeftButton);
      }
      // Before any refresh, the selection is anchored at the origin with the caret where the
      // pointer is.
      QCOMPARE(pane(), expect(origin, caret));
      if (step == refreshAfter) {
        refresh();
        // While the button is down the drag's own anchor and caret, so that it goes on
        // from its origin; after the release the range with the caret at its end.
        QCOMPARE(pane(), released ? expect(std::min(origin, caret), std::max(origin, caret)) : expect(origin, caret));
      }
    }
    QVERIFY(!info->buttonDown());
    refresh();
    // Whatever step the refresh came at, a refresh after the release leaves the range normalised,
    // with the caret at its end.
    QCOMPARE(pane(), expect(std::min(origin, caret), std::max(origin, caret)));
  }

  void DoubleClickOpensOnlyAnOnlineDevice_data() {
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<QStringList>("opened");
    // 2000 ms is the oldest age still online; one more ms makes the device offline. The zone's %
    // is percent-encoded as %25 before the 7.
    QTest::newRow("2000 ms old: opened") << 2000 << QStringList{QStringLiteral("smb://[FE80::1%257]/data")};
    QTest::newRow("2001 ms old: offline, nothing") << 2001 << QStringList{};
  }
  void DoubleClickOpensOnlyAnOnlineDevice() {
    QFETCH(int, ageMs);
    QFETCH(QStringList, opened);
    const int64_t t = 1700000000123;
    CVarnelDlg dlg(nullptr, nullptr);
    int64_t now = t;
    // The clock reads `now` by reference, so raising it later ages the device after it is listed.
    dlg.SetClock([&] { return now; });
    QStringList urls;
    dlg.SetShareOpener([&](const QString& url) { urls << url; });
    dlg.Model(CVarnelDlg::V6).OnRecvDevMsg(Record(u"[FE80::1%7]:50000", u"Ipv6", t, u"NAS-6"));
    QListView* list = dlg.List(CVarnelDlg::V6);
    QCOMPARE(dlg.Items(CVarnelDlg::V6)->rowCount(), 1);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    now = t + ageMs;
    const QPoint at = list->visualRect(dlg.Items(CVarnelDlg::V6)->index(0)).center();
    // A single click precedes the double-click, as it does with a real mouse.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(urls, opened);
  }

  void DeviceMenuOffersOpenOnlyForAnOnlineDevice_data() {
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<QStringList>("entries");
    const QString open = QStringLiteral("打开");
    const QString copyUrl = QStringLiteral("复制 smb:// 地址");
    const QString copyPath = QStringLiteral("复制 \\\\host\\data 路径");
    QTest::newRow("2000 ms old") << 2000 << QStringList{open, copyUrl, copyPath};
    QTest::newRow("2001 ms old: offline") << 2001 << QStringList{copyUrl, copyPath};
  }
  void DeviceMenuOffersOpenOnlyForAnOnlineDevice() {
    QFETCH(int, ageMs);
    QFETCH(QStringList, entries);
    const int64_t t = 1700000000123;
    int64_t now = t;
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([&] { return now; });
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", u"Ipv4", t, u"A"));
    now = t + ageMs;
    // The menu returned is for row 0; the test closes it itself.
    QMenu* menu = dlg.ShowDeviceMenu(CVarnelDlg::V4, 0, QPoint(0, 0));
    QVERIFY(menu != nullptr);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    QCOMPARE(texts, entries);
    menu->close();
  }

  void DeviceMenuOfAnExtremeRecvTimeNeedsNoOverflow_data() {
    QTest::addColumn<QString>("recvTime");
    QTest::addColumn<int>("entries");
    // With the clock at 1700000000123, now minus INT64_MIN lies beyond the int64 range, yet the
    // row must read as offline (two entries). INT64_MAX is a time in the future and reads as
    // online (three entries).
    QTest::newRow("the smallest time: offline") << QStringLiteral("-9223372036854775808") << 2;
    QTest::newRow("the largest time: online") << QStringLiteral("9223372036854775807") << 3;
  }
  void DeviceMenuOfAnExtremeRecvTimeNeedsNoOverflow() {
    QFETCH(QString, recvTime);
    QFETCH(int, entries);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([] { return int64_t{1700000000123}; });
    // A free line of the announcement overwrites the receiver's own RecvTime.
    dlg.Model(CVarnelDlg::V4)
        .OnRecvDevMsg(Record(u"192.168.1.20:50000", u"Ipv4", 1700000000123, u"A") + u"\r\nRecvTime=" +
                      recvTime.toStdU16String());
    QMenu* menu = dlg.ShowDeviceMenu(CVarnelDlg::V4, 0, QPoint(0, 0));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), entries);
    menu->close();
  }

  void DeviceMenuCopiesAndOpensTheShare_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::newRow("IPv4") << QStringLiteral("192.168.1.20:50000") << QStringLiteral("smb://192.168.1.20/data")
                          << QStringLiteral("\\\\192.168.1.20\\data");
    QTest::newRow("IPv6 with a zone") << QStringLiteral("[FE80::1%7]:50000")
                                      << QStringLiteral("smb://[FE80::1%257]/data")
                                      << QStringLiteral("\\\\FE80--1s7.ipv6-literal.net\\data");
  }
  void DeviceMenuCopiesAndOpensTheShare() {
    QFETCH(QString, key);
    QFETCH(QString, url);
    QFETCH(QString, path);
    const int64_t t = 1700000000123;
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([&] { return t; });
    QStringList opened;
    dlg.SetShareOpener([&](const QString& u) { opened << u; });
    dlg.Model(CVarnelDlg::V6).OnRecvDevMsg(Record(key.toStdU16String(), u"Ipv6", t, u"N"));
    // Each entry is triggered from a fresh menu: open, copy the URL, then copy the path. Only the
    // first calls the opener.
    for (int entry = 0; entry < 3; ++entry) {
      QMenu* menu = dlg.ShowDeviceMenu(CVarnelDlg::V6, 0, QPoint(0, 0));
      QVERIFY(menu != nullptr);
      menu->actions().at(entry)->trigger();
      menu->close();
    }
    QCOMPARE(opened, QStringList{url});
    // The second copy was the last.
    QCOMPARE(QGuiApplication::clipboard()->text(), path);
    QMenu* menu = dlg.ShowDeviceMenu(CVarnelDlg::V6, 0, QPoint(0, 0));
    // Entry 1 again, proving it is the one that copies the URL.
    menu->actions().at(1)->trigger();
    menu->close();
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
  }

  void MenuKeyOpensTheMenuOfTheSelectedDeviceOnly() {
    const int64_t t = 1700000000123;
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([&] { return t; });
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* list = dlg.List(CVarnelDlg::V4);
    auto menuKey = [&] {
      // A keyboard context menu event, as the menu key sends. Any menu it opens is read back as
      // the active popup.
      QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1), list->mapToGlobal(QPoint(1, 1)));
      QApplication::sendEvent(list, &event);
      return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    // Without a selected row the menu key opens no menu.
    QCOMPARE(menuKey(), nullptr);  // an empty list
    // Without auto refresh nothing selects a device but the user.
    dlg.AutoRefreshBox(CVarnelDlg::V4)->setChecked(false);
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", u"Ipv4", t, u"A"));
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.21:50000", u"Ipv4", t, u"B"));
    QCOMPARE(list->selectionModel()->selectedIndexes().size(), 0);
    QCOMPARE(menuKey(), nullptr);
    // Selecting row 1 (device B) by hand makes the menu key serve that device, so entry 1 copies
    // B's URL.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(dlg.Items(CVarnelDlg::V4)->index(1)).center());
    QMenu* menu = menuKey();
    QVERIFY(menu != nullptr);
    menu->actions().at(1)->trigger();
    menu->close();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("smb://192.168.1.21/data"));
  }

  void UserSelectionShowsDetailsOfThatDevice() {
    const int64_t t = 1700000000123;
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([&] { return t; });
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", u"Ipv4", t, u"A"));
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.21:50000", u"Ipv4", t, u"B"));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* list = dlg.List(CVarnelDlg::V4);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(dlg.Items(CVarnelDlg::V4)->index(0)).center());
    QVERIFY(dlg.Info(CVarnelDlg::V4)->toPlainText().startsWith(QStringLiteral("[192.168.1.20:50000]")));
    // Selecting in the IPv4 list leaves the IPv6 pane untouched.
    QVERIFY(dlg.Info(CVarnelDlg::V6)->toPlainText().isEmpty());
  }

  // A held key repeats: its repeats (a held Enter after it ran a menu entry) leave the
  // window open, and the next fresh press closes it.
  void EnterAndEscapeCloseTheWindow_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("repeatsFirst");
    QTest::newRow("Enter") << int(Qt::Key_Return) << false;
    // A negative key sends the same key to the IPv4 details pane, which is given focus first.
    QTest::newRow("Enter in a details pane") << -int(Qt::Key_Return) << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << false;
    QTest::newRow("Enter repeating") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter repeating in a details pane") << -int(Qt::Key_Return) << true;
    QTest::newRow("Escape repeating") << int(Qt::Key_Escape) << true;
    QTest::newRow("keypad Enter repeating") << int(Qt::Key_Enter) << true;
  }
  void EnterAndEscapeCloseTheWindow() {
    QFETCH(int, key);
    QFETCH(bool, repeatsFirst);
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QWidget* target = &dlg;
    if (key < 0) {
      target = dlg.Info(CVarnelDlg::V4);
      target->setFocus();
      key = -key;
    }
    if (repeatsFirst) {
      for (int i = 0; i < 3; ++i) {
        // Auto-repeated presses, sent with no release; after each one the window must still be
        // open.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
        QApplication::sendEvent(target, &repeat);
        QVERIFY(dlg.isVisible());
      }
    }
    // keyClick sends a fresh press and release, with no repeat flag.
    QTest::keyClick(target, static_cast<Qt::Key>(key));
    QVERIFY(!dlg.isVisible());
  }
};

// Creates the application object and runs every private slot; the .moc include supplies the
// Q_OBJECT code for this class, which is defined in the .cpp file.
QTEST_MAIN(VarnelDlgTest)
#include "varnel_dlg_test.moc"

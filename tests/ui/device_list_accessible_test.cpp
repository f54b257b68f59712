// What assistive technology reads of the window, on the offscreen platform: the lists
// named and labelled by their labels, the panes named, one item per device whose
// interface goes with its row, and the keyboard's ways into the device menu.

#include <QAccessible>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <tuple>

#include "app/ui/CNasInfo.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/DialogTemplate.h"

namespace {

// Builds one device record in the form OnRecvDevMsg takes: a bracketed key line, then
// RecvSockType, RecvTime in milliseconds and id, separated by CRLF.
std::u16string Record(const std::u16string& key, int64_t time, const std::u16string& id) {
  return u"[" + key + u"]\r\nRecvSockType=Ipv4\r\nRecvTime=" + QString::number(time).toStdU16String() + u"\r\nid=" + id;
}

}  // namespace

// Each private slot is one Qt Test case, run in order by QTEST_MAIN, and every case builds its own
// dialog.
class DeviceListAccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void ListsAreLabelledAndPanesNamed() {
    CVarnelDlg dlg(nullptr, nullptr);
    for (const auto& [list, label, pane, paneName] :
         {std::tuple{IDC_LIST_V4, IDC_LABEL_V4, IDC_INFO_V4, QStringLiteral("设备详情(通过Ipv4)")},
          std::tuple{IDC_LIST_V6, IDC_LABEL_V6, IDC_INFO_V6, QStringLiteral("设备详情(通过Ipv6)")}}) {
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dlg.Control(list));
      QVERIFY(iface != nullptr);
      QCOMPARE(iface->role(), QAccessible::List);
      const QString text = qobject_cast<QLabel*>(dlg.Control(label))->text();
      // The list's accessible name is exactly its label's text, and that text has no ampersand in
      // it.
      QCOMPARE(iface->text(QAccessible::Name), text);
      QVERIFY(!text.contains(u'&'));
      const auto labels = iface->relations(QAccessible::Label);
      QCOMPARE(labels.size(), 1);
      QCOMPARE(labels[0].first->object(), dlg.Control(label));
      QCOMPARE(QAccessible::queryAccessibleInterface(dlg.Control(pane))->text(QAccessible::Name), paneName);
    }
    // The window opens in the IPv4 list.
    QCOMPARE(dlg.focusWidget(), dlg.List(CVarnelDlg::V4));
  }

  void ItemsFollowTheDevicesAndGoWithThem() {
    const int64_t t = 1700000000123;
    int64_t now = t;
    CVarnelDlg dlg(nullptr, nullptr);
    // The dialog reads the time through this lambda, so changing now moves its clock without any
    // waiting.
    dlg.SetClock([&] { return now; });
    // With the offline box checked, silent devices stay listed with a marker instead of being
    // removed.
    dlg.ShowOfflineBox(CVarnelDlg::V4)->setChecked(true);
    QListView* list = dlg.List(CVarnelDlg::V4);
    const DeviceItemModel* items = dlg.Items(CVarnelDlg::V4);
    auto label = [&](int row) { return items->index(row).data().toString(); };
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    QCOMPARE(iface->childCount(), 0);
    QCOMPARE(iface->child(0), nullptr);
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A"));
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.21:50000", t, u"B"));
    QCOMPARE(iface->childCount(), 2);
    QAccessibleInterface* first = iface->child(0);
    QAccessibleInterface* second = iface->child(1);
    QCOMPARE(first->role(), QAccessible::ListItem);
    QCOMPARE(first->text(QAccessible::Name), label(0));
    QCOMPARE(second->text(QAccessible::Name), label(1));
    QCOMPARE(iface->child(1), second);  // one interface per row
    QCOMPARE(iface->indexOfChild(second), 1);
    // The item reports the list as its parent, and its selected state follows the selection model.
    QCOMPARE(second->parent(), iface);
    QVERIFY(!second->state().selected);
    list->selectionModel()->select(items->index(1), QItemSelectionModel::Select);
    QVERIFY(second->state().selected);

    // Silent past the threshold: the marker is part of the name.
    now = t + 3000;
    // Both records carry RecvTime t, so at now = t + 3000 each has been silent for 3000 ms; the
    // timer pass marks them offline, and both rows stay because the box is checked.
    dlg.OnTimer();
    QCOMPARE(items->rowCount(), 2);
    second = iface->child(1);
    QCOMPARE(second->text(QAccessible::Name), label(1));
    QVERIFY(second->text(QAccessible::Name).endsWith(QStringLiteral("[离线]")));

    // Gone: the rows' interfaces are gone with them.
    const QAccessible::Id secondId = QAccessible::uniqueId(second);
    dlg.ShowOfflineBox(CVarnelDlg::V4)->setChecked(false);
    // Unchecking the box and running the timer drops the offline rows, which here are both of
    // them.
    dlg.OnTimer();
    QCOMPARE(items->rowCount(), 0);
    QCOMPARE(iface->childCount(), 0);
    // A null lookup by id shows that the row's interface was removed along with the row.
    QCOMPARE(QAccessible::accessibleInterface(secondId), nullptr);
  }

  // Two rows: the keyboard context-menu event that a Menu key delivers, and Shift+F10.
  void MenuKeysOpenTheMenuOnItsFirstEntry_data() {
    QTest::addColumn<bool>("shiftF10");
    QTest::newRow("Menu") << false;
    QTest::newRow("Shift+F10") << true;
  }
  void MenuKeysOpenTheMenuOnItsFirstEntry() {
    QFETCH(bool, shiftF10);
    const int64_t t = 1700000000123;
    CVarnelDlg dlg(nullptr, nullptr);
    dlg.SetClock([&] { return t; });
    dlg.Model(CVarnelDlg::V4).OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A"));
    // The window is shown and exposed first, so that the popup can open.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QListView* list = dlg.List(CVarnelDlg::V4);
    list->selectionModel()->select(dlg.Items(CVarnelDlg::V4)->index(0), QItemSelectionModel::Select);
    if (shiftF10) {
      QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    } else {
      // A context-menu event with the Keyboard reason is what a Menu key press delivers.
      QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1), list->mapToGlobal(QPoint(1, 1)));
      QApplication::sendEvent(list, &event);
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->activeAction(), menu->actions().value(0));
    menu->close();
    // F10 alone is no menu key.
    QTest::keyClick(list, Qt::Key_F10);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
  }
};

// QTEST_MAIN makes the application and runs the slots; the moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(DeviceListAccessibleTest)
#include "device_list_accessible_test.moc"

// The window's device list (a QListView over DeviceItemModel, driven by QtDeviceListView)
// against the in-memory list box the device-list logic is written for: the same edits
// leave the same items, data and selection, the item model stays consistent under Qt's
// own model checker, and only the user's selections reach the details.

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/CDeviceListModel.h"
#include "app/MemoryDeviceListView.h"
#include "app/ui/DeviceItemModel.h"
#include "app/ui/DeviceListAccessible.h"
#include "app/ui/QtDeviceListView.h"
#include "ini/IniSectionInfo.h"

namespace {

// One edit of the list-view interface: 'a'ppend, 'i'nsert at, 'd'elete at, 's'elect, 'l'abel
// a row anew (delete plus insert keeping the selection, as the list logic relabels).
struct Edit {
  char op;
  int index;
};

struct Lists {
  QListView list;
  DeviceItemModel items;
  std::unique_ptr<QAbstractItemModelTester> tester;
  std::unique_ptr<QtDeviceListView> view;
  int userSelections = 0;

  Lists() {
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    tester = std::make_unique<QAbstractItemModelTester>(&items, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view = std::make_unique<QtDeviceListView>(&list, &items);
    view->SetUserSelectionHandler([this] { ++userSelections; });
  }
};

std::u16string Record(const std::u16string& key, int64_t time, const std::u16string& id) {
  return u"[" + key + u"]\r\nRecvSockType=Ipv4\r\nRecvTime=" + QString::number(time).toStdU16String() + u"\r\nid=" + id;
}

class TextsSink : public IDeviceDetailsSink {
 public:
  void SetDetailsText(const std::u16string& text) override { texts.push_back(text); }
  std::vector<std::u16string> texts;
};

}  // namespace

Q_DECLARE_METATYPE(QList<Edit>)

class DeviceListViewTest : public QObject {
  Q_OBJECT

 private slots:
  void EditsBehaveAsTheListBox_data() {
    QTest::addColumn<QList<Edit>>("edits");
    // Three rows, the middle one selected, then each edit around the selection.
    const QList<Edit> three{{'a', 0}, {'a', 0}, {'a', 0}, {'s', 1}};
    QTest::newRow("delete the selected row: none selected") << three + QList<Edit>{{'d', 1}};
    QTest::newRow("delete above the selection: it moves up") << three + QList<Edit>{{'d', 0}};
    QTest::newRow("delete below the selection: it stays") << three + QList<Edit>{{'d', 2}};
    QTest::newRow("delete the last selected row") << three + QList<Edit>{{'s', 2}, {'d', 2}};
    QTest::newRow("delete without a selection") << three + QList<Edit>{{'s', -1}, {'d', 0}};
    QTest::newRow("insert above the selection: it moves down") << three + QList<Edit>{{'i', 0}, {'i', 1}};
    QTest::newRow("insert at the selection: it moves down") << three + QList<Edit>{{'i', 1}};
    QTest::newRow("insert below and past the end") << three + QList<Edit>{{'i', 2}, {'i', 9}, {'i', -1}};
    QTest::newRow("relabel the selected row: it stays selected") << three + QList<Edit>{{'l', 1}};
    QTest::newRow("relabel another row") << three + QList<Edit>{{'l', 0}, {'l', 2}};
    QTest::newRow("select out of range: none") << three + QList<Edit>{{'s', 3}, {'s', 1}, {'s', -2}};
    QTest::newRow("edits out of range change nothing") << three + QList<Edit>{{'d', 3}, {'d', -1}};
    QTest::newRow("empty the list") << three + QList<Edit>{{'d', 0}, {'d', 0}, {'d', 0}, {'d', 0}};
  }
  void EditsBehaveAsTheListBox() {
    QFETCH(QList<Edit>, edits);
    Lists qt;
    MemoryDeviceListView memory;
    std::vector<std::unique_ptr<IniSectionInfo>> sections;
    int made = 0;
    for (const Edit& e : edits) {
      for (IDeviceListView* view :
           {static_cast<IDeviceListView*>(qt.view.get()), static_cast<IDeviceListView*>(&memory)}) {
        const std::u16string label = u"device " + QString::number(made).toStdU16String();
        switch (e.op) {
          case 'a': view->SetItemData(view->AppendItem(label), nullptr); break;
          case 'i': view->InsertItem(e.index, label); break;
          case 'd': view->DeleteItem(e.index); break;
          case 's': view->SetSelection(e.index); break;
          case 'l': {
            const int selection = view->GetSelection();
            IniSectionInfo* data = view->GetItemData(e.index);
            view->DeleteItem(e.index);
            view->InsertItem(e.index, label + u" relabelled");
            view->SetSelection(selection);
            view->SetItemData(e.index, data);
            break;
          }
        }
      }
      // Every row carries its own section, so that a row that moved is told apart.
      if (e.op == 'a' || e.op == 'i') {
        for (int row = 0; row < memory.GetCount(); ++row) {
          if (memory.GetItemData(row) != nullptr) continue;
          sections.push_back(std::make_unique<IniSectionInfo>());
          memory.SetItemData(row, sections.back().get());
          qt.view->SetItemData(row, sections.back().get());
        }
      }
      ++made;
      const QByteArray step = QByteArray(1, e.op) + ' ' + QByteArray::number(e.index);
      QVERIFY2(qt.view->GetCount() == memory.GetCount(), step.constData());
      for (int row = -1; row <= memory.GetCount(); ++row) {
        QVERIFY2(qt.view->GetItemLabel(row) == memory.GetItemLabel(row), step.constData());
        QVERIFY2(qt.view->GetItemData(row) == memory.GetItemData(row), step.constData());
        if (row >= 0 && row < memory.GetCount())
          QCOMPARE(qt.items.index(row).data().toString().toStdU16String(), memory.GetItemLabel(row));
      }
      QVERIFY2(qt.view->GetSelection() == memory.GetSelection(), step.constData());
      // The view's own idea agrees: one selected row at most, and it is current.
      const QModelIndexList selected = qt.list.selectionModel()->selectedIndexes();
      QCOMPARE(selected.size(), memory.GetSelection() < 0 ? 0 : 1);
      if (memory.GetSelection() >= 0) QCOMPARE(qt.list.currentIndex().row(), memory.GetSelection());
    }
    QCOMPARE(qt.userSelections, 0);
  }

  void OnlyTheUsersSelectionReachesTheDetails() {
    Lists qt;
    qt.view->SetItemData(qt.view->AppendItem(u"A"), nullptr);
    qt.view->SetItemData(qt.view->AppendItem(u"B"), nullptr);
    qt.list.resize(200, 200);
    qt.list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&qt.list));
    QTest::mouseClick(qt.list.viewport(), Qt::LeftButton, {}, qt.list.visualRect(qt.items.index(1)).center());
    QCOMPARE(qt.userSelections, 1);
    QCOMPARE(qt.view->GetSelection(), 1);
    QTest::keyClick(&qt.list, Qt::Key_Up);
    QCOMPARE(qt.userSelections, 2);
    QCOMPARE(qt.view->GetSelection(), 0);
    qt.view->SetSelection(1);
    qt.view->DeleteItem(1);
    QCOMPARE(qt.userSelections, 2);
  }

  // The list logic relabels a selected device while it merges a record; the details it
  // then shows are the merged device's, once. A view that reported its own selection
  // back would write the pane before the merge, and with the device's data not yet set.
  void DetailsFollowTheMergedRecordAsWithTheListBox() {
    const int64_t t = 1700000000123;
    Lists qt;
    MemoryDeviceListView memory;
    TextsSink qtTexts, memoryTexts;
    CDeviceListModel qtModel(qt.view.get(), &qtTexts), memoryModel(&memory, &memoryTexts);
    qt.view->SetUserSelectionHandler([&] {
      ++qt.userSelections;
      qtModel.ShowDeviceDetails();
    });
    for (CDeviceListModel* model : {&qtModel, &memoryModel}) {
      model->SetClock([&] { return t; });
      model->SetAutoRefresh(true);
      model->OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A"));
      model->OnRecvDevMsg(Record(u"192.168.1.21:50000", t, u"B"));
      model->OnRecvDevMsg(Record(u"192.168.1.21:50000", t, u"B2"));
      model->OnRecvDevMsg(Record(u"192.168.1.20:50000", t, u"A2"));
    }
    QCOMPARE(qt.view->GetSelection(), memory.GetSelection());
    QVERIFY(memory.GetSelection() >= 0);
    QVERIFY(qtTexts.texts == memoryTexts.texts);
    QCOMPARE(qt.userSelections, 0);
  }

  void MarksShowAfterTheLabelAndDescribeTheItem() {
    Lists qt;
    qt.list.setProperty(kDeviceListProperty, true);
    InstallDeviceListAccessible();
    qt.view->SetItemData(qt.view->AppendItem(u"NAS-01"), nullptr);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(&qt.list)->child(0);
    QCOMPARE(item->text(QAccessible::Name), QStringLiteral("NAS-01"));
    QCOMPARE(item->text(QAccessible::Description), QString());
    QSignalSpy changed(&qt.items, &QAbstractItemModel::dataChanged);
    qt.view->SetItemMark(0, u" (DNS-SD)", u"found by DNS-SD");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(qt.items.index(0).data().toString(), QStringLiteral("NAS-01 (DNS-SD)"));
    QCOMPARE(qt.items.index(0).data(DeviceItemModel::LabelRole).toString(), QStringLiteral("NAS-01"));
    QVERIFY(qt.view->GetItemLabel(0) == u"NAS-01");  // what the list logic compares
    QCOMPARE(item->text(QAccessible::Name), QStringLiteral("NAS-01 (DNS-SD)"));
    QCOMPARE(item->text(QAccessible::Description), QStringLiteral("found by DNS-SD"));
    qt.view->SetItemMark(0, u" (DNS-SD)", u"found by DNS-SD");
    QCOMPARE(changed.count(), 1);  // unchanged: nothing to tell
    // An item inserted in its place starts without.
    qt.view->DeleteItem(0);
    qt.view->InsertItem(0, u"NAS-01");
    QCOMPARE(qt.items.index(0).data().toString(), QStringLiteral("NAS-01"));
  }

  void TheDeviceInterfaceFollowsTheListsPropertyNotItsParent_data() {
    QTest::addColumn<bool>("marked");
    QTest::newRow("marked") << true;
    QTest::newRow("unmarked: Qt's own") << false;
  }
  void TheDeviceInterfaceFollowsTheListsPropertyNotItsParent() {
    QFETCH(bool, marked);
    InstallDeviceListAccessible();
    QWidget parent;
    auto* list = new QListView(&parent);
    if (marked) list->setProperty(kDeviceListProperty, true);
    DeviceItemModel items;
    list->setModel(&items);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface != nullptr);
    QCOMPARE(dynamic_cast<DeviceListAccessible*>(iface) != nullptr, marked);
  }
};

QTEST_MAIN(DeviceListViewTest)
#include "device_list_view_test.moc"

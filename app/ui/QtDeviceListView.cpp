#include "app/ui/QtDeviceListView.h"

#include <QListWidget>
#include <QSignalBlocker>

namespace {
QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
constexpr int kSectionRole = Qt::UserRole;
}  // namespace

int QtDeviceListView::GetCount() const { return list_->count(); }

int QtDeviceListView::AppendItem(std::u16string_view label) {
  const QSignalBlocker quiet(list_);
  list_->addItem(ToQString(label));
  return list_->count() - 1;
}

void QtDeviceListView::InsertItem(int index, std::u16string_view label) {
  if (index < 0 || index > list_->count()) index = list_->count();
  const QSignalBlocker quiet(list_);
  const QSignalBlocker quietSelection(list_->selectionModel());
  const int selected = GetSelection();
  list_->insertItem(index, ToQString(label));
  // The selection follows its item down, as in a list box.
  if (selected >= index) SetSelection(selected + 1);
}

void QtDeviceListView::DeleteItem(int index) {
  if (index < 0 || index >= list_->count()) return;
  const QSignalBlocker quiet(list_);
  const QSignalBlocker quietSelection(list_->selectionModel());
  const int selected = GetSelection();
  delete list_->takeItem(index);
  if (selected == index) {
    SetSelection(-1);
  } else if (selected > index) {
    SetSelection(selected - 1);
  } else {
    SetSelection(selected);
  }
}

std::u16string QtDeviceListView::GetItemLabel(int index) const {
  const QListWidgetItem* item = list_->item(index);
  if (item == nullptr) return {};
  const QString text = item->text();
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

IniSectionInfo* QtDeviceListView::GetItemData(int index) const {
  const QListWidgetItem* item = list_->item(index);
  if (item == nullptr) return nullptr;
  return reinterpret_cast<IniSectionInfo*>(item->data(kSectionRole).value<quintptr>());
}

void QtDeviceListView::SetItemData(int index, IniSectionInfo* section) {
  QListWidgetItem* item = list_->item(index);
  if (item == nullptr) return;
  const QSignalBlocker quiet(list_);
  item->setData(kSectionRole, QVariant::fromValue(reinterpret_cast<quintptr>(section)));
}

int QtDeviceListView::GetSelection() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? -1 : list_->row(selected.first());
}

void QtDeviceListView::SetSelection(int index) {
  const QSignalBlocker quiet(list_);
  const QSignalBlocker quietSelection(list_->selectionModel());
  if (index < 0 || index >= list_->count()) {
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
  } else {
    list_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  }
  // Blocked signals leave the view unaware of the change: repaint it.
  list_->viewport()->update();
}

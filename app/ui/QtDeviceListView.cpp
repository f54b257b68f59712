/*
 * Adapts a QListView and its DeviceItemModel to the device-list interface. Row changes go to the
 * model, and the selection is read from and written through the view's selection model. Each
 * mutating method runs inside an OwnChange, which raises changing_. The selectionChanged
 * connection forwards to the user handler only when changing_ is zero, so only the user's own
 * selection changes reach it.
 */
#include "app/ui/QtDeviceListView.h"

#include <QItemSelectionModel>
#include <QListView>

#include "app/ui/DeviceItemModel.h"

namespace {

QString ToQString(std::u16string_view text) {
  // char16_t and QChar are both 16-bit UTF-16 code units, so the view's data is used as QChar text
  // without conversion.
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Marks a change of the list view's own for its duration.
class OwnChange {
 public:
  // A counter rather than a flag, so nested changes (DeleteItem calling Select) stay marked until
  // the outermost one ends.
  explicit OwnChange(int& depth) : depth_(depth) { ++depth_; }
  ~OwnChange() { --depth_; }
  OwnChange(const OwnChange&) = delete;
  OwnChange& operator=(const OwnChange&) = delete;

 private:
  int& depth_;
};

}  // namespace

QtDeviceListView::QtDeviceListView(QListView* list, DeviceItemModel* model) : list_(list), model_(model) {
  list_->setModel(model_);
  // The connection has list_ as its context, and the destructor disconnects it, so the lambda
  // never runs on a destroyed object.
  selectionChanged_ = QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, list_, [this] {
    if (changing_ == 0 && onUserSelection_) onUserSelection_();
  });
}

QtDeviceListView::~QtDeviceListView() { QObject::disconnect(selectionChanged_); }

int QtDeviceListView::GetCount() const { return model_->rowCount(); }

int QtDeviceListView::AppendItem(std::u16string_view label) {
  const OwnChange own(changing_);
  const int row = GetCount();
  model_->InsertRow(row, ToQString(label));
  return row;
}

void QtDeviceListView::InsertItem(int index, std::u16string_view label) {
  // An index outside 0..count appends at the end, as a list box does.
  if (index < 0 || index > GetCount()) index = GetCount();
  const OwnChange own(changing_);
  // The selection model moves the selection down with its item, as a list box does.
  model_->InsertRow(index, ToQString(label));
}

void QtDeviceListView::DeleteItem(int index) {
  if (!Valid(index)) return;
  const OwnChange own(changing_);
  const int selected = GetSelection();
  model_->RemoveRow(index);
  // The view makes the next row current and selects it where the selected row went; a
  // list box leaves none. Elsewhere the selection has moved with its row already.
  const int expected = selected == index ? -1 : (selected > index ? selected - 1 : selected);
  if (GetSelection() != expected || list_->currentIndex().row() != expected) Select(expected);
}

std::u16string QtDeviceListView::GetItemLabel(int index) const {
  if (!Valid(index)) return {};
  const QString& text = model_->Label(index);
  // Copies the QString's UTF-16 code units one for one; the model's label is not kept referenced.
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

IniSectionInfo* QtDeviceListView::GetItemData(int index) const {
  return Valid(index) ? model_->Section(index) : nullptr;
}

void QtDeviceListView::SetItemData(int index, IniSectionInfo* section) {
  if (Valid(index)) model_->SetSection(index, section);
}

int QtDeviceListView::GetSelection() const {
  const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
  // The list is single-selection, so the first selected index is the only one; an empty selection
  // gives -1.
  return selected.isEmpty() ? -1 : selected.first().row();
}

void QtDeviceListView::SetSelection(int index) {
  const OwnChange own(changing_);
  Select(Valid(index) ? index : -1);
}

void QtDeviceListView::SetItemMark(int index, std::u16string_view mark, std::u16string_view description) {
  if (Valid(index)) model_->SetMark(index, ToQString(mark), ToQString(description));
}

void QtDeviceListView::Select(int index) {
  QItemSelectionModel* selection = list_->selectionModel();
  if (index < 0) {
    selection->clearSelection();
    // The current index is cleared too, with NoUpdate, so no row stays focused and the next arrow
    // key does not start from an old row.
    selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  } else {
    // ClearAndSelect makes the row current and the only selected one in a single step.
    selection->setCurrentIndex(model_->index(index), QItemSelectionModel::ClearAndSelect);
  }
}

/*
 * Holds the rows of one device list and serves them to a Qt view: each row's label, its section
 * pointer, and a mark and description that other sources add. Rows are inserted and removed one at
 * a time, wrapped in the begin/end notifications that views and the accessible list rely on.
 */
#include "app/ui/DeviceItemModel.h"

// Only the invisible root has children, so the list stays flat and any valid parent reports zero
// rows.
int DeviceItemModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DeviceItemModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return row.mark.isEmpty() ? row.label : row.label + row.mark;
    case Qt::AccessibleDescriptionRole: return row.description;
    case SectionRole: return QVariant::fromValue(reinterpret_cast<quintptr>(row.section));
    case LabelRole: return row.label;
    case MarkRole: return row.mark;
    default: return {};
  }
}

QHash<int, QByteArray> DeviceItemModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(SectionRole, "section");
  names.insert(LabelRole, "label");
  names.insert(MarkRole, "mark");
  return names;
}

void DeviceItemModel::InsertRow(int row, const QString& label) {
  beginInsertRows(QModelIndex(), row, row);
  rows_.insert(rows_.begin() + row, Row{label, nullptr, {}, {}});
  endInsertRows();
}

void DeviceItemModel::RemoveRow(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

// An unchanged mark and description return early, so no dataChanged goes out to trigger a repaint
// and an accessible name-change event.
void DeviceItemModel::SetMark(int row, const QString& mark, const QString& description) {
  Row& r = rows_[static_cast<size_t>(row)];
  if (r.mark == mark && r.description == description) return;
  r.mark = mark;
  r.description = description;
  const QModelIndex at = index(row);
  emit dataChanged(at, at, {Qt::DisplayRole, Qt::AccessibleDescriptionRole, MarkRole});
}

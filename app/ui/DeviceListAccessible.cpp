/*
 * Lets assistive technology reach a device list and its rows. The factory gives a
 * DeviceListAccessible only to lists marked with kDeviceListProperty. That interface follows the
 * list's model and keeps items_ (one slot per row) in step with inserts, removals, changes and
 * resets. child() creates row interfaces lazily and registers them with Qt's accessibility cache.
 * Each holds a guarded list pointer and a row number that Renumber rewrites when earlier rows
 * shift.
 */
#include "app/ui/DeviceListAccessible.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace {

// One device of a list. It holds no QObject: the list tells it when its row goes.
class DeviceItemAccessible : public QAccessibleInterface {
 public:
  DeviceItemAccessible(QListView* list, int row) : list_(list), row_(row) {}

  // A row of -1 makes Index() invalid, so isValid() turns false, text() and rect() give empty
  // values and state() reports invalid.
  void Detach() { row_ = -1; }
  void SetRow(int row) { row_ = row; }
  int Row() const { return row_; }

  bool isValid() const override { return !list_.isNull() && Index().isValid(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_.isNull() ? nullptr : list_->window()->windowHandle(); }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return Index().data(Qt::DisplayRole).toString();
    if (t == QAccessible::Description) return Index().data(Qt::AccessibleDescriptionRole).toString();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  // visualRect is in viewport coordinates; shifting it by the viewport's global origin gives a
  // screen rectangle.
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = list_->visualRect(Index());
    return r.translated(list_->viewport()->mapToGlobal(QPoint(0, 0)));
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.selectable = true;
    s.focusable = true;
    const QModelIndex index = Index();
    s.selected = list_->selectionModel()->isSelected(index);
    s.focused = list_->hasFocus() && list_->currentIndex() == index;
    if (!list_->viewport()->rect().intersects(list_->visualRect(index))) s.offscreen = true;
    if (!list_->isVisible()) s.invisible = true;
    return s;
  }

 private:
  // Looks the row up afresh on each call, so the interface follows whatever row number it
  // currently holds.
  QModelIndex Index() const {
    return row_ < 0 || list_.isNull() || list_->model() == nullptr ? QModelIndex() : list_->model()->index(row_, 0);
  }

  QPointer<QListView> list_;
  int row_;
};

QAccessibleInterface* DeviceListFactory(const QString&, QObject* object) {
  auto* list = qobject_cast<QListView*>(object);
  if (list == nullptr || !list->property(kDeviceListProperty).toBool()) return nullptr;
  return new DeviceListAccessible(list);
}

}  // namespace

// items_ starts with one null slot per current row. Each connection uses the list as its context
// but its lambda captures this, which is why the destructor disconnects them all.
DeviceListAccessible::DeviceListAccessible(QListView* list) : QAccessibleWidget(list, QAccessible::List) {
  QAbstractItemModel* model = list->model();
  if (model == nullptr) return;
  items_.resize(model->rowCount());
  connections_ << QObject::connect(model, &QAbstractItemModel::rowsInserted, list,
                                   [this](const QModelIndex&, int first, int last) { RowsInserted(first, last); });
  connections_ << QObject::connect(
      model, &QAbstractItemModel::rowsAboutToBeRemoved, list,
      [this](const QModelIndex&, int first, int last) { RowsAboutToBeRemoved(first, last); });
  connections_ << QObject::connect(
      model, &QAbstractItemModel::dataChanged, list,
      [this](const QModelIndex& from, const QModelIndex& to) { RowsChanged(from.row(), to.row()); });
  connections_ << QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, list, [this] { ForgetAll(); });
  // After a reset the slots are sized to the new row count, all null, because ForgetAll emptied
  // them just before.
  connections_ << QObject::connect(model, &QAbstractItemModel::modelReset, list,
                                   [this] { items_.resize(childCount()); });
}

DeviceListAccessible::~DeviceListAccessible() {
  for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
  ForgetAll();
}

QListView* DeviceListAccessible::list() const { return static_cast<QListView*>(widget()); }

int DeviceListAccessible::childCount() const { return list()->model() == nullptr ? 0 : list()->model()->rowCount(); }

// Creates a row's interface on first request and caches it in items_; registering it gives it a
// unique id in Qt's cache. An index past items_ yields null even if the model has more rows.
QAccessibleInterface* DeviceListAccessible::child(int index) const {
  if (index < 0 || index >= childCount() || index >= items_.size()) return nullptr;
  if (items_[index] != nullptr) return items_[index];
  auto* iface = new DeviceItemAccessible(list(), index);
  QAccessible::registerAccessibleInterface(iface);
  items_[index] = iface;
  return iface;
}

// The role and parent checks come before the cast, so only this list's row interfaces are read; a
// detached one has row -1 and yields -1.
int DeviceListAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (child == nullptr || child->role() != QAccessible::ListItem || child->parent() != this) return -1;
  const int row = static_cast<const DeviceItemAccessible*>(child)->Row();
  return row >= 0 && row < items_.size() && items_[row] == child ? row : -1;
}

QAccessibleInterface* DeviceListAccessible::childAt(int x, int y) const {
  const QModelIndex row = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
  return row.isValid() ? child(row.row()) : nullptr;
}

QAccessibleInterface* DeviceListAccessible::focusChild() const {
  if (list()->hasFocus() && list()->currentIndex().isValid()) return child(list()->currentIndex().row());
  return QAccessibleWidget::focusChild();
}

// Example: with five slots, inserting rows 1 to 2 adds two null slots at 1, then Renumber(3) moves
// the interfaces formerly at rows 1 to 4 to rows 3 to 6.
void DeviceListAccessible::RowsInserted(int first, int last) {
  if (first <= items_.size()) {
    items_.insert(first, last - first + 1, nullptr);
    Renumber(last + 1);
  }
  // Nobody listens: no interface needs to be made for the event.
  if (!QAccessible::isActive()) return;
  for (int row = first; row <= last; ++row) {
    QAccessibleEvent event(list(), QAccessible::ObjectCreated);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
  }
}

// The range is clipped to items_: with four slots, removing rows 2 to 6 handles rows 2 and 3 only.
// Each existing interface gets ObjectDestroyed while still at its row, then is forgotten; the
// slots are removed and later rows renumbered from first.
void DeviceListAccessible::RowsAboutToBeRemoved(int first, int last) {
  const int end = std::min<int>(last, static_cast<int>(items_.size()) - 1);
  if (end < first) return;
  for (int row = end; row >= first; --row) {
    if (items_[row] == nullptr) continue;
    QAccessibleEvent event(list(), QAccessible::ObjectDestroyed);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
    Forget(items_[row]);
  }
  items_.remove(first, end - first + 1);
  Renumber(first);
}

// Each changed row is announced as a name change, because its name is the display text, which
// includes the mark.
void DeviceListAccessible::RowsChanged(int first, int last) {
  if (!QAccessible::isActive()) return;
  for (int row = first; row <= last; ++row) {
    QAccessibleEvent event(list(), QAccessible::NameChanged);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
  }
}

// Takes the slots out first, so items_ is already empty while each interface is detached and
// deleted.
void DeviceListAccessible::ForgetAll() {
  const QList<QAccessibleInterface*> items = std::exchange(items_, {});
  for (QAccessibleInterface* item : items)
    if (item != nullptr) Forget(item);
}

void DeviceListAccessible::Forget(QAccessibleInterface* item) {
  static_cast<DeviceItemAccessible*>(item)->Detach();
  QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item));
}

void DeviceListAccessible::Renumber(qsizetype from) {
  for (qsizetype row = from; row < items_.size(); ++row)
    if (items_[row] != nullptr) static_cast<DeviceItemAccessible*>(items_[row])->SetRow(static_cast<int>(row));
}

// The function-local static runs its initializer once per process, so repeated calls install the
// factory only once.
void InstallDeviceListAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(DeviceListFactory);
    return true;
  }();
  (void)installed;
}

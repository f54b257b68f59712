#include "app/ui/DeviceListAccessible.h"

#include <QAbstractItemModel>
#include <QListWidget>
#include <QPointer>
#include <QWindow>

namespace {

// One device of a list. It holds no QObject: the list tells it when its row goes.
class DeviceItemAccessible : public QAccessibleInterface {
 public:
  DeviceItemAccessible(QListWidget* list, QListWidgetItem* item) : list_(list), item_(item) {}

  void Detach() { item_ = nullptr; }
  QListWidgetItem* Item() const { return item_; }

  bool isValid() const override { return !list_.isNull() && item_ != nullptr; }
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
    return isValid() && t == QAccessible::Name ? item_->text() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = list_->visualItemRect(item_);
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
    s.selected = item_->isSelected();
    s.focused = list_->hasFocus() && list_->currentItem() == item_;
    if (!list_->viewport()->rect().intersects(list_->visualItemRect(item_))) s.offscreen = true;
    if (!list_->isVisible()) s.invisible = true;
    return s;
  }

 private:
  QPointer<QListWidget> list_;
  QListWidgetItem* item_;
};

QAccessibleInterface* DeviceListFactory(const QString& key, QObject* object) {
  if (key != QLatin1String("QListWidget") || object == nullptr || object->parent() == nullptr ||
      !object->parent()->inherits("CVarnelDlg")) {
    return nullptr;
  }
  return new DeviceListAccessible(static_cast<QListWidget*>(object));
}

}  // namespace

DeviceListAccessible::DeviceListAccessible(QListWidget* list) : QAccessibleWidget(list, QAccessible::List) {
  QAbstractItemModel* model = list->model();
  connections_ << QObject::connect(model, &QAbstractItemModel::rowsInserted, list,
                                   [this](const QModelIndex&, int first, int last) { RowsInserted(first, last); });
  connections_ << QObject::connect(
      model, &QAbstractItemModel::rowsAboutToBeRemoved, list,
      [this](const QModelIndex&, int first, int last) { RowsAboutToBeRemoved(first, last); });
  connections_ << QObject::connect(
      model, &QAbstractItemModel::dataChanged, list,
      [this](const QModelIndex& from, const QModelIndex& to) { RowsChanged(from.row(), to.row()); });
  connections_ << QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, list, [this] { ForgetAll(); });
}

DeviceListAccessible::~DeviceListAccessible() {
  for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
  ForgetAll();
}

QListWidget* DeviceListAccessible::list() const { return static_cast<QListWidget*>(widget()); }

int DeviceListAccessible::childCount() const { return list()->count(); }

QAccessibleInterface* DeviceListAccessible::child(int index) const {
  QListWidgetItem* item = list()->item(index);
  if (item == nullptr) return nullptr;
  const auto known = items_.constFind(item);
  if (known != items_.constEnd()) return QAccessible::accessibleInterface(*known);
  auto* iface = new DeviceItemAccessible(list(), item);
  items_.insert(item, QAccessible::registerAccessibleInterface(iface));
  return iface;
}

int DeviceListAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (child == nullptr || child->role() != QAccessible::ListItem || child->parent() != this) return -1;
  const QListWidgetItem* item = static_cast<const DeviceItemAccessible*>(child)->Item();
  return item == nullptr ? -1 : list()->row(item);
}

QAccessibleInterface* DeviceListAccessible::childAt(int x, int y) const {
  const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
  QListWidgetItem* item = list()->itemAt(at);
  return item == nullptr ? nullptr : child(list()->row(item));
}

QAccessibleInterface* DeviceListAccessible::focusChild() const {
  if (list()->hasFocus() && list()->currentItem() != nullptr) return child(list()->currentRow());
  return QAccessibleWidget::focusChild();
}

void DeviceListAccessible::RowsInserted(int first, int last) {
  for (int row = first; row <= last; ++row) {
    QAccessibleEvent event(list(), QAccessible::ObjectCreated);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
  }
}

void DeviceListAccessible::RowsAboutToBeRemoved(int first, int last) {
  for (int row = last; row >= first; --row) {
    QListWidgetItem* item = list()->item(row);
    if (item == nullptr) continue;
    if (items_.contains(item)) {
      QAccessibleEvent event(list(), QAccessible::ObjectDestroyed);
      event.setChild(row);
      QAccessible::updateAccessibility(&event);
    }
    Forget(item);
  }
}

void DeviceListAccessible::RowsChanged(int first, int last) {
  for (int row = first; row <= last; ++row) {
    QAccessibleEvent event(list(), QAccessible::NameChanged);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
  }
}

void DeviceListAccessible::ForgetAll() {
  const QList<QListWidgetItem*> items = items_.keys();
  for (QListWidgetItem* item : items) Forget(item);
}

void DeviceListAccessible::Forget(QListWidgetItem* item) {
  const auto known = items_.find(item);
  if (known == items_.end()) return;
  const QAccessible::Id id = *known;
  items_.erase(known);
  if (auto* iface = static_cast<DeviceItemAccessible*>(QAccessible::accessibleInterface(id))) iface->Detach();
  QAccessible::deleteAccessibleInterface(id);
}

void InstallDeviceListAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(DeviceListFactory);
    return true;
  }();
  (void)installed;
}

#pragma once
// DeviceListAccessible: what assistive technology sees of a device list. Qt's own
// interface for item views offers no relations, so a screen reader could not learn which
// label names the list; this one is a widget interface (name, states, and the label whose
// buddy the list is, as "labelled by") whose children are the list's devices, each named
// by its label (the offline marker included), selectable, with its place on the screen.
// The window's lists get it through InstallDeviceListAccessible(). User-interface thread only.

#include <QAccessibleWidget>
#include <QHash>
#include <QList>
#include <QMetaObject>

class QListWidget;
class QListWidgetItem;

class DeviceListAccessible : public QAccessibleWidget {
 public:
  explicit DeviceListAccessible(QListWidget* list);
  ~DeviceListAccessible() override;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

 private:
  QListWidget* list() const;
  // Tells the bridge of rows that come, change and go; a row's interface goes with it.
  void RowsInserted(int first, int last);
  void RowsAboutToBeRemoved(int first, int last);
  void RowsChanged(int first, int last);
  void ForgetAll();
  void Forget(QListWidgetItem* item);

  mutable QHash<QListWidgetItem*, QAccessible::Id> items_;
  QList<QMetaObject::Connection> connections_;
};

// Makes the lists of the window (CVarnelDlg) use DeviceListAccessible; once per process.
void InstallDeviceListAccessible();

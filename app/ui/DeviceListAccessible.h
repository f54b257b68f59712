#pragma once
// DeviceListAccessible: what assistive technology sees of a device list. Qt's own
// interface for item views offers no relations, so a screen reader could not learn which
// label names the list; this one is a widget interface (name, states, and the label whose
// buddy the list is, as "labelled by") whose children are the list's devices, each named
// by its label (the offline marker and any mark included) with the row's accessible
// description, selectable, with its place on the screen. A QListView gets it when its
// property kDeviceListProperty is true, once InstallDeviceListAccessible() has run; the
// interface follows the model the list has when it is first asked for, so set the model
// before marking the list.
// User-interface thread only.

#include <QAccessibleWidget>
#include <QList>
#include <QMetaObject>

class QListView;

inline constexpr char kDeviceListProperty[] = "deviceList";

class DeviceListAccessible : public QAccessibleWidget {
 public:
  explicit DeviceListAccessible(QListView* list);
  ~DeviceListAccessible() override;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

 private:
  QListView* list() const;
  // Tells the bridge of rows that come, change and go; a row's interface goes with it.
  void RowsInserted(int first, int last);
  void RowsAboutToBeRemoved(int first, int last);
  void RowsChanged(int first, int last);
  void ForgetAll();
  void Forget(QAccessibleInterface* item);
  void Renumber(qsizetype from);

  // The interface of each row, null until asked for, kept in step with the rows. Each
  // knows its row by number: a persistent index a row would make every insert and
  // removal pay for all the rows.
  mutable QList<QAccessibleInterface*> items_;
  QList<QMetaObject::Connection> connections_;
};

// Makes the lists marked with kDeviceListProperty use DeviceListAccessible; once per process.
void InstallDeviceListAccessible();

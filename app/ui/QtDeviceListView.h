#pragma once
// QtDeviceListView: the device-list operations over a QListView showing a DeviceItemModel,
// with the behaviour of an unsorted single-selection list box: changes made here never
// report back as a selection change (only the user's clicks and keys do, through the
// handler), and deleting an item moves the selection as a list box moves it. The view
// and its selection model keep their signals, so the view repaints and assistive
// technology hears of every change. User-interface thread only.

#include <QMetaObject>
#include <functional>

#include "app/IDeviceListView.h"

class DeviceItemModel;
class QListView;

class QtDeviceListView : public IDeviceListView {
 public:
  // Sets `model` on `list`. Both must outlive this object.
  QtDeviceListView(QListView* list, DeviceItemModel* model);
  ~QtDeviceListView() override;
  QtDeviceListView(const QtDeviceListView&) = delete;
  QtDeviceListView& operator=(const QtDeviceListView&) = delete;

  int GetCount() const override;
  int AppendItem(std::u16string_view label) override;
  void InsertItem(int index, std::u16string_view label) override;
  void DeleteItem(int index) override;
  std::u16string GetItemLabel(int index) const override;
  IniSectionInfo* GetItemData(int index) const override;
  void SetItemData(int index, IniSectionInfo* section) override;
  int GetSelection() const override;
  void SetSelection(int index) override;
  void SetItemMark(int index, std::u16string_view mark, std::u16string_view description) override;

  // Called when the user changes the selection; never for a change made here.
  void SetUserSelectionHandler(std::function<void()> handler) { onUserSelection_ = std::move(handler); }

 private:
  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  void Select(int index);

  QListView* list_;
  DeviceItemModel* model_;
  std::function<void()> onUserSelection_;
  int changing_ = 0;  // inside a change of this object's own
  QMetaObject::Connection selectionChanged_;
};

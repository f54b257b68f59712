#pragma once
// QtDeviceListView: the device-list operations over a QListWidget, with the behaviour of
// an unsorted single-selection list box: programmatic changes never report back as a
// selection change (only the user's clicks do), and deleting an item moves the
// selection as a list box moves it. User-interface thread only.

#include "app/IDeviceListView.h"

class QListWidget;

class QtDeviceListView : public IDeviceListView {
 public:
  explicit QtDeviceListView(QListWidget* list) : list_(list) {}

  int GetCount() const override;
  int AppendItem(std::u16string_view label) override;
  void InsertItem(int index, std::u16string_view label) override;
  void DeleteItem(int index) override;
  std::u16string GetItemLabel(int index) const override;
  IniSectionInfo* GetItemData(int index) const override;
  void SetItemData(int index, IniSectionInfo* section) override;
  int GetSelection() const override;
  void SetSelection(int index) override;

 private:
  QListWidget* list_;
};

#pragma once
// MemoryDeviceListView: a device list view held in memory, with the list-box behaviour
// the model relies on (see IDeviceListView). For programs without a window and for tests.

#include <string>
#include <vector>

#include "app/IDeviceListView.h"

class MemoryDeviceListView : public IDeviceListView {
 public:
  struct Item {
    std::u16string label;
    IniSectionInfo* data = nullptr;
    std::u16string mark;  // what another source marks it with (SetItemMark)
  };

  int GetCount() const override { return static_cast<int>(items_.size()); }
  int AppendItem(std::u16string_view label) override {
    ++changes_;
    items_.push_back({std::u16string(label), nullptr, {}});
    return GetCount() - 1;
  }
  void InsertItem(int index, std::u16string_view label) override {
    ++changes_;
    if (index < 0 || index > GetCount()) index = GetCount();
    items_.insert(items_.begin() + index, {std::u16string(label), nullptr, {}});
    if (selection_ >= index) ++selection_;
  }
  void DeleteItem(int index) override {
    if (index < 0 || index >= GetCount()) return;
    ++changes_;
    items_.erase(items_.begin() + index);
    if (selection_ == index)
      selection_ = -1;
    else if (selection_ > index)
      --selection_;
  }
  std::u16string GetItemLabel(int index) const override {
    return Valid(index) ? items_[static_cast<size_t>(index)].label : std::u16string();
  }
  IniSectionInfo* GetItemData(int index) const override {
    return Valid(index) ? items_[static_cast<size_t>(index)].data : nullptr;
  }
  void SetItemData(int index, IniSectionInfo* section) override {
    if (Valid(index)) items_[static_cast<size_t>(index)].data = section;
  }
  void SetItemMark(int index, std::u16string_view mark, std::u16string_view /*description*/) override {
    if (Valid(index)) items_[static_cast<size_t>(index)].mark = mark;
  }
  int GetSelection() const override { return selection_; }
  void SetSelection(int index) override { selection_ = Valid(index) ? index : -1; }

  const std::vector<Item>& Items() const { return items_; }
  // The edits a user would see: appends, inserts and deletes.
  int Changes() const { return changes_; }

 private:
  bool Valid(int index) const { return index >= 0 && index < GetCount(); }

  std::vector<Item> items_;
  int selection_ = -1;
  int changes_ = 0;
};

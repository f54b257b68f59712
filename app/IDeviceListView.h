#pragma once
// IDeviceListView: the list control a device list model drives (one per family).
//
// Items are ordered; each has a label and a data pointer to its device section (not
// owned: the model's document owns the sections). The window implements this over its
// list widget; tests implement it in memory. Called on the user-interface thread only.
//
// Contract the model relies on (it is the behaviour of an unsorted single-selection
// list box):
//  - indices run from 0 to GetCount() - 1; a read outside gives "" or null;
//  - AppendItem adds at the end and returns the new index; new items have null data;
//  - DeleteItem shifts the later items up by one; deleting the selected item leaves no
//    selection, a selection after the deleted item moves up with its item;
//  - SetSelection(-1) clears the selection; SetSelection never reports back as a
//    selection change (the model calls ShowDeviceDetails itself where it must).

#include <string>
#include <string_view>

class IniSectionInfo;

class IDeviceListView {
 public:
  virtual ~IDeviceListView() = default;

  virtual int GetCount() const = 0;
  virtual int AppendItem(std::u16string_view label) = 0;
  virtual void InsertItem(int index, std::u16string_view label) = 0;
  virtual void DeleteItem(int index) = 0;
  virtual std::u16string GetItemLabel(int index) const = 0;
  virtual IniSectionInfo* GetItemData(int index) const = 0;
  virtual void SetItemData(int index, IniSectionInfo* section) = 0;
  // The selected index, or -1 for none.
  virtual int GetSelection() const = 0;
  virtual void SetSelection(int index) = 0;
  // What a source other than the announcements adds to an item: a mark shown after its
  // label and a description for assistive technology. New items have neither; a view
  // that shows neither may ignore them.
  virtual void SetItemMark(int /*index*/, std::u16string_view /*mark*/, std::u16string_view /*description*/) {}
};

#pragma once
// DeviceEventView: a device list view (IDeviceListView) held in memory that is also the
// model's observer (IDeviceListObserver), so that a program without a window can print
// the list's changes as they happen. Attach it to its model as both (SetObserver).
//
// Each change the model tells becomes a DeviceEvent at once, its device read while the
// model still holds the section (a leaving device before it is destroyed); the events
// are taken after the model's call has returned (TakeEvents). Nothing is copied between
// changes. Single-threaded, like the model it serves.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/IDeviceListObserver.h"
#include "app/IDeviceListView.h"
#include "tools/events/DeviceEvent.h"

class DeviceEventView final : public IDeviceListView, public IDeviceListObserver {
 public:
  // `family` names the list in every event: "ipv4" or "ipv6".
  explicit DeviceEventView(std::string family);

  int GetCount() const override;
  int AppendItem(std::u16string_view label) override;
  void InsertItem(int index, std::u16string_view label) override;
  void DeleteItem(int index) override;
  std::u16string GetItemLabel(int index) const override;
  IniSectionInfo* GetItemData(int index) const override;
  void SetItemData(int index, IniSectionInfo* section) override;
  int GetSelection() const override { return selection_; }
  void SetSelection(int index) override { selection_ = Valid(index) ? index : -1; }

  void OnDeviceChange(Change change, IniSectionInfo& device, std::u16string_view id, bool offline) override;

  // The events since the last call, in the order they happened.
  std::vector<DeviceEvent> TakeEvents();

  // Every listed device as it is now, in list order.
  std::vector<DeviceState> Devices() const;

 private:
  struct Item {
    std::u16string label;
    IniSectionInfo* data = nullptr;
  };
  // How the list shows a device: its identifier and marker, as the model last told.
  struct Shown {
    std::u16string id;
    bool offline = false;
  };

  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  DeviceState StateOf(IniSectionInfo& section, std::u16string_view id, bool offline) const;

  std::string family_;
  std::vector<Item> items_;
  std::unordered_map<const IniSectionInfo*, Shown> shown_;
  int selection_ = -1;
  std::vector<DeviceEvent> events_;
};

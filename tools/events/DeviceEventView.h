#pragma once
// DeviceEventView: a device list view (IDeviceListView) held in memory that reports
// what the device-list model does to it as DeviceEvents, so that a program without a
// window can print the list's changes as they happen.
//
// The model changes a label by deleting the item and inserting the new label at the
// same index; the view reads that pair as one change. Events collect while the model
// works and are taken after the model's call has returned (TakeEvents): a new device's
// keys are merged only after its item is appended.
//
// The sweep destroys a device's section before it deletes the item, so what a leaving
// device reports comes from RememberDevices(), which the owner calls right before every
// sweep. Single-threaded, like the model it serves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/IDeviceListView.h"
#include "tools/events/DeviceEvent.h"

class DeviceEventView final : public IDeviceListView {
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

  // The events since the last call, in the order they happened. Reads the sections of
  // the devices still listed, so call it only after the model's call has returned.
  std::vector<DeviceEvent> TakeEvents();

  // Copies every listed device's keys, for the report of a device the next sweep removes.
  void RememberDevices();

  // Every listed device as it is now, in list order.
  std::vector<DeviceState> Devices() const;

 private:
  struct Item {
    std::u16string label;
    IniSectionInfo* data = nullptr;
    std::u16string id;       // the label without the offline marker
    bool offline = false;    // the label carries the marker
    bool announced = false;  // its "appeared" has been recorded
    DeviceState remembered;  // the device's keys at the last RememberDevices
  };
  struct Pending {
    DeviceEvent::Kind kind;
    IniSectionInfo* section;  // read when the events are taken; null once the device is gone
    DeviceState state;        // the label's part now; the rest when `section` is null
  };
  struct Deleted {
    int index;
    Item item;
  };

  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  // A deletion not followed by an insertion at its index was a removal.
  void SettleDeletion();
  void Record(DeviceEvent::Kind kind, IniSectionInfo* section, const Item& item);

  std::string family_;
  std::vector<Item> items_;
  int selection_ = -1;
  std::optional<Deleted> deleted_;  // the deletion that may be the first half of a relabel
  std::vector<Pending> pending_;
};

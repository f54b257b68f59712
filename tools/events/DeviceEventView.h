#pragma once
// DeviceEventView: a device list view (IDeviceListView) held in memory that is also the
// model's observer (IDeviceListObserver), so that a program without a window can print
// the list's changes as they happen. Attach it to its model as both (SetObserver).
//
// Each change the model tells becomes a DeviceEvent at once, its device read while the
// model still holds the section (a leaving device before it is destroyed); the events
// are taken after the model's call has returned (TakeEvents). Nothing is copied between
// changes. Single-threaded, like the model it serves.
//
// Given its model (SetModel), a device also carries what a discovery source found of it
// (CDeviceListModel::SourceHostOf): a DNS-SD host's own row is keyed and named by the
// host as it came from the LAN (escaped only where printed), and a change of those facts
// that leaves the label as it was (a host joining or leaving an announcing device, a new
// service or model) is one Changed event, taken with the next TakeEvents.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/IDeviceListObserver.h"
#include "app/IDeviceListView.h"
#include "tools/events/DeviceEvent.h"

class CDeviceListModel;

class DeviceEventView final : public IDeviceListView, public IDeviceListObserver {
 public:
  // `family` names the list in every event: "ipv4" or "ipv6".
  explicit DeviceEventView(std::string family);
  // The model this view serves, read for what sources found of a device; may be null.
  void SetModel(const CDeviceListModel* model) { model_ = model; }

  int GetCount() const override;
  int AppendItem(std::u16string_view label) override;
  void InsertItem(int index, std::u16string_view label) override;
  void DeleteItem(int index) override;
  std::u16string GetItemLabel(int index) const override;
  IniSectionInfo* GetItemData(int index) const override;
  void SetItemData(int index, IniSectionInfo* section) override;
  int GetSelection() const override { return selection_; }
  void SetSelection(int index) override { selection_ = Valid(index) ? index : -1; }
  // The model marks an item whenever its source facts are settled: the cue to compare them.
  void SetItemMark(int index, std::u16string_view mark, std::u16string_view description) override;
  // The mark the model last gave item `index` (the window shows it after the label).
  std::u16string GetItemMark(int index) const;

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
    size_t facts = 0;           // fingerprint of the source facts last told
    bool factsPending = false;  // they changed since, with no event yet
  };

  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  DeviceState StateOf(IniSectionInfo& section, std::u16string_view id, bool offline) const;
  size_t FactsOf(const IniSectionInfo& section) const;

  std::string family_;
  const CDeviceListModel* model_ = nullptr;
  std::vector<Item> items_;
  // The model gives every marked item the same mark: held once, with the marked devices.
  std::u16string mark_;
  std::unordered_set<const IniSectionInfo*> marked_;
  std::vector<IniSectionInfo*> factsPending_;
  std::unordered_map<const IniSectionInfo*, Shown> shown_;
  int selection_ = -1;
  std::vector<DeviceEvent> events_;
};

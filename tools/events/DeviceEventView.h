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
// Given its model (SetModel), a device also carries what the discovery sources found of
// it (CDeviceListModel::SourceHostsOf): a source's own row is keyed by the host it
// appeared with and named by its first host, as they came from the LAN (escaped only
// where printed), and a change of those facts that leaves the label as it was (a host
// joining or leaving a row, a new service, model, computer name or workgroup) is one
// Changed event, taken with the next TakeEvents.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/IDeviceListObserver.h"
#include "app/IDeviceListView.h"
#include "tools/events/DeviceEvent.h"

class CDeviceListModel;
namespace sources {
struct SourceHost;
}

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
    std::u16string key;  // as its first event gave it
    std::u16string id;
    bool offline = false;
    size_t facts = 0;           // fingerprint of the source facts last told
    bool factsPending = false;  // they changed since, with no event yet
  };

  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  DeviceState StateOf(IniSectionInfo& section, std::u16string_view id, bool offline) const;
  std::u16string RowKey(const IniSectionInfo& section, const std::vector<const sources::SourceHost*>& hosts) const;
  size_t FactsOf(const IniSectionInfo& section) const;

  std::string family_;
  const CDeviceListModel* model_ = nullptr;
  std::vector<Item> items_;
  // Each marked item's mark: one source's, or several after each other.
  std::unordered_map<const IniSectionInfo*, std::u16string> marked_;
  std::vector<IniSectionInfo*> factsPending_;
  std::unordered_map<const IniSectionInfo*, Shown> shown_;
  int selection_ = -1;
  std::vector<DeviceEvent> events_;
};

#include "tools/events/DeviceEventView.h"

#include <utility>

#include "app/AnnouncementProtocol.h"
#include "app/CDeviceListModel.h"
#include "ini/IniSectionInfo.h"

DeviceEventView::DeviceEventView(std::string family) : family_(std::move(family)) {}

int DeviceEventView::GetCount() const { return static_cast<int>(items_.size()); }

int DeviceEventView::AppendItem(std::u16string_view label) {
  items_.push_back({std::u16string(label), nullptr});
  return GetCount() - 1;
}

void DeviceEventView::InsertItem(int index, std::u16string_view label) {
  if (index < 0 || index > GetCount()) index = GetCount();
  items_.insert(items_.begin() + index, {std::u16string(label), nullptr});
  if (selection_ >= index) ++selection_;
}

void DeviceEventView::DeleteItem(int index) {
  if (!Valid(index)) return;
  items_.erase(items_.begin() + index);
  if (selection_ == index)
    selection_ = -1;
  else if (selection_ > index)
    --selection_;
}

std::u16string DeviceEventView::GetItemLabel(int index) const {
  return Valid(index) ? items_[static_cast<size_t>(index)].label : std::u16string();
}

IniSectionInfo* DeviceEventView::GetItemData(int index) const {
  return Valid(index) ? items_[static_cast<size_t>(index)].data : nullptr;
}

void DeviceEventView::SetItemData(int index, IniSectionInfo* section) {
  if (Valid(index)) items_[static_cast<size_t>(index)].data = section;
}

DeviceState DeviceEventView::StateOf(IniSectionInfo& section, std::u16string_view id, bool offline) const {
  DeviceState state;
  state.family = family_;
  state.key = section.name;
  state.id = id;
  state.offline = offline;
  state.recvTimeMs = section.GetKeyInt64(announcement::kKeyRecvTime, 0);
  // The address keys as the details pane reads them (case-sensitive prefixes), with
  // its allowance of references for the whole device.
  int hopsLeft = CDeviceListModel::kMaxDetailsReferenceHops;
  for (IniKeyInfo& key : section) {
    if (!announcement::IsAddressKey(key.name)) continue;
    std::u16string_view value;
    if (!key.ReadStringView(value, hopsLeft)) value = {};
    state.addresses.emplace_back(value);
  }
  return state;
}

void DeviceEventView::OnDeviceChange(Change change, IniSectionInfo& device, std::u16string_view id, bool offline) {
  DeviceEvent::Kind kind = DeviceEvent::Kind::Changed;  // a new identifier, or back online
  switch (change) {
    case Change::Appeared: kind = DeviceEvent::Kind::Appeared; break;
    case Change::ShownOffline: kind = DeviceEvent::Kind::Offline; break;
    case Change::Left: kind = DeviceEvent::Kind::Left; break;
    case Change::Relabelled:
    case Change::BackOnline: break;
  }
  events_.push_back({kind, StateOf(device, id, offline)});
  if (change == Change::Left)
    shown_.erase(&device);
  else
    shown_[&device] = Shown{std::u16string(id), offline};
}

std::vector<DeviceEvent> DeviceEventView::TakeEvents() {
  std::vector<DeviceEvent> events;
  events.swap(events_);
  return events;
}

std::vector<DeviceState> DeviceEventView::Devices() const {
  std::vector<DeviceState> devices;
  devices.reserve(items_.size());
  for (const Item& item : items_) {
    if (item.data == nullptr) {
      DeviceState state;
      state.family = family_;
      state.id = item.label;
      devices.push_back(std::move(state));
      continue;
    }
    const auto shown = shown_.find(item.data);
    devices.push_back(shown != shown_.end() ? StateOf(*item.data, shown->second.id, shown->second.offline)
                                            : StateOf(*item.data, item.label, false));
  }
  return devices;
}

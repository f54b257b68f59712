#include "tools/events/DeviceEventView.h"

#include <utility>

#include "app/CDeviceListModel.h"
#include "ini/IniSectionInfo.h"

namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The keys of a device section that an event reports; the label's part is left alone.
void ReadSection(IniSectionInfo& section, DeviceState& state) {
  state.key = section.name;
  state.recvTimeMs = section.GetKeyInt64(u"RecvTime", 0);
  state.addresses.clear();
  // The address keys as the details pane reads them (case-sensitive prefixes).
  for (IniKeyInfo& key : section)
    if (StartsWith(key.name, u"ipv4[") || StartsWith(key.name, u"ipv6["))
      state.addresses.push_back(key.ReadString(u""));
}

}  // namespace

DeviceEventView::DeviceEventView(std::string family) : family_(std::move(family)) {}

int DeviceEventView::GetCount() const { return static_cast<int>(items_.size()); }

int DeviceEventView::AppendItem(std::u16string_view label) {
  SettleDeletion();
  Item item;
  item.label = label;
  item.id = label;
  items_.push_back(std::move(item));
  return GetCount() - 1;
}

void DeviceEventView::InsertItem(int index, std::u16string_view label) {
  if (index < 0 || index > GetCount()) index = GetCount();
  Item item;
  const bool relabel = deleted_ && deleted_->index == index;
  if (relabel) {
    item = std::move(deleted_->item);
    deleted_.reset();
  } else {
    SettleDeletion();
  }
  const bool wasOffline = item.offline;
  item.label = label;
  // The model writes the stored id, with the marker when offline; an id that itself ends
  // in the marker is told apart by comparing with the stored id.
  std::u16string stored = item.data != nullptr ? item.data->GetKeyString(u"id", u"") : std::u16string();
  const std::u16string_view marker = CDeviceListModel::kOfflineMarker;
  if (label == stored) {
    item.id = std::move(stored);
    item.offline = false;
  } else if (label.size() >= marker.size() && label.substr(label.size() - marker.size()) == marker) {
    item.id = label.substr(0, label.size() - marker.size());
    item.offline = true;
  } else {
    item.id = label;
    item.offline = false;
  }
  items_.insert(items_.begin() + index, item);
  if (selection_ >= index) ++selection_;
  if (relabel && item.data != nullptr)
    Record(item.offline && !wasOffline ? DeviceEvent::Kind::Offline : DeviceEvent::Kind::Changed, item.data, item);
}

void DeviceEventView::DeleteItem(int index) {
  if (!Valid(index)) return;
  SettleDeletion();
  deleted_ = Deleted{index, std::move(items_[static_cast<size_t>(index)])};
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
  if (!Valid(index)) return;
  Item& item = items_[static_cast<size_t>(index)];
  item.data = section;
  if (!item.announced && section != nullptr) {
    item.announced = true;
    Record(DeviceEvent::Kind::Appeared, section, item);
  }
}

void DeviceEventView::Record(DeviceEvent::Kind kind, IniSectionInfo* section, const Item& item) {
  Pending pending{kind, section, {}};
  pending.state.family = family_;
  pending.state.id = item.id;
  pending.state.offline = item.offline;
  pending_.push_back(std::move(pending));
}

void DeviceEventView::SettleDeletion() {
  if (!deleted_) return;
  Item item = std::move(deleted_->item);
  deleted_.reset();
  if (!item.announced) return;
  // The section is gone by now (the model drops it first): report what was remembered,
  // and let earlier events of the same device do so too.
  for (Pending& p : pending_) {
    if (p.section != item.data || item.data == nullptr) continue;
    p.section = nullptr;
    p.state.key = item.remembered.key;
    p.state.addresses = item.remembered.addresses;
    p.state.recvTimeMs = item.remembered.recvTimeMs;
  }
  Pending left{DeviceEvent::Kind::Left, nullptr, std::move(item.remembered)};
  left.state.family = family_;
  left.state.id = item.id;
  left.state.offline = item.offline;
  pending_.push_back(std::move(left));
}

std::vector<DeviceEvent> DeviceEventView::TakeEvents() {
  SettleDeletion();
  std::vector<DeviceEvent> events;
  events.reserve(pending_.size());
  for (Pending& p : pending_) {
    if (p.section != nullptr) ReadSection(*p.section, p.state);
    events.push_back({p.kind, std::move(p.state)});
  }
  pending_.clear();
  return events;
}

void DeviceEventView::RememberDevices() {
  for (Item& item : items_)
    if (item.data != nullptr) ReadSection(*item.data, item.remembered);
}

std::vector<DeviceState> DeviceEventView::Devices() const {
  std::vector<DeviceState> devices;
  devices.reserve(items_.size());
  for (const Item& item : items_) {
    DeviceState state;
    state.family = family_;
    state.id = item.id;
    state.offline = item.offline;
    if (item.data != nullptr) ReadSection(*item.data, state);
    devices.push_back(std::move(state));
  }
  return devices;
}

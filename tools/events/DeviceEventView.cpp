/*
 * Keeps an in-memory copy of the list the model edits through the view interface: each item's
 * label and section pointer, plus a selection that follows inserts and deletes. OnDeviceChange
 * turns each change into an event at once. It also records in shown_ how the device was last told,
 * including a fingerprint of its source facts. When the model calls SetItemMark, the fingerprint
 * is compared again, and a changed one queues the device in factsPending_. TakeEvents then adds
 * one Changed event for each queued device and hands over everything. shown_ and marked_ are keyed
 * by section pointer and cleared when the device leaves.
 */
#include "tools/events/DeviceEventView.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "app/AnnouncementProtocol.h"
#include "app/CDeviceListModel.h"
#include "app/DeviceDetailsText.h"
#include "app/sources/SourceHost.h"
#include "ini/IniSectionInfo.h"
#include "platform/Utf.h"

DeviceEventView::DeviceEventView(std::string family) : family_(std::move(family)) {}

int DeviceEventView::GetCount() const { return static_cast<int>(items_.size()); }

int DeviceEventView::AppendItem(std::u16string_view label) {
  items_.push_back({std::u16string(label), nullptr});
  return GetCount() - 1;
}

// An out-of-range index appends. The selection shifts so it keeps the same item: with selection 2,
// inserting at 1 makes it 3, while inserting at 3 leaves it 2.
void DeviceEventView::InsertItem(int index, std::u16string_view label) {
  if (index < 0 || index > GetCount()) index = GetCount();
  items_.insert(items_.begin() + index, {std::u16string(label), nullptr});
  if (selection_ >= index) ++selection_;
}

// Deleting the selected item clears the selection, and later ones move down: with selection 4,
// deleting 1 makes it 3. Entries in shown_ and marked_ stay until the model reports Left.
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
  // A section without the receive-time key gives 0.
  state.recvTimeMs = section.GetKeyInt64(announcement::kKeyRecvTime, 0);
  // The address keys as the details pane reads them (case-sensitive prefixes), with
  // its allowance of references for the whole device.
  int hopsLeft = CDeviceListModel::kMaxDetailsReferenceHops;
  // Addresses keep the section's key order. A key whose value cannot be read still adds an empty
  // entry. hopsLeft is shared by all keys, so references followed for one address reduce the
  // allowance for the next.
  for (IniKeyInfo& key : section) {
    if (!announcement::IsAddressKey(key.name)) continue;
    std::u16string_view value;
    if (!key.ReadStringView(value, hopsLeft)) value = {};
    state.addresses.emplace_back(value);
  }
  // Without a model, sources stays {"announce"} and open stays empty.
  if (model_ == nullptr) return state;
  state.open = model_->OpenTargetOf(&section).url;
  const std::vector<const sources::SourceHost*> hosts = model_->SourceHostsOf(&section);
  if (hosts.empty()) return state;
  // A source row was not found by announcement, so sources is cleared and the loop below refills
  // it. Its addresses become the union of its hosts' addresses, in first-seen order without
  // repeats.
  if (model_->IsSourceRow(&section)) {
    // The row's section and label hold the host's text escaped for the window; the
    // printed forms escape it themselves, so they get it as it came.
    state.sources.clear();
    state.key = RowKey(section, hosts);
    state.id = platform::Utf8ToUtf16(hosts.front()->label);
    state.addresses.clear();
    for (const sources::SourceHost* host : hosts)
      for (const std::string& address : host->addresses) {
        std::u16string text = platform::Utf8ToUtf16(address);
        if (std::find(state.addresses.begin(), state.addresses.end(), text) == state.addresses.end())
          state.addresses.push_back(std::move(text));
      }
  }
  // Services are compared as type and port, so a service two hosts share is listed once. model
  // takes the first non-empty one, since an empty host model leaves it empty for the next host.
  for (const sources::SourceHost* host : hosts) {
    state.sources.emplace_back(sources::SourceName(host->source));
    for (const sources::SourceService& service : host->services) {
      DeviceService printed{std::string(sources::ServiceTypeName(service.kind)), service.port};
      if (std::find(state.services.begin(), state.services.end(), printed) == state.services.end())
        state.services.push_back(std::move(printed));
    }
    if (state.model.empty()) state.model = platform::Utf8ToUtf16(host->model);
    // Only WS-Discovery hosts give computer, workgroup and domain. If several do, the last host
    // with a fact overwrites earlier ones.
    if (host->source != sources::SourceKind::kWsDiscovery) continue;
    // Read as the details read them: "Workgroup:GROUP" or "Domain:NAME".
    for (const auto& [name, value] : host->Facts()) {
      if (name == "computer") state.computer = platform::Utf8ToUtf16(value);
      if (name == "workgroup") state.workgroup = platform::Utf8ToUtf16(value);
      if (name == "domain") state.domain = platform::Utf8ToUtf16(value);
    }
  }
  return state;
}

// The key recorded by the device's first event wins, so a row's printed key stays the same while
// its hosts change. Before that, it prefers the host whose escaped key is the section's name, and
// otherwise the first host's.
std::u16string DeviceEventView::RowKey(const IniSectionInfo& section,
                                       const std::vector<const sources::SourceHost*>& hosts) const {
  // A row keeps the key it appeared with while another source's host joins it (first in
  // source order) or its first host leaves it.
  if (const auto shown = shown_.find(&section); shown != shown_.end() && !shown->second.key.empty())
    return shown->second.key;
  for (const sources::SourceHost* host : hosts)
    if (devicedetails::EscapeText(host->key) == section.name) return platform::Utf8ToUtf16(host->key);
  return platform::Utf8ToUtf16(hosts.front()->key);
}

// Joins every printed field of each host, NUL between fields and \1 between hosts, then hashes the
// text. With no model or no hosts the result is 0.
size_t DeviceEventView::FactsOf(const IniSectionInfo& section) const {
  if (model_ == nullptr) return 0;
  const std::vector<const sources::SourceHost*> hosts = model_->SourceHostsOf(&section);
  if (hosts.empty()) return 0;
  // What a printed state shows of the hosts; their liveness is told by the label.
  std::string facts;
  for (const sources::SourceHost* host : hosts) {
    facts += std::to_string(static_cast<int>(host->source));
    for (const std::string* text :
         {&host->key, &host->label, &host->model, &host->hostName, &host->workgroup, &host->openUrl}) {
      facts.push_back('\0');
      facts += *text;
    }
    for (const sources::SourceService& service : host->services) {
      facts.push_back('\0');
      facts += std::to_string(static_cast<int>(service.kind)) + ':' + std::to_string(service.port);
    }
    for (const std::string& address : host->addresses) {
      facts.push_back('\0');
      facts += address;
    }
    facts.push_back('\1');
  }
  // The row-kind letter changes the fingerprint when the same hosts move between a source row and
  // a joined row.
  facts.push_back(model_->IsSourceRow(&section) ? 'o' : 'j');
  const size_t fingerprint = std::hash<std::string>{}(facts);
  // A real hash of 0 becomes 1, because Shown::facts uses 0 for no hosts.
  return fingerprint == 0 ? 1 : fingerprint;  // 0 stands for no host
}

// Sections not yet in shown_ are skipped, because their first event reads the facts itself. A
// changed fingerprint is stored at once, and the factsPending flag keeps a section from being
// queued twice.
void DeviceEventView::SetItemMark(int index, std::u16string_view mark, std::u16string_view /*description*/) {
  if (!Valid(index)) return;
  IniSectionInfo* data = items_[static_cast<size_t>(index)].data;
  if (data == nullptr) return;
  if (mark.empty()) {
    marked_.erase(data);
  } else if (std::u16string& shownMark = marked_[data]; shownMark != mark) {
    shownMark = mark;
  }
  const auto shown = shown_.find(data);
  if (shown == shown_.end()) return;  // its first event reads the facts
  const size_t facts = FactsOf(*data);
  if (facts == shown->second.facts) return;
  shown->second.facts = facts;
  if (!shown->second.factsPending) {
    shown->second.factsPending = true;
    factsPending_.push_back(data);
  }
}

std::u16string DeviceEventView::GetItemMark(int index) const {
  if (!Valid(index)) return {};
  const auto marked = marked_.find(items_[static_cast<size_t>(index)].data);
  return marked != marked_.end() ? marked->second : std::u16string();
}

void DeviceEventView::OnDeviceChange(Change change, IniSectionInfo& device, std::u16string_view id, bool offline) {
  // Relabelled and BackOnline both stay Changed.
  DeviceEvent::Kind kind = DeviceEvent::Kind::Changed;  // a new identifier, or back online
  switch (change) {
    case Change::Appeared: kind = DeviceEvent::Kind::Appeared; break;
    case Change::ShownOffline: kind = DeviceEvent::Kind::Offline; break;
    case Change::Left: kind = DeviceEvent::Kind::Left; break;
    case Change::Relabelled:
    case Change::BackOnline: break;
  }
  // The state is read before shown_ is erased, so a leaving row is still printed under the key it
  // appeared with.
  events_.push_back({kind, StateOf(device, id, offline)});
  // Erasing on Left means a queued fact change for this section is skipped by TakeEvents. A new
  // section that later reuses the same address starts with no stored state.
  if (change == Change::Left) {
    shown_.erase(&device);
    marked_.erase(&device);
  } else {
    // The event carries the facts as they are: none is owed for them any more.
    Shown& shown = shown_[&device];
    shown.key = events_.back().device.key;
    shown.id = id;
    shown.offline = offline;
    shown.facts = FactsOf(device);
    shown.factsPending = false;
  }
}

// Fact events come after those already queued, in queueing order, using the id and offline state
// last told.
std::vector<DeviceEvent> DeviceEventView::TakeEvents() {
  for (IniSectionInfo* data : factsPending_) {
    const auto shown = shown_.find(data);
    if (shown == shown_.end() || !shown->second.factsPending) continue;
    shown->second.factsPending = false;
    // Read while the model holds the section: a pending one is still listed.
    events_.push_back({DeviceEvent::Kind::Changed, StateOf(*data, shown->second.id, shown->second.offline)});
  }
  factsPending_.clear();
  std::vector<DeviceEvent> events;
  events.swap(events_);
  return events;
}

// An item without a section gives only family, its label as id, and the default sources. An item
// the model has not yet told is read with its label as id and offline false.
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

#include "app/CDeviceListModel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "app/AnnouncementProtocol.h"
#include "app/DeviceDetailsText.h"
#include "app/SharePath.h"
#include "base/TQByteBuffer.h"
#include "base/TQByteBufferManager.h"
#include "ini/IniLines.h"
#include "platform/Heap.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

namespace {

// Stands in until the window attaches its list: an empty list that ignores changes.
class NullListView final : public IDeviceListView {
 public:
  int GetCount() const override { return 0; }
  int AppendItem(std::u16string_view) override { return -1; }
  void InsertItem(int, std::u16string_view) override {}
  void DeleteItem(int) override {}
  std::u16string GetItemLabel(int) const override { return {}; }
  IniSectionInfo* GetItemData(int) const override { return nullptr; }
  void SetItemData(int, IniSectionInfo*) override {}
  int GetSelection() const override { return -1; }
  void SetSelection(int) override {}
};

class NullDetailsSink final : public IDeviceDetailsSink {
 public:
  void SetDetailsText(const std::u16string&) override {}
};

NullListView gNullView;
NullDetailsSink gNullDetails;

// now - then > limit, without overflow for any pair of values (RecvTime comes from the
// network and may hold anything).
bool OlderThan(int64_t now, int64_t then, int64_t limit) {
  int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) return now > then;
  return age > limit;
}

// After many devices went at once: the pool's idle buffers (a flood's backlog) and the
// heap the allocator keeps go back to the system.
void ReleaseFreedMemory() {
  if (auto* pool = TQByteBufferManagerT<TQByteBuffer>::Shared()) pool->FlushBuffers();
  platform::TrimHeap();
}

// The address of a sender's key without its port: "192.0.2.7" of "192.0.2.7:30001",
// "FE80::1%3" of "[FE80::1%3]:30001"; empty for anything else.
std::u16string_view SenderAddressOf(std::u16string_view name) {
  if (!name.empty() && name.front() == u'[') {
    const size_t close = name.find(u"]:");
    return close == std::u16string_view::npos ? std::u16string_view() : name.substr(1, close - 1);
  }
  const size_t colon = name.rfind(u':');
  if (colon == std::u16string_view::npos || name.find(u':') != colon) return {};
  return name.substr(0, colon);
}

// What a host's facts hold: the record, each string's heap block (none while short
// enough to live inside it) and the vectors' elements.
size_t SourceHostBytes(const sources::SourceHost& host) {
  size_t bytes = sizeof(sources::SourceHost);
  auto add = [&bytes](const std::string& text) {
    if (text.capacity() > std::string().capacity()) bytes += text.capacity() + 1;
  };
  for (const std::string* text : {&host.key, &host.label, &host.hostName, &host.model, &host.openUrl}) add(*text);
  for (const auto* list : {&host.addresses, &host.senderAddresses}) {
    bytes += list->capacity() * sizeof(std::string);
    for (const std::string& text : *list) add(text);
  }
  bytes += host.services.capacity() * sizeof(sources::SourceService);
  return bytes;
}

}  // namespace

CDeviceListModel::CDeviceListModel() : CDeviceListModel(nullptr, nullptr) {}

CDeviceListModel::CDeviceListModel(IDeviceListView* view, IDeviceDetailsSink* details)
    : view_(view != nullptr ? view : &gNullView), details_(details != nullptr ? details : &gNullDetails) {
  store_.SetRoomMaker([this](size_t, const IniSectionInfo* keep) { return EvictOldestOffline(keep); });
}

void CDeviceListModel::SetView(IDeviceListView* view) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  view_ = view != nullptr ? view : &gNullView;
  // The model takes the new view's items as they stand; from here on it changes them.
  rows_.Clear();
  const int count = view_->GetCount();
  for (int i = 0; i < count; ++i) rows_.Append(view_->GetItemData(i));
  detailsDevice_ = nullptr;
}

void CDeviceListModel::SetDetailsSink(IDeviceDetailsSink* details) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  details_ = details != nullptr ? details : &gNullDetails;
}

void CDeviceListModel::SetClock(Clock clock) { clock_ = std::move(clock); }

int64_t CDeviceListModel::Now() const { return clock_ ? clock_() : platform::WallClockMs(); }

void CDeviceListModel::SetDetailsText(const std::u16string& text) { details_->SetDetailsText(text); }

bool CDeviceListModel::OnRecvDevMsg(std::u16string_view recordText) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  MergeDeviceRecord(recordText);
  ShowDeviceDetails();
  return true;
}

std::u16string CDeviceListModel::RecordTextFromPayload(const void* data, size_t size) {
  std::u16string text;
  if (data == nullptr) return text;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t at = 0; at + sizeof(char16_t) <= size; at += sizeof(char16_t)) {
    char16_t unit;
    std::memcpy(&unit, bytes + at, sizeof unit);  // the buffer need not be aligned
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

IniSectionInfo* CDeviceListModel::GetDeviceSection(int index) const {
  if (index < 0 || index >= view_->GetCount()) return nullptr;
  return view_->GetItemData(index);
}

int CDeviceListModel::FindDeviceIndex(const IniSectionInfo* section) const {
  if (section == nullptr) return -1;
  return rows_.Row(section);
}

CDeviceListModel::DeviceEntry& CDeviceListModel::EntryOf(const IniSectionInfo* device) { return store_.Of(device); }

void CDeviceListModel::Tell(Change change, IniSectionInfo* device, std::u16string_view id, bool offline) {
  if (observer_ != nullptr && device != nullptr) observer_->OnDeviceChange(change, *device, id, offline);
}

bool CDeviceListModel::IsDeviceOnline(const IniSectionInfo* device) const {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  if (device == nullptr || rows_.Row(device) < 0) return false;
  const DeviceEntry* entry = store_.Find(device);
  if (entry == nullptr) return false;
  // Read as the sweep reads it; the stored value is a plain number.
  return !Silent(*entry, Now(), const_cast<IniSectionInfo*>(device)->GetKeyInt64(announcement::kKeyRecvTime, 0),
                 kSweepOfflineMs);
}

bool CDeviceListModel::Silent(const DeviceEntry& entry, int64_t now, int64_t recvTime, int64_t limitMs) const {
  // A source's word stands until it says otherwise (offline, gone); its refresh may fall
  // behind while its thread works through a flood, so only a long quiet counts.
  for (const SourceSlot& slot : entry.sources)
    if (slot.host != nullptr && !slot.gone && slot.host->alive &&
        !OlderThan(now, slot.heard, std::max(limitMs, kSourceQuietMs)))
      return false;
  // A source's row has no datagrams of its own: its sources alone keep it.
  if (entry.sourceOnly) return true;
  return OlderThan(now, recvTime, limitMs);
}

std::u16string CDeviceListModel::DeviceId(IniSectionInfo* device) {
  if (device == nullptr) return {};
  if (const DeviceEntry* entry = store_.Find(device); entry != nullptr && entry->sourceOnly) {
    // DNS-SD's instance name before WS-Discovery's computer name.
    for (const SourceSlot& slot : entry->sources)
      if (slot.host != nullptr) return devicedetails::EscapeText(slot.host->label);
    return {};
  }
  return device->GetKeyString(announcement::kKeyId, u"");
}

void CDeviceListModel::Clear() {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  for (int index = view_->GetCount() - 1; index >= 0; --index) RemoveDevice(index);
  // Sections the list never held (none, unless added from outside) go too.
  store_.Clear();
  rows_.Clear();
  sourceRows_.clear();
  senders_.clear();
  waitingAt_.clear();
  detailsDevice_ = nullptr;
  SetDetailsText(std::u16string());
}

bool CDeviceListModel::RemoveDevice(int index) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  if (index < 0 || index >= view_->GetCount()) return false;
  IniSectionInfo* device = view_->GetItemData(index);
  const int selection = view_->GetSelection();
  DeviceEntry* entry = store_.Find(device);
  if (device != nullptr && observer_ != nullptr) {
    // Told while the section can still be read, with the identifier the item shows (a
    // new one reaches the label only with the record after the one that brought it).
    const bool offline = entry != nullptr && entry->offline;
    std::u16string id = view_->GetItemLabel(index);
    if (offline && id.size() >= offlineMarker_.size() &&
        std::u16string_view(id).substr(id.size() - offlineMarker_.size()) == offlineMarker_)
      id.resize(id.size() - offlineMarker_.size());
    Tell(Change::Left, device, id, offline);
  }
  if (entry != nullptr && device != nullptr) {
    for (const SourceSlot& slot : entry->sources)
      if (slot.host != nullptr) IndexSource(device, *entry, *slot.host, false);
    if (const auto sender = senders_.find(std::u16string(SenderAddressOf(device->name)));
        sender != senders_.end() && sender->second == device)
      senders_.erase(sender);
  }
  if (device == detailsDevice_) detailsDevice_ = nullptr;
  store_.Remove(device);
  rows_.Remove(device);
  view_->DeleteItem(index);
  if (index == selection) SetDetailsText(std::u16string());
  return true;
}

void CDeviceListModel::CheckOffline() {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  int count = view_->GetCount();
  const int64_t now = Now();
  const bool showOffline = showOffline_;
  int removed = 0;
  for (int index = 0; index < count;) {
    IniSectionInfo* device = view_->GetItemData(index);
    const bool silent =
        device != nullptr ? Silent(EntryOf(device), now, SettleRecvTime(device, EntryOf(device), now), kSweepOfflineMs)
                          : OlderThan(now, 0, kSweepOfflineMs);
    if (!silent) {
      ++index;
      continue;
    }
    if (showOffline) {
      Change change{};
      std::u16string id = DeviceId(device);
      if (ApplyLabel(index, device, id, true, change)) Tell(change, device, id, true);
      ++index;
    } else {
      // The next item moves into this index.
      RemoveDevice(index);
      --count;
      ++removed;
    }
  }
  if (removed >= kReleaseAfterRemoved) ReleaseFreedMemory();
}

void CDeviceListModel::MergeDeviceRecord(std::u16string_view recordText) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  // The record's lines read as ParseText reads them, straight from the text: one pass,
  // no scratch document. Lines before the first header would go to the nameless
  // section, which the merge never looks at.
  std::u16string_view name;
  int headers = 0;
  recordKeys_.clear();
  ini::ForEachLine(recordText, ini::LineSeparator(recordText), [&](std::u16string_view line) {
    std::u16string_view header, key, value;
    if (ini::SectionHeaderName(line, header)) {
      if (++headers == 1) name = header;
    } else if (headers != 0 && ini::SplitKeyLine(line, key, value)) {
      recordKeys_.push_back({key, value});
    }
  });
  if (headers != 1) return;

  IniSectionInfo* device = store_.FindSection(name);
  // The observer hears of a change once the record is merged, so that it reads the
  // keys the record brought.
  bool tell = false;
  Change change = Change::Appeared;
  std::u16string shownId;
  bool shownOffline = false;
  if (device != nullptr) {
    // The label follows the previous announcement: the stored id and RecvTime.
    const int index = FindDeviceIndex(device);
    if (index >= 0) {
      shownId = device->GetKeyString(announcement::kKeyId, u"");
      shownOffline =
          Silent(EntryOf(device), Now(), device->GetKeyInt64(announcement::kKeyRecvTime, 0), kReceiptOfflineMs);
      tell = ApplyLabel(index, device, shownId, shownOffline, change);
    }
  } else {
    // Offline devices make room before a new sender is refused.
    if (store_.Count() >= kMaxDevices && !EvictOldestOffline(nullptr)) {
      ++droppedDevices_;
      return;
    }
    // A new device is listed only when the list has room for its record as it stands
    // and for its label.
    shownId = RecordLabel(recordText);
    size_t recordBytes = DeviceBudget::LabelBytes(shownId.size());
    for (const auto& [key, value] : recordKeys_)
      recordBytes += DeviceBudget::FreshBytes(key.size()) + DeviceBudget::FreshBytes(value.size()) + kKeyBytes;
    constexpr size_t kMostADevice = kMaxDeviceTextBytes + size_t{kMaxDeviceKeys} * kKeyBytes;
    if (!store_.MakeRoom(std::min(recordBytes, kMostADevice + DeviceBudget::LabelBytes(shownId.size())), nullptr)) {
      ++droppedDevices_;
      return;
    }
    const int index = view_->AppendItem(shownId);
    device = store_.AddDevice(name);
    view_->SetItemData(index, device);
    if (index >= 0) rows_.Append(device);
    if (index >= 0) store_.ChargeLabel(store_.Of(device), shownId.size());
    tell = index >= 0;
  }
  if (device == detailsDevice_) detailsDevice_ = nullptr;
  DeviceEntry& entry = EntryOf(device);
  DeviceKeyTable* keys = store_.KeysFor(*device);
  for (const auto& [key, value] : recordKeys_)
    if (!store_.MergeKey(device, entry, keys, key, value)) ++droppedKeys_;
  SettleRecvTime(device, entry, Now());
  if (tell) Tell(change, device, shownId, shownOffline);
  if (change == Change::Appeared && tell) JoinWaitingSource(device);
}

bool CDeviceListModel::EvictOldestOffline(const IniSectionInfo* keep) {
  int64_t heard = 0;
  const IniSectionInfo* oldest = store_.OldestHeard(keep, heard);
  if (oldest == nullptr || !OlderThan(Now(), heard, kSweepOfflineMs)) return false;
  const int index = FindDeviceIndex(oldest);
  if (index < 0) return false;  // not an item of this list: nothing to remove it from
  RemoveDevice(index);
  ++evictedDevices_;
  return true;
}

void CDeviceListModel::StoreRecvTime(IniKeyInfo& key, DeviceEntry& entry, int64_t ms) {
  if (store_.StoreNumber(key, entry, ms) && key.section == detailsDevice_) detailsDevice_ = nullptr;
}

int64_t CDeviceListModel::SettleRecvTime(IniSectionInfo* device, DeviceEntry& entry, int64_t now) {
  IniKeyInfo* key = device->FindKey(announcement::kKeyRecvTime);
  if (key == nullptr) {
    store_.PlaceHeard(device, entry, 0);
    return 0;
  }
  // The receiver stamps RecvTime with this clock before the record gets here, so a
  // later time came from the datagram, or the clock was stepped back since: the moment
  // of receipt, or of this sweep, is the latest the tool knows it heard the device.
  int64_t ms = key->ReadInt64(0);
  if (ms > now) ms = now;
  StoreRecvTime(*key, entry, ms);
  // The order of eviction follows the latest sign of life of any source.
  int64_t heard = ms;
  for (const SourceSlot& slot : entry.sources)
    if (slot.host != nullptr && !slot.gone) heard = std::max(heard, std::min(slot.heard, now));
  store_.PlaceHeard(device, entry, heard);
  return ms;
}

bool CDeviceListModel::ApplyLabel(int index, IniSectionInfo* device, std::u16string id, bool offline, Change& change) {
  bool wasOffline = false;
  if (device != nullptr) {
    DeviceEntry& entry = EntryOf(device);
    wasOffline = entry.offline;
    entry.offline = offline;
  }
  if (offline) id += offlineMarker_;
  if (!SetDeviceLabel(index, id)) return false;
  if (offline && !wasOffline)
    change = Change::ShownOffline;
  else if (!offline && wasOffline)
    change = Change::BackOnline;
  else
    change = Change::Relabelled;
  return true;
}

std::u16string CDeviceListModel::RecordLabel(std::u16string_view recordText) const {
  // The record's first "id", read as GetKeyString reads it. A value that may be a
  // "[Val]" or "[Sec]" form is read from the record parsed as a document, since a
  // reference is looked up in the record's own document.
  for (const auto& [key, value] : recordKeys_) {
    if (!ini::NamesMatch(key, announcement::kKeyId)) continue;
    if (value.empty() || value[0] != u'[') return std::u16string(value);
    IniFileManager parsed;
    parsed.ParseText(recordText, 0);
    return parsed.First()->value.GetKeyString(announcement::kKeyId, u"");
  }
  return {};
}

void CDeviceListModel::RefreshDeviceLabel(int index) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  IniSectionInfo* device = GetDeviceSection(index);
  if (device == nullptr) return;
  const std::u16string id = DeviceId(device);
  const bool offline =
      Silent(EntryOf(device), Now(), device->GetKeyInt64(announcement::kKeyRecvTime, 0), kReceiptOfflineMs);
  Change change{};
  if (ApplyLabel(index, device, id, offline, change)) Tell(change, device, id, offline);
}

bool CDeviceListModel::SetDeviceLabel(int index, std::u16string_view label) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  if (index < 0 || index >= view_->GetCount()) return false;
  if (view_->GetItemLabel(index) == label) return false;
  const int selection = view_->GetSelection();
  IniSectionInfo* data = view_->GetItemData(index);
  view_->DeleteItem(index);
  view_->InsertItem(index, label);
  view_->SetSelection(selection);
  view_->SetItemData(index, data);
  if (DeviceEntry* entry = store_.Find(data)) {
    store_.ChargeLabel(*entry, label.size());
    if (entry->HasSource()) ShowMarks(index, *entry);
  }
  return true;
}

void CDeviceListModel::ShowDeviceDetails() {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!autoRefresh_) return;
  const int selection = view_->GetSelection();
  if (selection < 0) {
    const int count = view_->GetCount();
    if (count > 0) view_->SetSelection(count - 1);
    SetDetailsText(std::u16string());
    return;
  }
  IniSectionInfo* device = GetDeviceSection(selection);
  if (device == nullptr) {
    SetDetailsText(std::u16string());
    return;
  }
  // The text of the last build holds while its device is unchanged and it read nothing
  // from other sections; every record still hands it to the pane, which keeps an equal
  // text and replaces one the user typed over.
  if (device != detailsDevice_ || detailsFollowOthers_) {
    detailsFollowOthers_ = BuildDetailsTextInto(*device, detailsText_);
    for (const sources::SourceHost* host : SourceHostsOf(device)) devicedetails::AppendSourceBlock(*host, detailsText_);
    detailsDevice_ = device;
    ++detailsBuilds_;
  }
  SetDetailsText(detailsText_);
}

std::u16string CDeviceListModel::BuildDetailsText(IniSectionInfo& device) {
  std::u16string out;
  BuildDetailsTextInto(device, out);
  return out;
}

bool CDeviceListModel::BuildDetailsTextInto(IniSectionInfo& device, std::u16string& out) {
  return devicedetails::BuildInto(device, out);
}

std::u16string CDeviceListModel::FormatRecvTime(int64_t ms) { return devicedetails::FormatRecvTime(ms); }

std::u16string CDeviceListModel::GetOpenSharePath() const {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  const int selection = view_->GetSelection();
  if (selection < 0) return {};
  IniSectionInfo* device = GetDeviceSection(selection);
  if (!IsDeviceOnline(device) || IsSourceRow(device)) return {};
  return sharepath::MakeSharePath(std::u16string_view(device->name));
}

CDeviceListModel::OpenTarget CDeviceListModel::OpenTargetOf(const IniSectionInfo* device) const {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  OpenTarget target;
  if (device == nullptr) return target;
  target.online = IsDeviceOnline(device);
  if (IsSourceRow(device) && SourceHostOf(device) != nullptr) {
    // A source publishes no share name: its row opens the host's share list by address.
    const sources::SourceHost& host = *SourceHostOf(device);
    target.url = platform::Utf8ToUtf16(host.openUrl);
    const bool smb = !host.services.empty() && host.services.front().kind == sources::ServiceKind::kSmb;
    if (smb && !host.openUrl.empty() && !host.addresses.empty()) {
      // The host's part of a share path: IPv6 in the ipv6-literal.net form Windows takes,
      // its zone the interface's number.
      const std::string& address = host.senderAddresses.empty() ? host.addresses.front() : host.senderAddresses.front();
      target.path = sharepath::MakeSharePath(platform::Utf8ToUtf16(address));
      constexpr std::u16string_view kShare = u"\\data";
      if (target.path.ends_with(kShare)) target.path.resize(target.path.size() - kShare.size());
    }
    return target;
  }
  target.path = sharepath::MakeSharePath(std::u16string_view(device->name));
  target.url = sharepath::SmbUrlFromSharePath(target.path);
  return target;
}

std::u16string CDeviceListModel::GetOpenUrl() const {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  const OpenTarget target = OpenTargetOf(GetDeviceSection(view_->GetSelection()));
  return target.online ? target.url : std::u16string();
}

std::vector<const sources::SourceHost*> CDeviceListModel::SourceHostsOf(const IniSectionInfo* device) const {
  std::vector<const sources::SourceHost*> hosts;
  if (const DeviceEntry* entry = store_.Find(device))
    for (const SourceSlot& slot : entry->sources)
      if (slot.host != nullptr) hosts.push_back(slot.host.get());
  return hosts;
}

const sources::SourceHost* CDeviceListModel::SourceHostOf(const IniSectionInfo* device) const {
  const DeviceEntry* entry = store_.Find(device);
  if (entry == nullptr) return nullptr;
  for (const SourceSlot& slot : entry->sources)
    if (slot.host != nullptr) return slot.host.get();
  return nullptr;
}

bool CDeviceListModel::IsSourceRow(const IniSectionInfo* device) const {
  const DeviceEntry* entry = store_.Find(device);
  return entry != nullptr && entry->sourceOnly;
}

void CDeviceListModel::SetSourceMark(sources::SourceKind kind, std::u16string mark, std::u16string description) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  sourceMarks_[static_cast<size_t>(kind)] = std::move(mark);
  sourceDescriptions_[static_cast<size_t>(kind)] = std::move(description);
  const int count = view_->GetCount();
  for (int index = 0; index < count; ++index)
    if (const DeviceEntry* entry = store_.Find(view_->GetItemData(index)); entry != nullptr && entry->HasSource())
      ShowMarks(index, *entry);
}

void CDeviceListModel::ShowMarks(int index, const DeviceEntry& entry) {
  std::u16string mark, description;
  for (size_t kind = 0; kind < entry.sources.size(); ++kind) {
    if (entry.sources[kind].host == nullptr) continue;
    mark += sourceMarks_[kind];
    if (!description.empty()) description += u"; ";
    description += sourceDescriptions_[kind];
  }
  view_->SetItemMark(index, mark, description);
}

void CDeviceListModel::OnSourceHost(const sources::SourceHost& host) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  const sources::SourceKind kind = host.source;
  IniSectionInfo* target = JoinTarget(host);
  const auto row = sourceRows_.find(host.key);
  IniSectionInfo* current = row != sourceRows_.end() ? row->second : nullptr;
  if (current != nullptr && current != target && (target != nullptr || !EntryOf(current).sourceOnly)) {
    // The host moves to where it joins now, or off a device it no longer stands at: off its
    // row, which goes with it when nothing else holds it.
    DeviceEntry& old = EntryOf(current);
    AttachSource(current, old, kind, nullptr);
    if (old.sourceOnly && !old.HasSource()) {
      RemoveDevice(FindDeviceIndex(current));
    } else {
      SettleSourceRow(current, old);
    }
    current = nullptr;
  }
  if (current == nullptr) current = target;
  if (current == nullptr) {
    current = AddSourceRow(host);
    if (current == nullptr) return;
  }
  DeviceEntry& entry = EntryOf(current);
  SourceSlot& slot = entry.sources[static_cast<size_t>(kind)];
  if (!AttachSource(current, entry, kind, &host)) {
    ++droppedKeys_;
    return;
  }
  slot.gone = false;
  slot.heard = std::min(host.receivedMs, Now());
  SettleSourceRow(current, entry);
  ShowDeviceDetails();
}

bool CDeviceListModel::OnSourceAlive(std::string_view key, int64_t ms) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  const auto row = sourceRows_.find(std::string(key));
  if (row == sourceRows_.end()) return false;
  IniSectionInfo* device = row->second;
  DeviceEntry& entry = EntryOf(device);
  for (SourceSlot& slot : entry.sources) {
    if (slot.host == nullptr || slot.host->key != key || slot.gone) continue;
    slot.heard = std::min(ms, Now());
    SettleSourceRow(device, entry);
    // The selected row's details follow its receive time, as a datagram's do.
    if (device == detailsDevice_ || device == GetDeviceSection(view_->GetSelection())) ShowDeviceDetails();
    return true;
  }
  return true;
}

void CDeviceListModel::OnSourceGone(std::string_view key) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  const auto row = sourceRows_.find(std::string(key));
  if (row == sourceRows_.end()) return;
  IniSectionInfo* device = row->second;
  DeviceEntry& entry = EntryOf(device);
  size_t kind = 0;
  while (kind < entry.sources.size() && (entry.sources[kind].host == nullptr || entry.sources[kind].host->key != key))
    ++kind;
  if (kind == entry.sources.size()) return;
  const int64_t now = Now();
  entry.sources[kind].gone = true;
  const bool keptOnline = !Silent(entry, now, device->GetKeyInt64(announcement::kKeyRecvTime, 0), kSweepOfflineMs);
  if (!entry.sourceOnly || keptOnline) {
    // Something else keeps the row: the host's facts go, the row stays as it is.
    AttachSource(device, entry, static_cast<sources::SourceKind>(kind), nullptr);
    SettleSourceRow(device, entry);
    ShowDeviceDetails();
    return;
  }
  // Offline from now on, shown so (or removed) at once as the sweep would.
  const int index = FindDeviceIndex(device);
  if (!showOffline_) {
    RemoveDevice(index);
    return;
  }
  const std::u16string id = DeviceId(device);
  Change change{};
  if (ApplyLabel(index, device, id, true, change)) Tell(change, device, id, true);
}

bool CDeviceListModel::AttachSource(IniSectionInfo* device, DeviceEntry& entry, sources::SourceKind kind,
                                    const sources::SourceHost* host) {
  SourceSlot& slot = entry.sources[static_cast<size_t>(kind)];
  // A fresh copy holds exactly what it is charged.
  auto copy = host != nullptr ? std::make_unique<sources::SourceHost>(*host) : nullptr;
  const size_t bytes = copy != nullptr ? SourceHostBytes(*copy) : 0;
  if (bytes > slot.bytes && !store_.Room(device, entry, bytes - slot.bytes, bytes - slot.bytes)) return false;
  if (slot.host != nullptr) IndexSource(device, entry, *slot.host, false);
  store_.ReplaceHeld(entry, slot.bytes, bytes);
  slot.bytes = bytes;
  slot.host = std::move(copy);
  if (slot.host == nullptr) slot.gone = false;
  if (slot.host != nullptr) IndexSource(device, entry, *slot.host, true);
  if (device == detailsDevice_) detailsDevice_ = nullptr;
  return true;
}

void CDeviceListModel::IndexSource(IniSectionInfo* device, const DeviceEntry& entry, const sources::SourceHost& host,
                                   bool added) {
  if (added) {
    sourceRows_[host.key] = device;
  } else if (const auto row = sourceRows_.find(host.key); row != sourceRows_.end() && row->second == device) {
    sourceRows_.erase(row);
  }
  if (!entry.sourceOnly) return;
  for (const std::string& address : host.senderAddresses) {
    const std::u16string text = platform::Utf8ToUtf16(address);
    if (added) {
      waitingAt_.try_emplace(text, device);
    } else if (const auto at = waitingAt_.find(text); at != waitingAt_.end() && at->second == device) {
      // Another host of the row may still stand at this address.
      bool kept = false;
      for (const SourceSlot& slot : entry.sources)
        if (slot.host != nullptr && slot.host.get() != &host)
          kept = kept || std::find(slot.host->senderAddresses.begin(), slot.host->senderAddresses.end(), address) !=
                             slot.host->senderAddresses.end();
      if (!kept) waitingAt_.erase(at);
    }
  }
}

IniSectionInfo* CDeviceListModel::AddSourceRow(const sources::SourceHost& host) {
  // Named by the host's key: a sender's key always starts with an address, never a source's name.
  const std::u16string name = devicedetails::EscapeText(host.key);
  if (IniSectionInfo* existing = store_.FindSection(name)) {
    // Its row left while another of its hosts kept it: take it back.
    const DeviceEntry* entry = store_.Find(existing);
    return entry != nullptr && entry->sourceOnly ? existing : nullptr;
  }
  if (store_.Count() >= kMaxDevices && !EvictOldestOffline(nullptr)) {
    ++droppedDevices_;
    return nullptr;
  }
  const std::u16string label = devicedetails::EscapeText(host.label);
  const size_t bytes = DeviceBudget::LabelBytes(label.size()) + SourceHostBytes(host) + 2 * kKeyBytes;
  if (!store_.MakeRoom(bytes, nullptr)) {
    ++droppedDevices_;
    return nullptr;
  }
  const int index = view_->AppendItem(label);
  if (index < 0) return nullptr;
  IniSectionInfo* device = store_.AddDevice(name);
  view_->SetItemData(index, device);
  rows_.Append(device);
  DeviceEntry& added = store_.Of(device);
  added.sourceOnly = true;
  store_.ChargeLabel(added, label.size());
  const int64_t heard = std::min(host.receivedMs, Now());
  store_.AddNumberKey(device, added, announcement::kKeyRecvTime, heard);
  // The room was made for the facts above; the observer reads them with the row.
  AttachSource(device, added, host.source, &host);
  added.sources[static_cast<size_t>(host.source)].heard = heard;
  ShowMarks(index, added);
  Tell(Change::Appeared, device, label, false);
  return device;
}

void CDeviceListModel::SettleSourceRow(IniSectionInfo* device, DeviceEntry& entry) {
  const int index = FindDeviceIndex(device);
  if (index < 0) return;
  const int64_t now = Now();
  if (entry.sourceOnly) {
    // Its "RecvTime": the latest time a source heard it.
    int64_t heard = 0;
    bool any = false;
    for (const SourceSlot& slot : entry.sources)
      if (slot.host != nullptr) heard = any ? std::max(heard, slot.heard) : slot.heard, any = true;
    if (IniKeyInfo* recv = device->FindKey(announcement::kKeyRecvTime); recv != nullptr && any)
      StoreRecvTime(*recv, entry, std::min(heard, now));
  }
  const int64_t recvTime = SettleRecvTime(device, entry, now);
  const bool silent = Silent(entry, now, recvTime, kSweepOfflineMs);
  // A source's row follows its hosts' names; any row comes back online when heard again.
  if (entry.sourceOnly || (entry.offline && !silent)) {
    const std::u16string id = DeviceId(device);
    const bool offline = entry.offline && silent;
    Change change{};
    if (ApplyLabel(index, device, id, offline, change)) Tell(change, device, id, offline);
  }
  ShowMarks(index, entry);
}

IniSectionInfo* CDeviceListModel::JoinTarget(const sources::SourceHost& host) {
  const size_t kind = static_cast<size_t>(host.source);
  auto freeFor = [&](IniSectionInfo* device) {
    const DeviceEntry* entry = store_.Find(device);
    if (entry == nullptr) return false;
    const SourceSlot& slot = entry->sources[kind];
    return slot.host == nullptr || slot.host->key == host.key;
  };
  for (const std::string& address : host.senderAddresses) {
    const auto sender = senders_.find(platform::Utf8ToUtf16(address));
    if (sender != senders_.end() && freeFor(sender->second)) return sender->second;
  }
  for (const std::string& address : host.senderAddresses) {
    const auto waiting = waitingAt_.find(platform::Utf8ToUtf16(address));
    if (waiting != waitingAt_.end() && freeFor(waiting->second)) return waiting->second;
  }
  return nullptr;
}

void CDeviceListModel::JoinWaitingSource(IniSectionInfo* device) {
  const std::u16string address(SenderAddressOf(device->name));
  if (address.empty()) return;
  senders_.try_emplace(address, device);
  const auto waiting = waitingAt_.find(address);
  if (waiting == waitingAt_.end()) return;
  // The hosts' row gives way to the announcing device, which takes their facts.
  IniSectionInfo* row = waiting->second;
  std::vector<std::pair<sources::SourceHost, SourceSlot>> moving;
  for (SourceSlot& slot : EntryOf(row).sources)
    if (slot.host != nullptr && !slot.gone) moving.emplace_back(*slot.host, SourceSlot{nullptr, 0, false, slot.heard});
  RemoveDevice(FindDeviceIndex(row));
  DeviceEntry& entry = EntryOf(device);
  for (auto& [host, was] : moving) {
    if (!AttachSource(device, entry, host.source, &host)) continue;
    entry.sources[static_cast<size_t>(host.source)].heard = was.heard;
  }
  SettleSourceRow(device, entry);
}

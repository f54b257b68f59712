#include "app/CDeviceListModel.h"

#include <array>
#include <cstring>
#include <limits>

#include "app/SharePath.h"
#include "base/CivilCalendar.h"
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

constexpr int64_t kDisplayOffsetMs = int64_t{8} * 3600 * 1000;  // the details show UTC+8
constexpr std::u16string_view kEol = u"\r\n";                   // the details are a standalone section's text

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

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

CDeviceListModel::CDeviceListModel() : CDeviceListModel(nullptr, nullptr) {}

CDeviceListModel::CDeviceListModel(IDeviceListView* view, IDeviceDetailsSink* details)
    : view_(view != nullptr ? view : &gNullView), details_(details != nullptr ? details : &gNullDetails) {
  document_.IndexSections();
}

void CDeviceListModel::SetView(IDeviceListView* view) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  view_ = view != nullptr ? view : &gNullView;
  ResyncRows();
}

void CDeviceListModel::ResyncRows() const {
  rows_.Clear();
  const int count = view_->GetCount();
  for (int i = 0; i < count; ++i) rows_.Append(view_->GetItemData(i));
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
  // The row index answers; the view has the last word, and when the two disagree (the
  // view was changed behind the model's back) the index is rebuilt from the view.
  const int row = rows_.Row(section);
  if (row >= 0 ? view_->GetItemData(row) == section : rows_.Count() == view_->GetCount()) return row;
  ResyncRows();
  return rows_.Row(section);
}

bool CDeviceListModel::RemoveDevice(int index) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  if (index < 0 || index >= view_->GetCount()) return false;
  IniSectionInfo* device = view_->GetItemData(index);
  const int selection = view_->GetSelection();
  // Only a section of this document is removed; anything else is left alone.
  document_.RemoveSection(device);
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
    const int64_t recvTime = device != nullptr ? device->GetKeyInt64(u"RecvTime", 0) : 0;
    if (!OlderThan(now, recvTime, kSweepOfflineMs)) {
      ++index;
      continue;
    }
    if (showOffline) {
      std::u16string label = device != nullptr ? device->GetKeyString(u"id", u"") : std::u16string();
      label += offlineMarker_;
      SetDeviceLabel(index, label);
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

  IniSectionInfo* device = document_.FindSection(name, 0);
  if (device != nullptr) {
    // The label follows the previous announcement: the stored id and RecvTime.
    RefreshDeviceLabel(FindDeviceIndex(device));
  } else {
    if (document_.Count() >= kMaxDevices) {
      ++droppedDevices_;
      return;
    }
    const std::u16string label = RecordLabel(recordText);
    const int index = view_->AppendItem(label);
    device = document_.FindSection(name, 1);
    view_->SetItemData(index, device);
    if (index >= 0) rows_.Append(device);
  }
  for (const auto& [key, value] : recordKeys_)
    if (!device->MergeKeyValue(key, value, 1, kMaxDeviceKeys)) ++droppedKeys_;

  // The receiver stamps RecvTime with this clock before the record gets here, so a
  // later time came from the datagram; the moment of receipt is what the tool knows.
  IniKeyInfo* recvTime = device->FindKey(u"RecvTime");
  if (recvTime == nullptr) return;
  const int64_t now = Now();
  if (recvTime->ReadInt64(0) > now) {
    recvTime->value = platform::WidenAscii(std::to_string(static_cast<long long>(now)));
    recvTime->spaceBeforeValue.clear();
    recvTime->spaceAfterValue.clear();
  }
}

std::u16string CDeviceListModel::RecordLabel(std::u16string_view recordText) const {
  // The record's first "id", read as GetKeyString reads it. A value that may be a
  // "[Val]" or "[Sec]" form is read from the record parsed as a document, since a
  // reference is looked up in the record's own document.
  for (const auto& [key, value] : recordKeys_) {
    if (!ini::NamesMatch(key, u"id")) continue;
    if (value.empty() || value[0] != u'[') return std::u16string(value);
    IniFileManager parsed;
    parsed.ParseText(recordText, 0);
    return parsed.First()->value.GetKeyString(u"id", u"");
  }
  return {};
}

void CDeviceListModel::RefreshDeviceLabel(int index) {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  IniSectionInfo* device = GetDeviceSection(index);
  if (device == nullptr) return;
  std::u16string label = device->GetKeyString(u"id", u"");
  if (OlderThan(Now(), device->GetKeyInt64(u"RecvTime", 0), kReceiptOfflineMs)) label += offlineMarker_;
  SetDeviceLabel(index, label);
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
  SetDetailsText(device != nullptr ? BuildDetailsText(*device) : std::u16string());
}

std::u16string CDeviceListModel::BuildDetailsText(IniSectionInfo& device) {
  // Written straight as the compact text of a standalone section named like the device
  // that holds, per key, a copy with the readable value, and after every address key
  // its share-path key. A standalone section without a name writes nothing.
  if (device.name.empty()) return {};
  std::u16string out;
  out.reserve(device.name.size() + 2 + static_cast<size_t>(device.Count()) * 48);
  out += u'[';
  out += device.name;
  out += u']';
  // One key line as a key added with AddKey(name) and given `value` would write it.
  auto line = [&out](std::u16string_view name, std::u16string_view value) {
    if (name.empty() && value.empty()) return;
    out += kEol;
    if (!name.empty()) {
      out += name;
      out += u'=';
    }
    out += value;
  };
  for (IniKeyInfo& key : device) {
    std::u16string_view value;
    if (key.name == u"RecvTime") {
      line(key.name, FormatRecvTime(key.ReadInt64(0)));
      continue;
    }
    if (!key.ReadStringView(value)) value = {};
    line(key.name, value);
    if (StartsWith(key.name, u"ipv4[") || StartsWith(key.name, u"ipv6[")) {
      out += kEol;
      out += key.name[3] == u'4' ? u"smbv4[" : u"smbv6[";
      out += std::u16string_view(key.name).substr(5);
      out += u'=';
      out += sharepath::CachedSharePath(key.value);
    }
  }
  return out;
}

std::u16string CDeviceListModel::FormatRecvTime(int64_t ms) {
  int64_t shifted = 0;
  if (__builtin_add_overflow(ms, kDisplayOffsetMs, &shifted)) shifted = std::numeric_limits<int64_t>::max();
  const int64_t seconds = civil::FloorDiv(shifted, 1000);
  const int millis = static_cast<int>(shifted - seconds * 1000);
  const int64_t days = civil::FloorDiv(seconds, 86400);
  const int64_t secondOfDay = seconds - days * 86400;
  int64_t year = 0;
  int month = 0, day = 0;
  civil::CivilFromDays(days, year, month, day);
  // "%4lld-%02d-%02d %02d:%02d:%02d.%03d", written into one buffer: this runs for every
  // datagram whose device is shown.
  char16_t text[platform::kMaxDecimalLength + size_t{6} * 4];  // the fields after the year have 2 or 3 digits
  size_t n = platform::WriteDecimal(text, year, 4);
  const auto field = [&text, &n](char16_t separator, int64_t value, size_t digits) {
    text[n++] = separator;
    n += platform::WriteDecimal(text + n, value, digits, u'0');
  };
  field(u'-', month, 2);
  field(u'-', day, 2);
  field(u' ', secondOfDay / 3600, 2);
  field(u':', secondOfDay / 60 % 60, 2);
  field(u':', secondOfDay % 60, 2);
  field(u'.', millis, 3);
  return std::u16string(text, n);
}

std::u16string CDeviceListModel::GetOpenSharePath() const {
  NF_CHECK_CALLED_ON_VALID_THREAD(thread_);
  const int selection = view_->GetSelection();
  if (selection < 0) return {};
  IniSectionInfo* device = GetDeviceSection(selection);
  if (device == nullptr) return {};
  if (OlderThan(Now(), device->GetKeyInt64(u"RecvTime", 0), kSweepOfflineMs)) return {};
  return sharepath::MakeSharePath(std::u16string_view(device->name));
}

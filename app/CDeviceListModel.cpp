#include "app/CDeviceListModel.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>

#include "net/TQSocketAddress.h"
#include "platform/Thread.h"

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

constexpr int64_t kDisplayOffsetMs = 8 * 3600 * 1000;  // the details show UTC+8

// now - then > limit, without overflow for any pair of values (RecvTime comes from the
// network and may hold anything).
bool OlderThan(int64_t now, int64_t then, int64_t limit) {
  int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) return now > then;
  return age > limit;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(int64_t z, int64_t& year, int& month, int& day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

std::u16string Widen(const char* ascii) {
  std::u16string out;
  for (; *ascii != '\0'; ++ascii) out.push_back(static_cast<char16_t>(*ascii));
  return out;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char16_t a = text[i], b = suffix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// Appends `text` percent-encoded as UTF-8, keeping the unreserved characters and the
// characters in `keep`.
void AppendUrlEncoded(std::u16string& out, std::u16string_view text, std::u16string_view keep) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  auto put = [&out](uint8_t byte) {
    out.push_back(u'%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        c == u'-' || c == u'.' || c == u'_' || c == u'~' || keep.find(c) != std::u16string_view::npos) {
      out.push_back(c);
      continue;
    }
    uint32_t cp = c;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      put(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
      put(static_cast<uint8_t>(0xC0 | (cp >> 6)));
      put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put(static_cast<uint8_t>(0xE0 | (cp >> 12)));
      put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
      put(static_cast<uint8_t>(0xF0 | (cp >> 18)));
      put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
      put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
  }
}

}  // namespace

CDeviceListModel::CDeviceListModel() : CDeviceListModel(nullptr, nullptr) {}

CDeviceListModel::CDeviceListModel(IDeviceListView* view, IDeviceDetailsSink* details)
    : view_(view != nullptr ? view : &gNullView),
      details_(details != nullptr ? details : &gNullDetails),
      ownerThread_(platform::GetCurrentThreadId()) {}

void CDeviceListModel::SetView(IDeviceListView* view) { view_ = view != nullptr ? view : &gNullView; }

void CDeviceListModel::SetDetailsSink(IDeviceDetailsSink* details) {
  details_ = details != nullptr ? details : &gNullDetails;
}

void CDeviceListModel::SetClock(Clock clock) { clock_ = std::move(clock); }

int64_t CDeviceListModel::Now() const { return clock_ ? clock_() : platform::WallClockMs(); }

void CDeviceListModel::CheckThread() const {
  assert(platform::GetCurrentThreadId() == ownerThread_ &&
         "device list models run on the user-interface thread only");
}

void CDeviceListModel::SetDetailsText(const std::u16string& text) { details_->SetDetailsText(text); }

bool CDeviceListModel::OnRecvDevMsg(std::u16string_view recordText) {
  CheckThread();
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
  const int count = view_->GetCount();
  for (int i = 0; i < count; ++i)
    if (view_->GetItemData(i) == section) return i;
  return -1;
}

void CDeviceListModel::RemoveSectionFromDocument(const IniSectionInfo* section) {
  // Only a section of this document is removed; anything else is left alone.
  for (auto* node = document_.First(); !document_.IsEnd(node); node = node->next) {
    if (&node->value == section) {
      document_.RemoveNode(node);
      return;
    }
  }
}

bool CDeviceListModel::RemoveDevice(int index) {
  if (index < 0 || index >= view_->GetCount()) return false;
  IniSectionInfo* device = view_->GetItemData(index);
  const int selection = view_->GetSelection();
  RemoveSectionFromDocument(device);
  view_->DeleteItem(index);
  if (index == selection) SetDetailsText(std::u16string());
  return true;
}

void CDeviceListModel::CheckOffline() {
  CheckThread();
  int count = view_->GetCount();
  const int64_t now = Now();
  const bool showOffline = showOffline_;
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
    }
  }
}

void CDeviceListModel::MergeDeviceRecord(std::u16string_view recordText) {
  IniFileManager parsed;
  parsed.ParseText(recordText, 0);
  if (parsed.Count() != 1) return;
  IniSectionInfo& record = parsed.First()->value;

  IniSectionInfo* device = document_.FindSection(record.name, 0);
  if (device != nullptr) {
    // The label follows the previous announcement: the stored id and RecvTime.
    RefreshDeviceLabel(FindDeviceIndex(device));
  } else {
    const std::u16string label = record.GetKeyString(u"id", u"");
    const int index = view_->AppendItem(label);
    device = document_.FindSection(record.name, 1);
    view_->SetItemData(index, device);
  }
  record.MergeKeysInto(device, 1);
}

void CDeviceListModel::RefreshDeviceLabel(int index) {
  IniSectionInfo* device = GetDeviceSection(index);
  if (device == nullptr) return;
  std::u16string label = device->GetKeyString(u"id", u"");
  if (OlderThan(Now(), device->GetKeyInt64(u"RecvTime", 0), kReceiptOfflineMs)) label += offlineMarker_;
  SetDeviceLabel(index, label);
}

bool CDeviceListModel::SetDeviceLabel(int index, std::u16string_view label) {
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
  CheckThread();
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
  IniSectionInfo details;
  details.name = device.name;
  for (IniKeyInfo& key : device) {
    IniKeyInfo* copy = details.AddKey(key.name);
    if (key.name == u"RecvTime") {
      copy->value = FormatRecvTime(key.ReadInt64(0));
    } else if (StartsWith(key.name, u"ipv4[") || StartsWith(key.name, u"ipv6[")) {
      const bool v4 = key.name[3] == u'4';
      std::u16string shareName = v4 ? u"smbv4[" : u"smbv6[";
      shareName += std::u16string_view(key.name).substr(5);
      details.AddKey(shareName)->value = MakeSharePath(std::u16string_view(key.value));
      copy->value = key.ReadString(u"");
    } else {
      copy->value = key.ReadString(u"");
    }
  }
  return details.GetCompactText();
}

std::u16string CDeviceListModel::FormatRecvTime(int64_t ms) {
  int64_t shifted = 0;
  if (__builtin_add_overflow(ms, kDisplayOffsetMs, &shifted)) shifted = std::numeric_limits<int64_t>::max();
  const int64_t seconds = FloorDiv(shifted, 1000);
  const int millis = static_cast<int>(shifted - seconds * 1000);
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t secondOfDay = seconds - days * 86400;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4lld-%02d-%02d %02d:%02d:%02d.%03d", static_cast<long long>(year), month,
                day, static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), millis);
  return Widen(buf);
}

std::u16string CDeviceListModel::MakeSharePath(const char16_t* address) {
  if (address == nullptr) return {};
  return MakeSharePath(std::u16string_view(address));
}

std::u16string CDeviceListModel::MakeSharePath(std::u16string_view address) {
  TQSocketAddress parsed;
  if (!parsed.SetAddressText(address)) return {};
  std::u16string path = u"\\\\" + parsed.GetAddressText(false);
  if (parsed.GetFamily() == TQSocketAddress::Family::IPv6) {
    for (char16_t& c : path) {
      if (c == u':') c = u'-';
      else if (c == u'%') c = u's';
    }
    path += u".ipv6-literal.net";
  }
  path += u"\\data";
  return path;
}

std::u16string CDeviceListModel::SmbUrlFromSharePath(std::u16string_view path) {
  if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return {};
  const std::u16string_view rest = path.substr(2);
  const size_t slash = rest.find(u'\\');
  const std::u16string_view host = rest.substr(0, slash);
  const std::u16string_view tail = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
  if (host.empty()) return {};

  std::u16string url = u"smb://";
  constexpr std::u16string_view kLiteralSuffix = u".ipv6-literal.net";
  if (EndsWithIgnoringAsciiCase(host, kLiteralSuffix)) {
    std::u16string literal(host.substr(0, host.size() - kLiteralSuffix.size()));
    for (char16_t& c : literal) {
      if (c == u'-') c = u':';
      else if (c == u's' || c == u'S') c = u'%';
    }
    TQSocketAddress check;
    if (!check.SetAddressText(std::u16string_view(literal)) || check.GetFamily() != TQSocketAddress::Family::IPv6)
      return {};
    url += u'[';
    for (char16_t c : literal) {
      if (c == u'%') url += u"%25";
      else url.push_back(c);
    }
    url += u']';
  } else {
    AppendUrlEncoded(url, host, u"");
  }
  std::u16string urlPath(tail);
  for (char16_t& c : urlPath)
    if (c == u'\\') c = u'/';
  AppendUrlEncoded(url, urlPath, u"/");
  return url;
}

std::u16string CDeviceListModel::GetOpenSharePath() const {
  const int selection = view_->GetSelection();
  if (selection < 0) return {};
  IniSectionInfo* device = GetDeviceSection(selection);
  if (device == nullptr) return {};
  if (OlderThan(Now(), device->GetKeyInt64(u"RecvTime", 0), kSweepOfflineMs)) return {};
  return MakeSharePath(std::u16string_view(device->name));
}

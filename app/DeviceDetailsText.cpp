#include "app/DeviceDetailsText.h"

#include <limits>
#include <string_view>

#include "app/AnnouncementProtocol.h"
#include "app/SharePath.h"
#include "app/sources/SourceHost.h"
#include "base/CivilCalendar.h"
#include "ini/IniNumber.h"
#include "ini/IniSectionInfo.h"
#include "platform/Utf.h"

namespace devicedetails {
namespace {

constexpr int64_t kDisplayOffsetMs = int64_t{8} * 3600 * 1000;  // the details show UTC+8
constexpr std::u16string_view kEol = u"\r\n";                   // the details are a standalone section's text

}  // namespace

bool BuildInto(IniSectionInfo& device, std::u16string& out) {
  // Written straight as the compact text of a standalone section named like the device
  // that holds, per key, a copy with the readable value, and after every address key
  // its share-path key. A standalone section without a name writes nothing.
  out.clear();
  if (device.name.empty()) return false;
  out.reserve(device.name.size() + 2 + static_cast<size_t>(device.Count()) * 48);
  int hopsLeft = kMaxReferenceHops;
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
    if (!key.ReadStringView(value, hopsLeft)) value = {};
    if (key.name == announcement::kKeyRecvTime) {
      line(key.name, FormatRecvTime(value.empty() ? 0 : ini::ToInt64(value, 10)));
      continue;
    }
    line(key.name, value);
    if (announcement::IsAddressKey(key.name)) {
      out += kEol;
      out += announcement::SharePrefixOf(key.name);
      out += std::u16string_view(key.name).substr(announcement::kAddressPrefixV4.size());
      out += u'=';
      out += sharepath::CachedSharePath(key.value);
    }
  }
  return hopsLeft != kMaxReferenceHops;
}

std::u16string FormatRecvTime(int64_t ms) {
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

std::u16string EscapeText(std::string_view utf8) {
  const std::u16string text = platform::Utf8ToUtf16(utf8);
  std::u16string out;
  out.reserve(text.size());
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  for (const char16_t c : text) {
    if (c == u'\\') {
      out += u"\\\\";
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      out += u"\\x";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else if (c == 0x2028 || c == 0x2029) {
      // Line breaks to the pane: one fact stays one line.
      out += c == 0x2028 ? u"\\u2028" : u"\\u2029";
    } else {
      out += c;
    }
  }
  return out;
}

void AppendSourceBlock(const sources::SourceHost& host, std::u16string& out) {
  out += kEol;
  out += kEol;
  out += u'[';
  out += platform::WidenAscii(sources::SourceName(host.source));
  out += u']';
  for (const auto& [name, value] : host.Facts()) {
    out += kEol;
    out += platform::Utf8ToUtf16(name);
    out += u'=';
    out += EscapeText(value);
  }
}

}  // namespace devicedetails

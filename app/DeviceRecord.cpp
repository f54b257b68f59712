#include "app/DeviceRecord.h"

#include <string>

#include "app/AnnouncementProtocol.h"
#include "net/TQSocketAddress.h"
#include "platform/Utf.h"

namespace {

// Walks the bytes once, handing each produced unit to `emit`; stops where decoding
// stops or at the first U+0000 unit.
template <class Emit>
void DecodeUtf8(const uint8_t* bytes, size_t count, Emit emit) {
  size_t i = 0;
  while (i < count) {
    const uint8_t b0 = bytes[i];
    size_t length;
    // clang-format off
    if (b0 < 0x80) length = 1;
    else if (b0 < 0xC0) return;  // NOLINT(bugprone-branch-clone): a continuation byte, as the last branch a bad lead
    else if (b0 < 0xE0) length = 2;
    else if (b0 < 0xF0) length = 3;
    else if (b0 < 0xF8) length = 4;
    else return;
    // clang-format on
    if (count - i < length) return;  // cut off by the end of the input

    const uint8_t* b = bytes + i;
    char16_t units[2];
    size_t produced = 1;
    switch (length) {
      case 1: units[0] = b0; break;
      case 2: units[0] = static_cast<char16_t>((b0 & 0x1F) << 6 | (b[1] & 0x3F)); break;
      case 3: units[0] = static_cast<char16_t>((b0 & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F)); break;
      default: {
        const uint32_t c = static_cast<uint32_t>(b0 & 0x07) << 18 | static_cast<uint32_t>(b[1] & 0x3F) << 12 |
                           static_cast<uint32_t>(b[2] & 0x3F) << 6 | (b[3] & 0x3F);
        const uint32_t v = c - 0x10000u;  // wraps for overlong forms, which then stop
        if (v >= 0x100000u) return;
        units[0] = static_cast<char16_t>(0xD800 | (v >> 10));
        units[1] = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        produced = 2;
        break;
      }
    }
    for (size_t k = 0; k < produced; ++k) {
      if (units[k] == 0) return;
      emit(units[k]);
    }
    i += length;
  }
}

// A standalone section's line ending.
constexpr std::u16string_view kEol = u"\r\n";

// "ipv4[n]" / "ipv6[n]" into a buffer that holds it.
std::u16string_view NumberedKey(char16_t (&buffer)[20], char16_t family, int index) {
  char16_t digits[12];
  size_t count = 0;
  unsigned value = static_cast<unsigned>(index);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = 0;
  for (char16_t c : family == u'4' ? announcement::kAddressPrefixV4 : announcement::kAddressPrefixV6) buffer[at++] = c;
  while (count > 0) buffer[at++] = digits[--count];
  buffer[at++] = u']';
  return std::u16string_view(buffer, at);
}

// The keys a datagram's text gives after "RecvSockType" and "RecvTime", in order, as
// (name, value): "id" for a non-empty first piece, then for every other non-empty piece
// between "\n"s the numbered address key its family gives, or the empty name. Only the
// first piece can be the identifier, even when it is empty.
template <class OnKey>
void ForEachRecordLine(std::u16string_view text, OnKey&& onKey) {
  int ipv4Count = 0;
  int ipv6Count = 0;
  char16_t nameBuffer[20];
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t end = text.find(u'\n', start);
    const std::u16string_view line =
        text.substr(start, end == std::u16string_view::npos ? text.size() - start : end - start);
    if (!line.empty()) {
      if (first) {
        onKey(announcement::kKeyId, line);
      } else {
        // Only the family the text reads as counts, so the parse alone tells it (the
        // address check of SetAddressText never changes the family it leaves).
        TQSocketAddress address;
        address.ParseAddressText(line);
        switch (address.GetFamily()) {
          case TQSocketAddress::Family::IPv4: onKey(NumberedKey(nameBuffer, u'4', ipv4Count++), line); break;
          case TQSocketAddress::Family::IPv6: onKey(NumberedKey(nameBuffer, u'6', ipv6Count++), line); break;
          case TQSocketAddress::Family::None: onKey(std::u16string_view(), line); break;
        }
      }
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

std::u16string Utf8ToWide(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr) return {};
  size_t units = 0;
  DecodeUtf8(bytes, count, [&units](char16_t) { ++units; });
  std::u16string out(units, u'\0');
  size_t at = 0;
  DecodeUtf8(bytes, count, [&out, &at](char16_t unit) { out[at++] = unit; });
  return out;
}

std::unique_ptr<IniSectionInfo> BuildDeviceRecord(std::u16string_view text, bool arrivedOnIPv4,
                                                  std::u16string_view sender, int64_t nowMs) {
  auto record = std::make_unique<IniSectionInfo>();
  record->name = std::u16string(sender);
  record->SetKeyString(announcement::kKeyRecvSockType,
                       arrivedOnIPv4 ? announcement::kSockTypeV4 : announcement::kSockTypeV6);
  record->SetKeyInt64(announcement::kKeyRecvTime, nowMs);
  ForEachRecordLine(text, [&record](std::u16string_view name, std::u16string_view value) {
    if (name == announcement::kKeyId)
      record->SetKeyString(announcement::kKeyId, value);
    else
      record->AddKey(name)->value.assign(value);  // the line as received, not blank-split
  });
  return record;
}

std::u16string BuildDeviceRecordText(std::u16string_view text, bool arrivedOnIPv4, std::u16string_view sender,
                                     int64_t nowMs) {
  // The compact form of a section without a name is empty, whatever its keys.
  if (sender.empty()) return {};
  std::u16string out;
  out.reserve(sender.size() + text.size() + 64 + text.size() / 4);
  out += u'[';
  out += sender;
  out += u']';
  out += kEol;
  out += announcement::kKeyRecvSockType;
  out += u'=';
  out += arrivedOnIPv4 ? announcement::kSockTypeV4 : announcement::kSockTypeV6;
  out += kEol;
  out += announcement::kKeyRecvTime;
  out += u'=';
  platform::AppendDecimal(out, nowMs);  // as "%I64d" writes it
  ForEachRecordLine(text, [&out](std::u16string_view name, std::u16string_view value) {
    // Every line here is non-empty, so even a nameless key writes its line.
    out += kEol;
    if (!name.empty()) {
      out += name;
      out += u'=';
    }
    out += value;
  });
  return out;
}

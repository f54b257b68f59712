#include "app/DeviceRecord.h"

#include <string>

#include "net/TQSocketAddress.h"

namespace {

// Walks the bytes once, handing each produced unit to `emit`; stops where decoding
// stops or at the first U+0000 unit.
template <class Emit>
void DecodeUtf8(const uint8_t* bytes, size_t count, Emit emit) {
  size_t i = 0;
  while (i < count) {
    const uint8_t b0 = bytes[i];
    size_t length;
    if (b0 < 0x80) length = 1;
    else if (b0 < 0xC0) return;
    else if (b0 < 0xE0) length = 2;
    else if (b0 < 0xF0) length = 3;
    else if (b0 < 0xF8) length = 4;
    else return;
    if (count - i < length) return;  // cut off by the end of the input

    const uint8_t* b = bytes + i;
    char16_t units[2];
    size_t produced = 1;
    switch (length) {
      case 1:
        units[0] = b0;
        break;
      case 2:
        units[0] = static_cast<char16_t>((b0 & 0x1F) << 6 | (b[1] & 0x3F));
        break;
      case 3:
        units[0] = static_cast<char16_t>((b0 & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
        break;
      default: {
        const uint32_t c = static_cast<uint32_t>(b0 & 0x07) << 18 |
                           static_cast<uint32_t>(b[1] & 0x3F) << 12 |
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

// "ipv4[n]" / "ipv6[n]".
std::u16string NumberedKey(std::u16string_view prefix, int index) {
  char16_t digits[12];
  size_t count = 0;
  unsigned value = static_cast<unsigned>(index);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::u16string name;
  name.reserve(prefix.size() + count + 2);
  name.append(prefix);
  name += u'[';
  while (count > 0) name += digits[--count];
  name += u']';
  return name;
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
  record->SetKeyString(u"RecvSockType", arrivedOnIPv4 ? u"Ipv4" : u"Ipv6");
  record->SetKeyInt64(u"RecvTime", nowMs);

  int ipv4Count = 0;
  int ipv6Count = 0;
  // The pieces between "\n"s, empty ones included; only the first piece can be the
  // identifier, even when it is empty.
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t end = text.find(u'\n', start);
    const std::u16string_view line = text.substr(start, end == std::u16string_view::npos ? text.size() - start : end - start);
    if (!line.empty()) {
      if (first) {
        record->SetKeyString(u"id", line);
      } else {
        // Only the family the text reads as counts, so the parse alone tells it (the
        // address check of SetAddressText never changes the family it leaves).
        TQSocketAddress address;
        address.ParseAddressText(line);
        std::u16string keyName;
        switch (address.GetFamily()) {
          case TQSocketAddress::Family::IPv4: keyName = NumberedKey(u"ipv4", ipv4Count++); break;
          case TQSocketAddress::Family::IPv6: keyName = NumberedKey(u"ipv6", ipv6Count++); break;
          case TQSocketAddress::Family::None: break;
        }
        // The value is the line as received, not blank-split and not normalised.
        record->AddKey(keyName)->value.assign(line);
      }
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return record;
}

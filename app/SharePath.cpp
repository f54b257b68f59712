#include "app/SharePath.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "net/TQSocketAddress.h"
#include "platform/Utf.h"

namespace sharepath {

namespace {

// Only ASCII letters are folded, so "NAS.IPV6-LITERAL.NET" matches the lowercase suffix and other
// characters must match exactly.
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
// (ASCII) characters in `keep`.
void AppendUrlEncoded(std::u16string& out, std::u16string_view text, std::u16string_view keep) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // Encoding works on UTF-8 bytes, so "é" (C3 A9) becomes "%C3%A9". A byte of 0x80 or above is
  // always escaped, even if `keep` holds the same value.
  for (const char unit : platform::Utf16ToUtf8(text)) {
    const auto byte = static_cast<uint8_t>(unit);
    const char16_t c = byte;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
        c == u'_' || c == u'~' || (byte < 0x80 && keep.find(c) != std::u16string_view::npos)) {
      out.push_back(c);
      continue;
    }
    out.push_back(u'%');
    // High nibble first, then low: a space (0x20) becomes "%20".
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
}

}  // namespace

std::u16string MakeSharePath(const char16_t* address) {
  if (address == nullptr) return {};
  return MakeSharePath(std::u16string_view(address));
}

const std::u16string& CachedSharePath(std::u16string_view address) {
  // The details of the selected device are written again for every record of its
  // family, with the same addresses each time: a few recent paths per thread spare the
  // two parses and the formatting each one costs.
  struct Entry {
    std::u16string address;
    std::u16string path;
    bool used = false;
  };
  constexpr size_t kSlots = 64;
  thread_local std::array<Entry, kSlots> cache;
  // The hash of the UTF-16 units picks one of 64 slots. Another address that lands on the same
  // slot replaces it, so a later call on this thread can change the text behind a reference
  // returned earlier.
  size_t hash = 1469598103u;
  for (char16_t c : address) hash = (hash ^ c) * 16777619u;
  Entry& entry = cache[hash % kSlots];
  // A rejected address is cached too, with its empty path, so it is not parsed again while it
  // keeps its slot.
  if (!entry.used || entry.address != address) {
    entry.address.assign(address);
    entry.path.clear();
    AppendSharePath(entry.path, address);
    entry.used = true;
  }
  return entry.path;
}

std::u16string MakeSharePath(std::u16string_view address) {
  std::u16string path;
  AppendSharePath(path, address);
  return path;
}

void AppendSharePath(std::u16string& out, std::u16string_view address) {
  // SetAddressText's reading: the parse, then the check that the address reads back as
  // itself from its text; that text, formatted once, is also the path's host.
  TQSocketAddress parsed;
  // If the parse fails, or the formatted text parses to another family or other address bytes,
  // nothing is appended and `out` stays as it was.
  if (!parsed.ParseAddressText(address)) return;
  const std::u16string host = parsed.GetAddressText(false);
  TQSocketAddress check;
  if (!check.ParseAddressText(std::u16string_view(host)) || check.GetFamily() != parsed.GetFamily()) return;
  const bool v6 = parsed.GetFamily() == TQSocketAddress::Family::IPv6;
  if (v6 ? std::memcmp(&check.GetIPv6Record().sin6_addr, &parsed.GetIPv6Record().sin6_addr, 16) != 0
         : std::memcmp(&check.GetIPv4Record().sin_addr, &parsed.GetIPv4Record().sin_addr, 4) != 0)
    return;
  out += u"\\\\";
  if (v6) {
    // A host text "fe80::1%3" becomes "fe80--1s3.ipv6-literal.net"; SmbUrlFromSharePath reverses
    // this mapping.
    for (char16_t c : host) out += c == u':' ? u'-' : c == u'%' ? u's' : c;
    out += u".ipv6-literal.net";
  } else {
    out += host;
  }
  out += u"\\data";
}

std::u16string SmbUrlFromSharePath(std::u16string_view path) {
  // The smallest accepted path is two backslashes and one host character. The tail keeps its
  // leading backslash, so "\\h\data" yields host "h" and tail "\data".
  if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return {};
  const std::u16string_view rest = path.substr(2);
  const size_t slash = rest.find(u'\\');
  const std::u16string_view host = rest.substr(0, slash);
  const std::u16string_view tail = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
  if (host.empty()) return {};

  std::u16string url = u"smb://";
  constexpr std::u16string_view kLiteralSuffix = u".ipv6-literal.net";
  // Both "s" and "S" turn back into "%". The restored literal must then parse as an IPv6 address,
  // or the result is empty.
  if (EndsWithIgnoringAsciiCase(host, kLiteralSuffix)) {
    std::u16string literal(host.substr(0, host.size() - kLiteralSuffix.size()));
    for (char16_t& c : literal) {
      if (c == u'-')
        c = u':';
      else if (c == u's' || c == u'S')
        c = u'%';
    }
    TQSocketAddress check;
    if (!check.SetAddressText(std::u16string_view(literal)) || check.GetFamily() != TQSocketAddress::Family::IPv6)
      return {};
    url += u'[';
    // Inside the brackets only the zone's "%" is escaped: fe80::1%3 is written [fe80::1%253].
    for (char16_t c : literal) {
      if (c == u'%')
        url += u"%25";
      else
        url.push_back(c);
    }
    url += u']';
  } else {
    AppendUrlEncoded(url, host, u"");
  }
  std::u16string urlPath(tail);
  for (char16_t& c : urlPath)
    if (c == u'\\') c = u'/';
  // Backslashes have become slashes, and "/" is kept: "\data" becomes "/data".
  AppendUrlEncoded(url, urlPath, u"/");
  return url;
}

}  // namespace sharepath

/*
 * Writes a host's address as text. FormatV4 gives dotted decimal and FormatV6 gives compressed
 * hex. SenderText adds the interface as zone to a link-local IPv6 address and passes the result
 * through TQSocketAddress, so it reads the way that class writes it.
 */
#include "app/sources/HostAddress.h"

#include <cstdio>

#include "net/TQSocketAddress.h"
#include "platform/Utf.h"

namespace sources {

std::string FormatV4(const uint8_t* b) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Lower-case hex, the longest run (first on a tie) of two or more zero groups as "::".
std::string FormatV6(const uint8_t* b) {
  uint16_t groups[8];
  // Each group is built big-endian from a byte pair.
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(b[static_cast<std::size_t>(2 * i)] << 8 | b[static_cast<std::size_t>(2 * i) + 1]);
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Example: groups 1,0,0,2,0,0,0,3 have zero runs of length 2 at 1 and length 3 at 4. The
    // longer one wins, giving "1:0:0:2::3". A single zero group is written as "0".
    if (j - i > bestLength && j - i >= 2) bestStart = i, bestLength = j - i;
    i = j;
  }
  std::string out;
  char part[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    // A colon goes only between groups, never after "::"; all zero groups give just "::".
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(part, sizeof part, "%x", groups[i]);
    out += part;
  }
  return out;
}

// This matches the fe80::/10 prefix.
bool IsLinkLocalV6(const uint8_t* b) { return b[0] == 0xfe && (b[1] & 0xc0) == 0x80; }

std::string SenderText(HostFamily family, const ResolvedAddress& a) {
  std::string text = family == HostFamily::kV4 ? FormatV4(a.bytes) : FormatV6(a.bytes);
  if (family == HostFamily::kV6 && IsLinkLocalV6(a.bytes)) text += '%' + std::to_string(a.ifIndex);
  TQSocketAddress parsed;
  // If TQSocketAddress cannot parse the text, it is returned as built here.
  if (!parsed.SetAddressText(platform::Utf8ToUtf16(text))) return text;
  return platform::Utf16ToUtf8(parsed.GetAddressText(false));
}

}  // namespace sources

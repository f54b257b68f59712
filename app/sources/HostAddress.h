#pragma once
// A host's address as the sources hold and write it: the bytes and, for a link-local IPv6
// address, the interface that is its zone.

#include <cstdint>
#include <string>

#include "app/sources/SourceHost.h"

namespace sources {

// IPv4 in bytes[0..3], IPv6 all 16; the interface gives the zone of a link-local IPv6
// address.
struct ResolvedAddress {
  uint8_t bytes[16] = {};
  uint32_t ifIndex = 0;
  friend bool operator==(const ResolvedAddress&, const ResolvedAddress&) = default;
};

bool IsLinkLocalV6(const uint8_t* bytes);
// "192.0.2.7"; IPv6 in lower-case hex with the longest run of zero groups as "::", no zone.
std::string FormatV4(const uint8_t* bytes);
std::string FormatV6(const uint8_t* bytes);
// The address as the receivers write a sender's, without the port: the text
// TQSocketAddress gives back (upper-case hex, numeric zone of a link-local address), so
// that a host can be matched to an announcing device's row.
std::string SenderText(HostFamily family, const ResolvedAddress& a);

}  // namespace sources

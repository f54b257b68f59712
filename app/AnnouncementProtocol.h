#pragma once
// The words of the announcement protocol, said once for every side of it: the receivers,
// the record they build, the device list and its details, the events view, the announcing
// socket and its fit rule, `nasfinder-cli announce` and the announcing service.
//
// Two address-key tests on purpose: a finder looks a key up without regard to ASCII case
// (so the announcing service refuses a free line any case of which reads as an address
// key), but the details pane, and what reads devices as it does, gives a share path only
// to a key spelled exactly "ipv4[" or "ipv6[" (a key "IPV4[0]" is copied without one).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace announcement {

// Where devices announce: one port, one multicast group per family.
inline constexpr uint16_t kPort = 30001;
inline constexpr char16_t kGroupV4[] = u"239.255.0.1";
inline constexpr char16_t kGroupV6[] = u"ff12::2115";

// The payload buffer a finder reads a datagram into, and the record text it then carries
// in the same buffer as UTF-16 (its zero terminator goes into the storage's two spare bytes).
inline constexpr uint32_t kPayloadSize = 2048;
inline constexpr size_t kMaxRecordUnits = kPayloadSize / sizeof(char16_t);

// The largest UDP payload an IPv4 datagram can carry: nothing longer can be sent.
inline constexpr size_t kMaxDatagram = 65507;

// The keys a finder writes into every record, and the values of "RecvSockType".
inline constexpr std::u16string_view kKeyId = u"id";
inline constexpr std::u16string_view kKeyRecvTime = u"RecvTime";
inline constexpr std::u16string_view kKeyRecvSockType = u"RecvSockType";
inline constexpr std::u16string_view kSockTypeV4 = u"Ipv4";
inline constexpr std::u16string_view kSockTypeV6 = u"Ipv6";

// An address line's key is the family's prefix, its number from 0 and "]"; the details
// follow it with the share-path key of the same number.
inline constexpr std::u16string_view kAddressPrefixV4 = u"ipv4[";
inline constexpr std::u16string_view kAddressPrefixV6 = u"ipv6[";
inline constexpr std::u16string_view kSharePrefixV4 = u"smbv4[";
inline constexpr std::u16string_view kSharePrefixV6 = u"smbv6[";

// The details' test: `name` begins with an address prefix, spelled exactly. Inline: it
// runs for every key of every details text.
constexpr bool IsAddressKey(std::u16string_view name) {
  return name.starts_with(kAddressPrefixV4) || name.starts_with(kAddressPrefixV6);
}
// A key lookup's test: `name` begins with an address prefix in any ASCII case.
bool IsAddressKeyAnyCase(std::u16string_view name);
// Whether a key lookup finds `name` as one of the keys a finder writes itself.
bool IsFinderKeyAnyCase(std::u16string_view name);
// The share-path prefix that follows the address key `name` (IsAddressKey holds).
constexpr std::u16string_view SharePrefixOf(std::u16string_view name) {
  return name.starts_with(kAddressPrefixV4) ? kSharePrefixV4 : kSharePrefixV6;
}

}  // namespace announcement

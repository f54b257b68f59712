#pragma once
// What an announcement may hold so that every finder carries it whole: the receive path
// reads a datagram of at most kPayloadSize bytes and hands on a record text of at most
// kMaxRecordUnits UTF-16 units (both in app/AnnouncementProtocol.h). The record's
// size depends on the sender's address text, the family and the receive time, which the
// sender cannot know; the fit is judged against the longest of each.

#include <cstddef>
#include <string_view>

#include "app/AnnouncementProtocol.h"

// The record text units a payload buffer carries, the limit the fit is judged against.
using announcement::kMaxRecordUnits;

// The longest sender address texts a finder writes as the record's section name
// (TQSocketAddress::GetAddressText with port).
inline constexpr char16_t kLongestSenderV4[] = u"255.255.255.255:65535";
inline constexpr char16_t kLongestSenderV6[] = u"[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF%4294967295]:65535";

// The most UTF-16 units of the record text any finder builds from `datagram` (UTF-8),
// over both families, every sender and every receive time.
size_t WorstRecordUnits(std::string_view datagram);

// Whether every finder reads `datagram` whole and carries its record text.
bool AnnouncementFits(std::string_view datagram);

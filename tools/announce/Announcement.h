#pragma once
// What the service sends and where: the interfaces to announce on and the datagram,
// worked out from the machine's interfaces and the configuration. Pure functions.
//
// The datagram's lines: the id; the addresses of the announced interfaces, IPv4 first,
// then IPv6 global and unique-local, then IPv6 link-local without a scope (a scope
// means something only on the sender; a finder reaches the host through the sender
// address it saw); then the free lines. UTF-8, lines joined by LF.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetInterfaces.h"

struct AnnounceTarget {
  uint32_t index = 0;
  std::string name;
  bool hasV4 = false;  // an IPv4 address to send from
  bool hasV6 = false;  // an IPv6 address (a link-local one at least) to send from
};

struct AnnouncePlan {
  std::vector<AnnounceTarget> targets;  // in the system's order of interfaces
  std::vector<std::u16string> addresses;
};

// The interfaces named in `configured` that are up, or with none named, every interface
// that is up, not loopback and multicast-capable; and their addresses in announcement
// order, each text once.
AnnouncePlan PlanAnnouncement(const platform::NetInterfaceList& list, const std::vector<std::string>& configured);

// The datagram of `id`, `addresses` and `lines`. When the whole does not fit what
// finders carry (AnnouncementFits), addresses are left out from the end until it fits;
// `dropped` tells how many. Empty when even no address at all does not fit.
std::string ComposeAnnouncement(std::u16string_view id, const std::vector<std::u16string>& addresses,
                                const std::vector<std::u16string>& lines, size_t* dropped = nullptr);

// The longest address line an announcement can carry, for the check at start that the
// id and the free lines leave room for at least one address.
inline constexpr char16_t kLongestAddressLine[] = u"FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF";

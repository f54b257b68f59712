/*
 * Reads the interface table from getifaddrs in two passes, one for the links and one for their
 * addresses. It also opens an rtnetlink socket whose readability signals link or address changes.
 * The static_assert keeps IpMreqn interchangeable with the system's ip_mreqn.
 */
#include "platform/NetInterfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <utility>

#include "platform/Socket.h"

namespace platform {

static_assert(sizeof(IpMreqn) == sizeof(ip_mreqn) &&
              offsetof(IpMreqn, interfaceIndex) == offsetof(ip_mreqn, imr_ifindex));

bool ListNetInterfaces(NetInterfaceList& out) {
  // out is cleared first so that a failure leaves it empty.
  out = {};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  std::map<std::string, uint32_t> indexes;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Only AF_PACKET entries describe a link, one per interface, with the index held in
    // sockaddr_ll; the second pass matches addresses to these links by name.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr) continue;
    NetInterface nif;
    nif.index = static_cast<uint32_t>(reinterpret_cast<const sockaddr_ll*>(a->ifa_addr)->sll_ifindex);
    nif.name = a->ifa_name;
    nif.up = (a->ifa_flags & IFF_UP) != 0;
    nif.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    nif.multicast = (a->ifa_flags & IFF_MULTICAST) != 0;
    indexes[nif.name] = nif.index;
    out.interfaces.push_back(std::move(nif));
  }
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // IPv4 addresses carry their label ("eth0:1"); the interface is the part before ":".
    std::string name = a->ifa_name;
    if (const size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    const auto it = indexes.find(name);
    NetInterfaceAddress address;
    // A name without a link entry is looked up by the system; an index of 0 means there is no such
    // interface, and the address is skipped.
    address.index = it != indexes.end() ? it->second : ::if_nametoindex(name.c_str());
    if (address.index == 0) continue;
    address.family = family;
    if (family == AF_INET) {
      std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
    } else {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      std::memcpy(address.bytes, &v6->sin6_addr, 16);
      address.scope = v6->sin6_scope_id;
    }
    out.addresses.push_back(address);
  }
  ::freeifaddrs(list);
  return true;
}

std::string HostName() {
  char name[256] = {};
  // One byte is kept back so that the zero-filled buffer stays terminated even when the name fills
  // the rest of it.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string InterfaceName(uint32_t index) {
  char name[IF_NAMESIZE + 1] = {};
  if (index == 0 || ::if_indextoname(index, name) == nullptr) return {};
  return name;
}

bool RouteMonitor::Open() {
  // Calling Open again keeps the socket already open.
  if (fd_) return true;
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return false;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  // On failure, the local fd still owns the descriptor and closes it at scope end, so the monitor
  // stays unopened.
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

bool RouteMonitor::Drain() {
  if (!fd_) return false;
  bool any = false;
  char chunk[8192];
  for (;;) {
    // Messages are read only to empty the socket, and their content is never examined. The loop
    // ends at EAGAIN on this non-blocking socket or at any other error.
    const ssize_t n = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
    if (n >= 0) {
      any = true;
      continue;
    }
    if (errno == EINTR) continue;
    // ENOBUFS: notifications were lost; the caller reads the whole state anew anyway.
    if (errno == ENOBUFS) {
      any = true;
      continue;
    }
    return any;
  }
}

}  // namespace platform

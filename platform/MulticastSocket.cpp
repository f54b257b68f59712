/*
 * Builds UDP multicast on the Winsock-shaped wrappers of platform/Socket.h, and reports errors
 * through WSAGetLastError. OpenDatagramSocket makes a non-blocking bound socket, and
 * MulticastInterfaces picks interfaces from the system's list. JoinGroup joins a group on one
 * interface. SendToGroup selects the outgoing interface and then calls SendTo, which builds the
 * destination record. ReceiveDatagram turns the sender's record back into a DatagramSender.
 */
#include "platform/MulticastSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/NetInterfaces.h"

namespace platform {

SOCKET OpenDatagramSocket(int32_t family, uint16_t port, bool reuseAddress) {
  const SOCKET s = platform::socket(family, kSockDgram, kIpprotoUdp);
  if (s == INVALID_SOCKET) return s;
  const int one = 1;
  uint32_t nonBlocking = 1;
  bool ok = platform::ioctlsocket(s, kFionbio, &nonBlocking) == 0;
  if (ok && reuseAddress)
    ok = platform::setsockopt(s, kSolSocket, kSoReuseaddr, &one, static_cast<int32_t>(sizeof one)) == 0;
  if (ok) {
    if (family == kAfInet) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ok = platform::bind(s, &a, static_cast<int32_t>(sizeof a)) == 0;
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ok = platform::bind(s, &a, static_cast<int32_t>(sizeof a)) == 0;
    }
  }
  // closesocket may itself change the error value, so the error of the failing step is saved
  // before closing and restored afterwards for the caller.
  if (!ok) {
    const int error = platform::WSAGetLastError();
    platform::closesocket(s);
    platform::WSASetLastError(error);
    return INVALID_SOCKET;
  }
  return s;
}

std::vector<uint32_t> MulticastInterfaces(int32_t family) {
  std::vector<uint32_t> out;
  NetInterfaceList list;
  if (!ListNetInterfaces(list)) return out;
  for (const NetInterface& nif : list.interfaces) {
    if (!nif.up || nif.loopback || !nif.multicast) continue;
    for (const NetInterfaceAddress& a : list.addresses) {
      if (a.index == nif.index && a.family == family) {
        // The break adds each interface once, however many addresses of the family it has.
        out.push_back(nif.index);
        break;
      }
    }
  }
  return out;
}

bool JoinGroup(SOCKET s, int32_t family, const uint8_t* group, uint32_t index) {
  int result = 0;
  if (family == kAfInet) {
    ip_mreqn request{};
    std::memcpy(&request.imr_multiaddr, group, 4);
    request.imr_ifindex = static_cast<int>(index);
    result = platform::setsockopt(s, kIpprotoIp, kIpAddMembership, &request, static_cast<int32_t>(sizeof request));
  } else {
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, group, 16);
    request.ipv6mr_interface = index;
    result = platform::setsockopt(s, kIpprotoIpv6, kIpv6AddMembership, &request, static_cast<int32_t>(sizeof request));
  }
  // EADDRINUSE means the socket already has this membership on that interface, so a repeated join
  // reports success.
  return result == 0 || platform::WSAGetLastError() == kErrAddressInUse;
}

bool SendToGroup(SOCKET s, int32_t family, const uint8_t* group, uint16_t port, uint32_t index, const void* data,
                 std::size_t size) {
  if (family == kAfInet) {
    // IPv4 names the outgoing interface through IP_MULTICAST_IF with an ip_mreqn that carries only
    // the index; its group and address stay zero.
    ip_mreqn choice{};
    choice.imr_ifindex = static_cast<int>(index);
    if (platform::setsockopt(s, kIpprotoIp, kIpMulticastIf, &choice, static_cast<int32_t>(sizeof choice)) != 0)
      return false;
    return SendTo(s, family, group, 0, port, data, size);
  }
  // IPv6 takes the interface as the destination's scope id instead. A hop limit of 1 keeps the
  // datagram on the link, and a failure to set it does not stop the send.
  const int hops = 1;
  (void)platform::setsockopt(s, kIpprotoIpv6, kIpv6MulticastHops, &hops, static_cast<int32_t>(sizeof hops));
  return SendTo(s, family, group, index, port, data, size);
}

bool SendTo(SOCKET s, int32_t family, const uint8_t* address, uint32_t scope, uint16_t port, const void* data,
            std::size_t size) {
  // platform::sendto takes an int32_t length, so larger sizes are refused here; a send only counts
  // as done when every byte went out.
  if (size > 0x7fffffff) return false;
  if (family == kAfInet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr, address, 4);
    return platform::sendto(s, data, static_cast<int32_t>(size), 0, &to, static_cast<int32_t>(sizeof to)) ==
           static_cast<int32_t>(size);
  }
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  std::memcpy(&to.sin6_addr, address, 16);
  to.sin6_scope_id = scope;
  return platform::sendto(s, data, static_cast<int32_t>(size), 0, &to, static_cast<int32_t>(sizeof to)) ==
         static_cast<int32_t>(size);
}

int32_t ReceiveDatagram(SOCKET s, void* data, std::size_t size, DatagramSender& from) {
  from = DatagramSender{};
  // sockaddr_in6 is large enough for either family, and its family field sits where sockaddr_in
  // keeps its own, so the field can be read before the family is known.
  sockaddr_in6 storage{};
  int32_t length = static_cast<int32_t>(sizeof storage);
  // Sizes above INT32_MAX are clamped to fit recvfrom's int32_t; because from was reset first, a
  // failed call leaves it empty.
  const int32_t received =
      platform::recvfrom(s, data, static_cast<int32_t>(size > 0x7fffffff ? 0x7fffffff : size), 0, &storage, &length);
  if (received < 0) return -1;
  if (storage.sin6_family == AF_INET6) {
    from.family = kAfInet6;
    std::memcpy(from.address, &storage.sin6_addr, 16);
    from.scope = storage.sin6_scope_id;
    from.port = ntohs(storage.sin6_port);
  } else if (storage.sin6_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    from.family = kAfInet;
    std::memcpy(from.address, &v4->sin_addr, 4);
    from.port = ntohs(v4->sin_port);
  } else {
    // A sender of any other family yields -1 even though the datagram has already been read.
    return -1;
  }
  return received;
}

}  // namespace platform

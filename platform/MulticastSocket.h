#pragma once
// UDP multicast on every interface: a socket bound to a port beside another service that
// uses it (SO_REUSEADDR), that hears only the groups it joined (IP_MULTICAST_ALL = 0, as
// every datagram socket of platform::socket), joined on each interface that is up,
// multicast-capable and not loopback; sending to a group out of one chosen interface;
// and receiving with the sender's address and, for IPv6, its interface.
//
// Every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Socket.h"

namespace platform {

// A non-blocking datagram socket of `family` (kAfInet, kAfInet6) bound to `port` on every
// address (0: a port the system chooses); INVALID_SOCKET (error in WSAGetLastError) when
// it cannot be made.
SOCKET OpenDatagramSocket(int32_t family, uint16_t port, bool reuseAddress);

// The interfaces a group is joined or sent on: up, multicast-capable, not loopback, with
// an address of `family`. Indexes in the system's order.
std::vector<uint32_t> MulticastInterfaces(int32_t family);

// Joins `group` (4 or 16 bytes, network order) on interface `index`; a join that is
// already there counts as done.
bool JoinGroup(SOCKET s, int32_t family, const uint8_t* group, uint32_t index);

// Sends `data` to `group`:`port` out of interface `index`.
bool SendToGroup(SOCKET s, int32_t family, const uint8_t* group, uint16_t port, uint32_t index, const void* data,
                 std::size_t size);

// Sends `data` to `address`:`port` (4 or 16 bytes; `scope`: a link-local IPv6 address's
// interface).
bool SendTo(SOCKET s, int32_t family, const uint8_t* address, uint32_t scope, uint16_t port, const void* data,
            std::size_t size);

// One received datagram's sender.
struct DatagramSender {
  int32_t family = 0;
  uint8_t address[16] = {};
  uint32_t scope = 0;  // IPv6: the interface of a link-local sender
  uint16_t port = 0;
};

// Receives one datagram into `data` without blocking: its size, or -1 when none waits
// or it failed; a datagram longer than `size` is consumed and refused (-1, kErrMessageSize).
int32_t ReceiveDatagram(SOCKET s, void* data, std::size_t size, DatagramSender& from);

}  // namespace platform

#pragma once
// The platform's socket-address records and byte-order helpers, for code outside
// platform/ that must not include <netinet/in.h> itself. Pure data: no calls into the
// socket layer. The family constants (kAfInet, kAfInet6, kAfUnspec) come from
// platform/Socket.h and are checked here against the system's.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/Socket.h"

namespace platform {

using SockAddr = ::sockaddr;
using SockAddrIn = ::sockaddr_in;    // 16 bytes: family, port, 4 address bytes, 8 zero
using SockAddrIn6 = ::sockaddr_in6;  // 28 bytes: family, port, flow, 16 bytes, scope id
using SockAddrFamily = ::sa_family_t;

static_assert(kAfUnspec == AF_UNSPEC && kAfInet == AF_INET && kAfInet6 == AF_INET6,
              "family constants must match the system's");

static_assert(sizeof(SockAddrIn) == kSockAddrInLength, "IPv4 record must be 16 bytes");
static_assert(sizeof(SockAddrIn6) == kSockAddrIn6Length, "IPv6 record must be 28 bytes");

inline uint16_t HostToNet16(uint16_t v) { return htons(v); }
inline uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
inline uint32_t HostToNet32(uint32_t v) { return htonl(v); }
inline uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

}  // namespace platform

#pragma once
// The platform's socket-address records and byte-order helpers, for code outside
// platform/ that must not include <netinet/in.h> itself. Pure data: no calls into the
// socket layer (platform/Socket.h has those).

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace platform {

using SockAddr = ::sockaddr;
using SockAddrIn = ::sockaddr_in;     // 16 bytes: family, port, 4 address bytes, 8 zero
using SockAddrIn6 = ::sockaddr_in6;   // 28 bytes: family, port, flow, 16 bytes, scope id
using SockAddrFamily = ::sa_family_t;

inline constexpr int kAfUnspec = AF_UNSPEC;
inline constexpr int kAfInet = AF_INET;
inline constexpr int kAfInet6 = AF_INET6;

static_assert(sizeof(SockAddrIn) == 16, "IPv4 record must be 16 bytes");
static_assert(sizeof(SockAddrIn6) == 28, "IPv6 record must be 28 bytes");

inline uint16_t HostToNet16(uint16_t v) { return htons(v); }
inline uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
inline uint32_t HostToNet32(uint32_t v) { return htonl(v); }
inline uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

}  // namespace platform

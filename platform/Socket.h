#pragma once
// POSIX sockets behind the Winsock-shaped names the library uses.
//
// Every call here is a thin wrapper over one system call with Winsock's result
// conventions: a failing call returns SOCKET_ERROR (or INVALID_SOCKET) and leaves its
// error code for WSAGetLastError(), which is errno of the calling thread. Interrupted
// calls (EINTR) are retried inside the wrapper, so callers never see EINTR.
//
// Where Linux differs from what the library expects of Winsock, the wrapper gives
// Winsock's behaviour:
//  - IPv6 sockets are IPv6-only (IPV6_V6ONLY = 1), as Winsock creates them;
//  - a datagram socket receives only the groups it joined itself (IP_MULTICAST_ALL and
//    IPV6_MULTICAST_ALL = 0 at creation);
//  - a datagram longer than the receive buffer is consumed and reported as an error
//    (WSAEMSGSIZE), not returned truncated;
//  - send never raises SIGPIPE;
//  - joining a group on "any interface" (IPv4 interface address 0, IPv6 index 0) that
//    fails with ENODEV, because no route covers the group, joins the group on every
//    interface that is up and multicast-capable instead; it succeeds when one join did.
// Sockets are created close-on-exec. Every function may be called from any thread.
//
// Address records are passed as untyped pointers with a length, as Winsock's
// sockaddr*: a record begins with its 16-bit family (kAfInet: 16 bytes, kAfInet6: 28).

#include <cstddef>
#include <cstdint>

namespace platform {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Values of the Linux constants; Socket.cpp checks each against the system's.
inline constexpr int32_t kAfUnspec = 0;
inline constexpr int32_t kAfInet = 2;
inline constexpr int32_t kAfInet6 = 10;

inline constexpr int32_t kSockStream = 1;
inline constexpr int32_t kSockDgram = 2;

inline constexpr int32_t kIpprotoIp = 0;
inline constexpr int32_t kIpprotoTcp = 6;
inline constexpr int32_t kIpprotoUdp = 17;
inline constexpr int32_t kIpprotoIpv6 = 41;

inline constexpr int32_t kSolSocket = 1;
inline constexpr int32_t kSoReuseaddr = 2;
inline constexpr int32_t kSoType = 3;
inline constexpr int32_t kSoError = 4;
inline constexpr int32_t kSoBroadcast = 6;
inline constexpr int32_t kSoSndbuf = 7;
inline constexpr int32_t kSoRcvbuf = 8;
inline constexpr int32_t kSoKeepalive = 9;

inline constexpr int32_t kTcpNodelay = 1;

inline constexpr int32_t kIpMulticastIf = 32;
inline constexpr int32_t kIpMulticastTtl = 33;
inline constexpr int32_t kIpMulticastLoop = 34;
inline constexpr int32_t kIpAddMembership = 35;
inline constexpr int32_t kIpDropMembership = 36;
inline constexpr int32_t kIpMulticastAll = 49;

inline constexpr int32_t kIpv6MulticastIf = 17;
inline constexpr int32_t kIpv6MulticastHops = 18;
inline constexpr int32_t kIpv6MulticastLoop = 19;
inline constexpr int32_t kIpv6AddMembership = 20;  // the join-group option
inline constexpr int32_t kIpv6DropMembership = 21;
inline constexpr int32_t kIpv6V6only = 26;
inline constexpr int32_t kIpv6MulticastAll = 29;

inline constexpr int32_t kMsgPeek = 0x2;

inline constexpr int32_t kSdReceive = 0;
inline constexpr int32_t kSdSend = 1;
inline constexpr int32_t kSdBoth = 2;

inline constexpr uint32_t kFionread = 0x541B;
inline constexpr uint32_t kFionbio = 0x5421;

// Error codes as WSAGetLastError() reports them (errno values).
inline constexpr int kErrInterrupted = 4;     // EINTR (never returned by the wrappers)
inline constexpr int kErrBadHandle = 9;       // EBADF
inline constexpr int kErrWouldBlock = 11;     // EAGAIN / EWOULDBLOCK
inline constexpr int kErrInvalid = 22;        // EINVAL
inline constexpr int kErrNoDevice = 19;       // ENODEV
inline constexpr int kErrMessageSize = 90;    // EMSGSIZE
inline constexpr int kErrAddressInUse = 98;   // EADDRINUSE
inline constexpr int kErrNotConnected = 107;  // ENOTCONN
inline constexpr int kErrConnReset = 104;     // ECONNRESET
inline constexpr int kErrConnRefused = 111;   // ECONNREFUSED
inline constexpr int kErrInProgress = 115;    // EINPROGRESS (a non-blocking connect under way)

inline constexpr int32_t kSockAddrInLength = 16;
inline constexpr int32_t kSockAddrIn6Length = 28;

// Group membership requests, laid out as the system's ip_mreq (8 bytes) and ipv6_mreq
// (20 bytes). Addresses in network order; interface address 0 / index 0 = "any".
struct IpMreq {
  uint8_t group[4];
  uint8_t interfaceAddress[4];
};
struct Ipv6Mreq {
  uint8_t group[16];
  uint32_t interfaceIndex;
};

// The socket library needs no start-up on Linux; these report version 2.2 granted so
// that start-up code written for Winsock runs unchanged.
int WSAStartup(uint16_t version, uint16_t* granted);
int WSACleanup();

int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int32_t family, int32_t type, int32_t protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const void* address, int32_t length);
// A connect interrupted by a signal is completed rather than restarted.
int connect(SOCKET s, const void* address, int32_t length);
int listen(SOCKET s, int32_t backlog);
// `address` and `length` may both be null.
SOCKET accept(SOCKET s, void* address, int32_t* length);
int32_t recv(SOCKET s, void* data, int32_t size, int32_t flags);
// `from` and `fromLength` may both be null.
int32_t recvfrom(SOCKET s, void* data, int32_t size, int32_t flags, void* from, int32_t* fromLength);
int32_t send(SOCKET s, const void* data, int32_t length, int32_t flags);
int32_t sendto(SOCKET s, const void* data, int32_t length, int32_t flags, const void* to, int32_t toLength);
int shutdown(SOCKET s, int32_t how);
// kFionread stores the bytes waiting (for a datagram socket: the size of the next
// datagram); kFionbio sets non-blocking mode from *argument.
int ioctlsocket(SOCKET s, uint32_t command, uint32_t* argument);
int setsockopt(SOCKET s, int32_t level, int32_t option, const void* value, int32_t length);
int getsockopt(SOCKET s, int32_t level, int32_t option, void* value, int32_t* length);
int getsockname(SOCKET s, void* address, int32_t* length);
int getpeername(SOCKET s, void* address, int32_t* length);

// select() with a read set holding only `s` and no write or error set: 1 when `s` is
// readable (data, a waiting connection, end of stream or a pending error), 0 when not
// within `timeoutMs` (0 = poll without waiting), SOCKET_ERROR when the handle is bad.
// Works for any descriptor value (no FD_SETSIZE limit).
int SelectRead(SOCKET s, uint32_t timeoutMs);

// A wait's time-out that never ends.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// One descriptor of a PollRead wait; laid out as the system's pollfd.
struct PollEntry {
  SOCKET fd = INVALID_SOCKET;  // a negative descriptor is skipped
  int16_t events = 0;          // set by PollRead
  int16_t revents = 0;         // what the wait found
  // Readable as select's read set counts it: data, a waiting connection, end of
  // stream or a pending error.
  bool Readable() const;
  // The descriptor is not open (select fails for it with kErrBadHandle).
  bool BadHandle() const;
};

// Waits until one of `entries` is readable or not open, or `timeoutMs` have passed
// (kWaitForever: no time-out). Returns how many entries found something (their revents
// tell what), 0 on time-out, SOCKET_ERROR when the wait itself fails. An interrupted
// wait goes on with the time that remains. Any descriptor value, any number of entries.
int PollRead(PollEntry* entries, std::size_t count, uint32_t timeoutMs);

// Whether a datagram (possibly an empty one) waits on datagram socket `s`; never blocks
// and consumes nothing. Distinguishes an empty datagram from none, which the FIONREAD
// count (0 for both) cannot.
bool DatagramWaiting(SOCKET s);

}  // namespace platform

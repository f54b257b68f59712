/*
 * Gives POSIX sockets a Winsock-shaped interface: each call returns 0, SOCKET_ERROR or
 * INVALID_SOCKET and leaves its error in errno, which WSAGetLastError reads. socket() gives new
 * sockets Winsock's defaults, and most calls retry on EINTR through RetryInterrupted. Receives
 * report truncated datagrams as EMSGSIZE. A group join that fails with ENODEV falls back to
 * joining on every up, multicast-capable interface. Portable constants and records are checked at
 * compile time against the system's, so they pass through unchanged.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "platform/Interrupted.h"
#include "platform/UniqueFd.h"

#ifndef IPV6_MULTICAST_ALL
// Headers without this option get its number here; kernels that lack the option reject it with
// ENOPROTOOPT, which socket() accepts.
#define IPV6_MULTICAST_ALL 29
#endif

namespace platform {

// Each portable constant must equal the system's own, because the wrappers hand them to the kernel
// without translation.
static_assert(kAfUnspec == AF_UNSPEC && kAfInet == AF_INET && kAfInet6 == AF_INET6);
static_assert(kSockStream == SOCK_STREAM && kSockDgram == SOCK_DGRAM);
static_assert(kIpprotoIp == IPPROTO_IP && kIpprotoTcp == IPPROTO_TCP && kIpprotoUdp == IPPROTO_UDP &&
              kIpprotoIpv6 == IPPROTO_IPV6);
static_assert(kSolSocket == SOL_SOCKET && kSoReuseaddr == SO_REUSEADDR && kSoType == SO_TYPE && kSoError == SO_ERROR &&
              kSoBroadcast == SO_BROADCAST && kSoSndbuf == SO_SNDBUF && kSoRcvbuf == SO_RCVBUF &&
              kSoKeepalive == SO_KEEPALIVE);
static_assert(kTcpNodelay == TCP_NODELAY);
static_assert(kIpMulticastIf == IP_MULTICAST_IF && kIpMulticastTtl == IP_MULTICAST_TTL &&
              kIpMulticastLoop == IP_MULTICAST_LOOP && kIpAddMembership == IP_ADD_MEMBERSHIP &&
              kIpDropMembership == IP_DROP_MEMBERSHIP && kIpMulticastAll == IP_MULTICAST_ALL);
static_assert(kIpv6MulticastIf == IPV6_MULTICAST_IF && kIpv6MulticastHops == IPV6_MULTICAST_HOPS &&
              kIpv6MulticastLoop == IPV6_MULTICAST_LOOP && kIpv6AddMembership == IPV6_ADD_MEMBERSHIP &&
              kIpv6DropMembership == IPV6_DROP_MEMBERSHIP && kIpv6V6only == IPV6_V6ONLY &&
              kIpv6MulticastAll == IPV6_MULTICAST_ALL);
static_assert(kMsgPeek == MSG_PEEK);
static_assert(kSdReceive == SHUT_RD && kSdSend == SHUT_WR && kSdBoth == SHUT_RDWR);
static_assert(kFionread == FIONREAD && kFionbio == FIONBIO);
static_assert(kErrInterrupted == EINTR && kErrBadHandle == EBADF && kErrWouldBlock == EAGAIN &&
              kErrWouldBlock == EWOULDBLOCK && kErrInvalid == EINVAL && kErrNoDevice == ENODEV &&
              kErrMessageSize == EMSGSIZE && kErrAddressInUse == EADDRINUSE && kErrNotConnected == ENOTCONN &&
              kErrConnRefused == ECONNREFUSED && kErrConnReset == ECONNRESET && kErrInProgress == EINPROGRESS);
static_assert(kSockAddrInLength == sizeof(sockaddr_in) && kSockAddrIn6Length == sizeof(sockaddr_in6));
static_assert(sizeof(IpMreq) == sizeof(ip_mreq) && sizeof(Ipv6Mreq) == sizeof(ipv6_mreq));
static_assert(offsetof(Ipv6Mreq, interfaceIndex) == offsetof(ipv6_mreq, ipv6mr_interface));

// PollEntry must be laid out exactly as pollfd, because PollRead passes the caller's array to poll
// by reinterpreting it.
static_assert(sizeof(PollEntry) == sizeof(pollfd) && offsetof(PollEntry, fd) == offsetof(pollfd, fd) &&
              offsetof(PollEntry, events) == offsetof(pollfd, events) &&
              offsetof(PollEntry, revents) == offsetof(pollfd, revents));

namespace {

int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // CLOCK_MONOTONIC does not jump when the wall clock is set, so remaining wait times stay
  // correct.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

socklen_t ToLength(const int32_t* length) {
  // A null pointer or a non-positive length becomes 0, so a negative int32_t never turns into a
  // huge socklen_t.
  return length != nullptr && *length > 0 ? static_cast<socklen_t>(*length) : 0;
}

// Interfaces that are up and multicast-capable, by index.
std::set<unsigned> MulticastInterfaces() {
  std::set<unsigned> indexes;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return indexes;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0) continue;
    // getifaddrs lists an interface once per address, so the set keeps each index only once.
    const unsigned index = ::if_nametoindex(entry->ifa_name);
    if (index != 0) indexes.insert(index);
  }
  ::freeifaddrs(list);
  return indexes;
}

// Joins `group` on every interface that is up and multicast-capable. 0 when one join
// succeeded; otherwise -1 with errno of the first failure (ENODEV when there is none).
template <class MakeRequest>
int JoinEveryInterface(SOCKET s, int level, int option, MakeRequest makeRequest) {
  int firstError = ENODEV;
  bool joined = false;
  // Example: with interfaces 2 and 3, a failure on 2 followed by a join on 3 returns 0; failures
  // on both return -1.
  for (unsigned index : MulticastInterfaces()) {
    const auto request = makeRequest(index);
    if (::setsockopt(s, level, option, &request, sizeof request) == 0) {
      joined = true;
    } else if (!joined && firstError == ENODEV) {
      firstError = errno;
    }
  }
  if (joined) return 0;
  errno = firstError;
  return -1;
}

int JoinEveryInterface4(SOCKET s, const in_addr& group) {
  return JoinEveryInterface(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, [&](unsigned index) {
    ip_mreqn request{};
    request.imr_multiaddr = group;
    request.imr_ifindex = static_cast<int>(index);
    return request;
  });
}

int JoinEveryInterface6(SOCKET s, const in6_addr& group) {
  return JoinEveryInterface(s, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, [&](unsigned index) {
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group;
    request.ipv6mr_interface = index;
    return request;
  });
}

// Receives through recvmsg so that a truncated datagram can be told apart: Winsock
// reports it as WSAEMSGSIZE (the datagram is gone either way).
int32_t ReceiveMessage(SOCKET s, void* data, int32_t size, int32_t flags, void* from, int32_t* fromLength) {
  if (size < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  iovec piece{data, static_cast<size_t>(size)};
  msghdr message{};
  // The sender's address is requested only when both from and fromLength are given; otherwise
  // msg_name stays null and its length 0.
  message.msg_name = fromLength != nullptr ? from : nullptr;
  message.msg_namelen = from != nullptr ? ToLength(fromLength) : 0;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  const ssize_t got = RetryInterrupted([&] { return ::recvmsg(s, &message, flags); });
  if (got < 0) return SOCKET_ERROR;
  if (fromLength != nullptr && from != nullptr) *fromLength = static_cast<int32_t>(message.msg_namelen);
  // MSG_TRUNC in msg_flags means the datagram was larger than size. The kernel has discarded the
  // rest, and the call fails with EMSGSIZE instead of returning the cut length.
  if ((message.msg_flags & MSG_TRUNC) != 0) {
    errno = EMSGSIZE;
    return SOCKET_ERROR;
  }
  return static_cast<int32_t>(got);
}

}  // namespace

int WSAStartup(uint16_t, uint16_t* granted) {
  // There is no library to initialise: the requested version is ignored and 0x0202 is reported as
  // granted.
  if (granted != nullptr) *granted = 0x0202;
  return 0;
}

int WSACleanup() { return 0; }

int WSAGetLastError() { return errno; }

void WSASetLastError(int error) { errno = error; }

SOCKET socket(int32_t family, int32_t type, int32_t protocol) {
  // SOCK_CLOEXEC keeps the descriptor out of child programs, and owned closes it on every early
  // return until Release hands it over.
  UniqueFd owned(::socket(family, type | SOCK_CLOEXEC, protocol));
  if (!owned) return INVALID_SOCKET;
  const SOCKET s = owned.Get();
  const int one = 1;
  const int zero = 0;
  // Winsock behaviour: IPv6 sockets carry IPv6 only, and a datagram socket hears only
  // the groups it joined. A failure here would change what the socket receives, so the
  // socket is not handed out then.
  bool ok = true;
  if (family == AF_INET6) ok = ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0;
  if (ok && type == SOCK_DGRAM) {
    if (family == AF_INET)
      ok = ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) == 0;
    else if (family == AF_INET6)
      ok = ::setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &zero, sizeof zero) == 0 ||
           errno == ENOPROTOOPT;  // kernels before 4.20 lack the option
  }
  if (!ok) return INVALID_SOCKET;  // closed by its owner, errno kept
  return owned.Release();
}

int closesocket(SOCKET s) {
  // Never retried: the descriptor is released even when close reports EINTR.
  return UniqueFd(s).Close() ? 0 : SOCKET_ERROR;
}

int bind(SOCKET s, const void* address, int32_t length) {
  const socklen_t len = address != nullptr ? ToLength(&length) : 0;
  return ::bind(s, static_cast<const sockaddr*>(address), len) == 0 ? 0 : SOCKET_ERROR;
}

int connect(SOCKET s, const void* address, int32_t length) {
  const socklen_t len = address != nullptr ? ToLength(&length) : 0;
  if (::connect(s, static_cast<const sockaddr*>(address), len) == 0) return 0;
  // Any other failure is returned as is, including EINPROGRESS on a non-blocking socket.
  if (errno != EINTR) return SOCKET_ERROR;
  // The connection goes on in the background; wait for its outcome.
  pollfd entry{s, POLLOUT, 0};
  if (RetryInterrupted([&] { return ::poll(&entry, 1, -1); }) < 0) return SOCKET_ERROR;
  // Once the socket polls writable, SO_ERROR holds the connection's result: 0 when connected,
  // otherwise the error that ended the attempt.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return SOCKET_ERROR;
  if (error == 0) return 0;
  errno = error;
  return SOCKET_ERROR;
}

int listen(SOCKET s, int32_t backlog) { return ::listen(s, backlog) == 0 ? 0 : SOCKET_ERROR; }

SOCKET accept(SOCKET s, void* address, int32_t* length) {
  // An address buffer without a positive *length gets a length of 0, so nothing is written into
  // it.
  socklen_t len = address != nullptr ? ToLength(length) : 0;
  const int result = RetryInterrupted([&] {
    // SOCK_CLOEXEC is set on the accepted socket in the same call that creates it.
    return ::accept4(s, address != nullptr ? static_cast<sockaddr*>(address) : nullptr,
                     address != nullptr ? &len : nullptr, SOCK_CLOEXEC);
  });
  if (result < 0) return INVALID_SOCKET;
  if (address != nullptr && length != nullptr) *length = static_cast<int32_t>(len);
  return result;
}

int32_t recv(SOCKET s, void* data, int32_t size, int32_t flags) {
  return ReceiveMessage(s, data, size, flags, nullptr, nullptr);
}

int32_t recvfrom(SOCKET s, void* data, int32_t size, int32_t flags, void* from, int32_t* fromLength) {
  return ReceiveMessage(s, data, size, flags, from, fromLength);
}

int32_t send(SOCKET s, const void* data, int32_t length, int32_t flags) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  const ssize_t sent =
      RetryInterrupted([&] { return ::send(s, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL); });
  return sent < 0 ? SOCKET_ERROR : static_cast<int32_t>(sent);
}

int32_t sendto(SOCKET s, const void* data, int32_t length, int32_t flags, const void* to, int32_t toLength) {
  if (length < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  const socklen_t len = to != nullptr ? ToLength(&toLength) : 0;
  const ssize_t sent = RetryInterrupted([&] {
    return ::sendto(s, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL, static_cast<const sockaddr*>(to), len);
  });
  return sent < 0 ? SOCKET_ERROR : static_cast<int32_t>(sent);
}

int shutdown(SOCKET s, int32_t how) { return ::shutdown(s, how) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, uint32_t command, uint32_t* argument) {
  if (argument == nullptr) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // ioctl takes an int argument here, so the value is copied through one and the result written
  // back; FIONREAD, for example, returns the waiting byte count this way.
  int value = static_cast<int>(*argument);
  if (::ioctl(s, command, &value) != 0) return SOCKET_ERROR;
  *argument = static_cast<uint32_t>(value);
  return 0;
}

int setsockopt(SOCKET s, int32_t level, int32_t option, const void* value, int32_t length) {
  const socklen_t len = value != nullptr ? ToLength(&length) : 0;
  if (::setsockopt(s, level, option, value, len) == 0) return 0;
  // Only ENODEV with a value given can be rescued; every other error is returned as is.
  if (errno != ENODEV || value == nullptr) return SOCKET_ERROR;
  // No route covers the group (typically a host without a default route): join on
  // every usable interface instead of failing.
  if (level == IPPROTO_IP && option == IP_ADD_MEMBERSHIP && len >= sizeof(ip_mreq)) {
    ip_mreq request;
    std::memcpy(&request, value, sizeof request);
    if (request.imr_interface.s_addr == htonl(INADDR_ANY))
      return JoinEveryInterface4(s, request.imr_multiaddr) == 0 ? 0 : SOCKET_ERROR;
  } else if (level == IPPROTO_IPV6 && option == IPV6_ADD_MEMBERSHIP && len >= sizeof(ipv6_mreq)) {
    ipv6_mreq request;
    std::memcpy(&request, value, sizeof request);
    if (request.ipv6mr_interface == 0) return JoinEveryInterface6(s, request.ipv6mr_multiaddr) == 0 ? 0 : SOCKET_ERROR;
  }
  errno = ENODEV;
  return SOCKET_ERROR;
}

int getsockopt(SOCKET s, int32_t level, int32_t option, void* value, int32_t* length) {
  // length is read in and the filled size written back, as Winsock's getsockopt does.
  socklen_t len = ToLength(length);
  if (::getsockopt(s, level, option, value, &len) != 0) return SOCKET_ERROR;
  if (length != nullptr) *length = static_cast<int32_t>(len);
  return 0;
}

int getsockname(SOCKET s, void* address, int32_t* length) {
  socklen_t len = ToLength(length);
  if (::getsockname(s, static_cast<sockaddr*>(address), &len) != 0) return SOCKET_ERROR;
  if (length != nullptr) *length = static_cast<int32_t>(len);
  return 0;
}

int getpeername(SOCKET s, void* address, int32_t* length) {
  socklen_t len = ToLength(length);
  if (::getpeername(s, static_cast<sockaddr*>(address), &len) != 0) return SOCKET_ERROR;
  if (length != nullptr) *length = static_cast<int32_t>(len);
  return 0;
}

int SelectRead(SOCKET s, uint32_t timeoutMs) {
  // A negative descriptor is rejected before the call, because poll would ignore it and simply
  // time out.
  if (s < 0) {
    errno = EBADF;
    return SOCKET_ERROR;
  }
  pollfd entry{s, POLLIN, 0};
  // Timeouts above INT32_MAX, kInfinite among them, wait without limit; for example, 5000 waits at
  // most 5 seconds.
  const int timeout = timeoutMs > 0x7FFFFFFFu ? -1 : static_cast<int>(timeoutMs);
  const int result = RetryInterrupted([&] { return ::poll(&entry, 1, timeout); });
  if (result < 0) return SOCKET_ERROR;
  if (result == 0) return 0;
  // POLLNVAL means s is not an open descriptor, and it is reported as EBADF, as select would
  // report it.
  if ((entry.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return SOCKET_ERROR;
  }
  // select's read set counts end of stream and pending errors as readable.
  return (entry.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

bool PollEntry::Readable() const {
  // select's read set counts end of stream and pending errors as readable.
  return fd >= 0 && (revents & POLLNVAL) == 0 && (revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0;
}

// poll ignores negative descriptors, so such entries count as neither readable nor bad.
bool PollEntry::BadHandle() const { return fd >= 0 && (revents & POLLNVAL) != 0; }

int PollRead(PollEntry* entries, std::size_t count, uint32_t timeoutMs) {
  for (std::size_t i = 0; i < count; ++i) {
    // Every entry is armed for input, overwriting whatever events the caller set, and stale
    // revents are cleared.
    entries[i].events = POLLIN | POLLPRI;
    entries[i].revents = 0;
  }
  auto* set = reinterpret_cast<pollfd*>(entries);
  const int64_t start = MonotonicMs();
  for (;;) {
    int timeout = -1;
    if (timeoutMs != kWaitForever) {
      // After EINTR the wait resumes with the time that is left: a 1000 ms wait interrupted after
      // 300 ms polls for 700 ms more, and a budget that is used up polls once with 0.
      const int64_t left = static_cast<int64_t>(timeoutMs) - (MonotonicMs() - start);
      timeout = left <= 0 ? 0 : static_cast<int>(left < 0x7FFFFFFF ? left : 0x7FFFFFFF);
    }
    const int result = ::poll(set, static_cast<nfds_t>(count), timeout);
    if (result >= 0) return result;
    if (errno != EINTR) return SOCKET_ERROR;
  }
}

bool DatagramWaiting(SOCKET s) {
  char none = 0;
  // A zero-length peek neither blocks nor consumes anything. It succeeds while any datagram waits,
  // even an empty one, and fails with EAGAIN when none does.
  const ssize_t got = RetryInterrupted([&] { return ::recv(s, &none, 0, MSG_PEEK | MSG_DONTWAIT); });
  return got >= 0;
}

}  // namespace platform

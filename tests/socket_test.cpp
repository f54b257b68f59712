// The platform socket layer over loopback: Winsock-shaped results and the places where
// it gives Winsock's behaviour on Linux.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Socket.h"
#include "platform/WakeEvent.h"

namespace {

using platform::INVALID_SOCKET;
using platform::SOCKET;
using platform::SOCKET_ERROR;

// An address record as the socket calls take it: family, port (network order), then
// the IPv4 address bytes, or flow information and the IPv6 address bytes.
struct Record {
  // Sized for the larger record: an IPv6 record takes all 28 bytes, an IPv4 one the first 16. The
  // `length` field is what the calls read, or the capacity they may fill and then overwrite with
  // the real size.
  uint8_t bytes[28] = {};
  int32_t length = 0;

  static Record Loopback(int32_t family, uint16_t port) {
    Record r;
    const uint16_t fam = static_cast<uint16_t>(family);
    std::memcpy(r.bytes, &fam, 2);
    r.bytes[2] = static_cast<uint8_t>(port >> 8);
    r.bytes[3] = static_cast<uint8_t>(port & 0xFF);
    if (family == platform::kAfInet) {
      r.bytes[4] = 127;
      r.bytes[7] = 1;
      r.length = platform::kSockAddrInLength;
    } else {
      // The IPv6 address occupies bytes 8 to 23, so setting only the last one gives ::1.
      r.bytes[8 + 15] = 1;  // ::1
      r.length = platform::kSockAddrIn6Length;
    }
    return r;
  }
  uint16_t Family() const {
    uint16_t f;
    std::memcpy(&f, bytes, 2);
    return f;
  }
  // Reassembles the network-order port written by Loopback or by the socket calls.
  uint16_t Port() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
};

// Closes the socket at the end of the test.
struct Owned {
  SOCKET s = INVALID_SOCKET;
  // Takes the handle without duplicating it; copying is deleted below so that only one destructor
  // closes it.
  explicit Owned(SOCKET v) : s(v) {}
  ~Owned() {
    if (s != INVALID_SOCKET) platform::closesocket(s);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // Lets an Owned be passed straight to the platform calls that take a SOCKET.
  operator SOCKET() const { return s; }
};

// A socket bound to an ephemeral loopback port; the bound record in `local`.
SOCKET BoundLoopback(int32_t family, int32_t type, Record& local) {
  const SOCKET s = platform::socket(family, type, 0);
  if (s == INVALID_SOCKET) return s;
  // Port 0 makes bind pick an ephemeral port, which getsockname then reports.
  Record any = Record::Loopback(family, 0);
  // A failed bind still returns the open socket and leaves `local` unset, so its port stays 0;
  // callers check the port, not only the handle.
  if (platform::bind(s, any.bytes, any.length) != 0) return s;
  // getsockname needs the capacity in and returns the actual length, 16 or 28 as the round-trip
  // test expects.
  local.length = sizeof local.bytes;
  platform::getsockname(s, local.bytes, &local.length);
  return s;
}

// Each TEST_P runs once per family given at the instantiation below.
class PlatformSocketFamily : public ::testing::TestWithParam<int32_t> {};

TEST_P(PlatformSocketFamily, DatagramRoundTripReportsSizeAndSender) {
  const int32_t family = GetParam();
  Record rxAddr, txAddr;
  Owned rx(BoundLoopback(family, platform::kSockDgram, rxAddr));
  Owned tx(BoundLoopback(family, platform::kSockDgram, txAddr));
  ASSERT_NE(rx.s, INVALID_SOCKET);
  ASSERT_NE(tx.s, INVALID_SOCKET);
  ASSERT_NE(rxAddr.Port(), 0);
  EXPECT_EQ(rxAddr.length, family == platform::kAfInet ? 16 : 28);

  // A zero timeout only polls; the result is the number of ready sockets.
  EXPECT_EQ(platform::SelectRead(rx, 0), 0) << "nothing sent yet";
  const char payload[] = "hello";
  ASSERT_EQ(platform::sendto(tx, payload, 5, 0, rxAddr.bytes, rxAddr.length), 5);
  ASSERT_EQ(platform::SelectRead(rx, 2000), 1);

  uint32_t waiting = 0;
  ASSERT_EQ(platform::ioctlsocket(rx, platform::kFionread, &waiting), 0);
  // FIONREAD gives the size of the next datagram, here the 5 bytes sent.
  EXPECT_EQ(waiting, 5u);

  char buffer[16] = {};
  Record from;
  from.length = sizeof from.bytes;
  ASSERT_EQ(platform::recvfrom(rx, buffer, sizeof buffer, 0, from.bytes, &from.length), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(from.Family(), family);
  EXPECT_EQ(from.Port(), txAddr.Port());
  EXPECT_EQ(platform::SelectRead(rx, 0), 0) << "the datagram was consumed";
}

// Two datagrams are queued so the test can show that the failed read removed only the first.
TEST_P(PlatformSocketFamily, OversizedDatagramIsConsumedAndReportedAsMessageSize) {
  const int32_t family = GetParam();
  Record rxAddr, txAddr;
  Owned rx(BoundLoopback(family, platform::kSockDgram, rxAddr));
  Owned tx(BoundLoopback(family, platform::kSockDgram, txAddr));
  ASSERT_EQ(platform::sendto(tx, "0123456789", 10, 0, rxAddr.bytes, rxAddr.length), 10);
  ASSERT_EQ(platform::sendto(tx, "ab", 2, 0, rxAddr.bytes, rxAddr.length), 2);
  ASSERT_EQ(platform::SelectRead(rx, 2000), 1);

  char small[4] = {};
  // A 10-byte datagram into 4 bytes yields an error with a message-size code, not a truncated
  // count.
  EXPECT_EQ(platform::recv(rx, small, sizeof small, 0), SOCKET_ERROR);
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrMessageSize);
  // The long datagram is gone; the next one is intact.
  EXPECT_EQ(platform::recv(rx, small, sizeof small, 0), 2);
  EXPECT_EQ(std::string(small, 2), "ab");
}

// A 0-byte datagram makes FIONREAD report 0, the same as an empty queue, so only DatagramWaiting
// tells them apart.
TEST_P(PlatformSocketFamily, EmptyDatagramIsSeenOnlyByDatagramWaiting) {
  const int32_t family = GetParam();
  Record rxAddr, txAddr;
  Owned rx(BoundLoopback(family, platform::kSockDgram, rxAddr));
  Owned tx(BoundLoopback(family, platform::kSockDgram, txAddr));
  EXPECT_FALSE(platform::DatagramWaiting(rx));
  ASSERT_EQ(platform::sendto(tx, "", 0, 0, rxAddr.bytes, rxAddr.length), 0);
  ASSERT_EQ(platform::SelectRead(rx, 2000), 1);

  // Preset to 99 so that the expected 0 must come from the call itself.
  uint32_t waiting = 99;
  ASSERT_EQ(platform::ioctlsocket(rx, platform::kFionread, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
  EXPECT_TRUE(platform::DatagramWaiting(rx));
  EXPECT_TRUE(platform::DatagramWaiting(rx)) << "looking does not consume";
  char buffer[4];
  // A zero-length receive consumes the empty datagram, after which nothing is waiting.
  EXPECT_EQ(platform::recv(rx, buffer, 0, 0), 0);
  EXPECT_FALSE(platform::DatagramWaiting(rx));
}

TEST_P(PlatformSocketFamily, StreamConnectAcceptTransferAndPeerClose) {
  const int32_t family = GetParam();
  Record listenAddr;
  Owned server(BoundLoopback(family, platform::kSockStream, listenAddr));
  ASSERT_NE(server.s, INVALID_SOCKET);
  ASSERT_EQ(platform::listen(server, 4), 0);
  // A listening socket with no pending connection is not readable.
  EXPECT_EQ(platform::SelectRead(server, 0), 0);

  Owned client(platform::socket(family, platform::kSockStream, platform::kIpprotoTcp));
  ASSERT_EQ(platform::connect(client, listenAddr.bytes, listenAddr.length), 0);
  ASSERT_EQ(platform::SelectRead(server, 2000), 1) << "a waiting connection reads as readable";

  Record peer;
  peer.length = sizeof peer.bytes;
  Owned accepted(platform::accept(server, peer.bytes, &peer.length));
  ASSERT_NE(accepted.s, INVALID_SOCKET);
  EXPECT_EQ(peer.Family(), family);

  Record clientLocal, seenPeer;
  // Both records get the full 28-byte capacity before the calls fill them.
  clientLocal.length = seenPeer.length = 28;
  ASSERT_EQ(platform::getsockname(client, clientLocal.bytes, &clientLocal.length), 0);
  ASSERT_EQ(platform::getpeername(accepted, seenPeer.bytes, &seenPeer.length), 0);
  // The client's own port must be the one the accepted side sees as its peer.
  EXPECT_EQ(clientLocal.Port(), seenPeer.Port());

  ASSERT_EQ(platform::send(client, "abc", 3, 0), 3);
  ASSERT_EQ(platform::SelectRead(accepted, 2000), 1);
  char buffer[8] = {};
  // Peeking leaves the byte queued, so the next receive still returns all 3.
  EXPECT_EQ(platform::recv(accepted, buffer, 1, platform::kMsgPeek), 1);
  EXPECT_EQ(platform::recv(accepted, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  ASSERT_EQ(platform::shutdown(client, platform::kSdBoth), 0);
  // After the client shuts down both directions, the accepted socket turns readable and recv
  // returns 0 for end of stream.
  ASSERT_EQ(platform::SelectRead(accepted, 2000), 1) << "end of stream reads as readable";
  EXPECT_EQ(platform::recv(accepted, buffer, sizeof buffer, 0), 0);
  // Writing to a peer that has gone must fail, not raise SIGPIPE.
  platform::closesocket(client.s);
  // Cleared so the Owned destructor does not close the handle a second time.
  client.s = INVALID_SOCKET;
  int32_t result = 0;
  // Early writes to the closed peer can still succeed locally until the reset comes back, so the
  // test tries up to 50 times and stops at the first failure.
  for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) result = platform::send(accepted, "x", 1, 0);
  EXPECT_EQ(result, SOCKET_ERROR);
}

// The name generator labels the two instantiations IPv4 and IPv6.
INSTANTIATE_TEST_SUITE_P(Loopback, PlatformSocketFamily, ::testing::Values(platform::kAfInet, platform::kAfInet6),
                         [](const auto& info) { return info.param == platform::kAfInet ? "IPv4" : "IPv6"; });

// Each case reads an option back from a new socket, with no setsockopt, to check the default the
// layer gives.
TEST(PlatformSocket, NewSocketsBehaveAsOnWinsock) {
  struct Case {
    const char* what;
    int32_t family, type, level, option, expected;
  } cases[] = {
      {"IPv6 socket is IPv6-only", platform::kAfInet6, platform::kSockDgram, platform::kIpprotoIpv6,
       platform::kIpv6V6only, 1},
      {"IPv6 stream socket is IPv6-only", platform::kAfInet6, platform::kSockStream, platform::kIpprotoIpv6,
       platform::kIpv6V6only, 1},
      {"IPv4 datagram socket hears only its own groups", platform::kAfInet, platform::kSockDgram, platform::kIpprotoIp,
       platform::kIpMulticastAll, 0},
  };
  for (const Case& c : cases) {
    Owned s(platform::socket(c.family, c.type, 0));
    ASSERT_NE(s.s, INVALID_SOCKET) << c.what;
    // Preset to -1 so that a call which writes nothing cannot pass.
    int32_t value = -1;
    int32_t length = sizeof value;
    ASSERT_EQ(platform::getsockopt(s, c.level, c.option, &value, &length), 0) << c.what;
    EXPECT_EQ(value, c.expected) << c.what;
  }
}

TEST(PlatformSocket, FailuresReturnWinsockResultsWithTheError) {
  Owned udp(platform::socket(platform::kAfInet, platform::kSockDgram, 0));
  ASSERT_NE(udp.s, INVALID_SOCKET);

  // A UDP socket that was never connected cannot be shut down.
  EXPECT_EQ(platform::shutdown(udp, platform::kSdBoth), SOCKET_ERROR);
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrNotConnected);

  EXPECT_EQ(platform::bind(udp, nullptr, 0), SOCKET_ERROR) << "no address record";
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrInvalid);

  Owned tcp(platform::socket(platform::kAfInet, platform::kSockStream, 0));
  // Port 1 on loopback is expected to have no listener, so connect is refused.
  Record closedPort = Record::Loopback(platform::kAfInet, 1);
  EXPECT_EQ(platform::connect(tcp, closedPort.bytes, closedPort.length), SOCKET_ERROR);
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrConnRefused);

  EXPECT_EQ(platform::SelectRead(INVALID_SOCKET, 0), SOCKET_ERROR);
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrBadHandle);
  const SOCKET gone = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
  ASSERT_EQ(platform::closesocket(gone), 0);
  // A handle that has been closed counts as bad, both for SelectRead and for a second closesocket.
  EXPECT_EQ(platform::SelectRead(gone, 0), SOCKET_ERROR);
  EXPECT_EQ(platform::closesocket(gone), SOCKET_ERROR);
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrBadHandle);

  EXPECT_EQ(platform::socket(12345, platform::kSockDgram, 0), INVALID_SOCKET);

  uint16_t granted = 0;
  // The requested version 2.2 (0x0202) is granted unchanged.
  EXPECT_EQ(platform::WSAStartup(0x0202, &granted), 0);
  EXPECT_EQ(granted, 0x0202);
}

TEST(PlatformSocket, NonBlockingReceiveOnEmptySocketWouldBlock) {
  Record local;
  Owned udp(BoundLoopback(platform::kAfInet, platform::kSockDgram, local));
  uint32_t on = 1;
  // A nonzero value turns on non-blocking mode, so the empty receive below fails at once.
  ASSERT_EQ(platform::ioctlsocket(udp, platform::kFionbio, &on), 0);
  char buffer[4];
  EXPECT_EQ(platform::recv(udp, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(platform::WSAGetLastError(), platform::kErrWouldBlock);
}

TEST(PlatformSocket, PollReadReportsEachEntryAndAWakeEventEndsTheWait) {
  Record local;
  Owned rx(BoundLoopback(platform::kAfInet, platform::kSockDgram, local));
  Owned tx(platform::socket(platform::kAfInet, platform::kSockDgram, 0));
  platform::WakeEvent wake;
  ASSERT_GE(wake.Fd(), 0);

  platform::PollEntry set[4];
  set[0].fd = wake.Fd();
  set[1].fd = rx;
  set[2].fd = INVALID_SOCKET;  // skipped
  // The count covers only 3 entries; the INVALID_SOCKET entry is passed over and never reads as
  // ready.
  EXPECT_EQ(platform::PollRead(set, 3, 0), 0) << "nothing ready";
  EXPECT_FALSE(set[0].Readable() || set[1].Readable() || set[2].Readable());

  wake.Signal();
  // Signals do not add up: two signals give one ready entry, and one Drain clears it.
  wake.Signal();  // not counted
  EXPECT_EQ(platform::PollRead(set, 3, platform::kWaitForever), 1);
  EXPECT_TRUE(set[0].Readable());
  EXPECT_FALSE(set[1].Readable());
  wake.Drain();
  // With a count of 1, only the wake entry is polled.
  EXPECT_EQ(platform::PollRead(set, 1, 0), 0) << "drained";

  ASSERT_EQ(platform::sendto(tx, "x", 1, 0, local.bytes, local.length), 1);
  // The wake entry is drained, so the single ready entry is rx.
  EXPECT_EQ(platform::PollRead(set, 3, 2000), 1);
  EXPECT_TRUE(set[1].Readable());
  EXPECT_FALSE(set[1].BadHandle());

  const SOCKET gone = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
  ASSERT_EQ(platform::closesocket(gone), 0);
  set[3].fd = gone;
  // The 2 is rx, still holding its unread datagram, plus the closed descriptor reported as a bad
  // handle rather than as readable.
  EXPECT_EQ(platform::PollRead(set, 4, 0), 2);
  EXPECT_TRUE(set[3].BadHandle()) << "a closed descriptor fails as select's does";
  EXPECT_FALSE(set[3].Readable());
}

}  // namespace

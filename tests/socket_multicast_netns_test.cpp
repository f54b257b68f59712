// Multicast through TQCommonSocket in a private network namespace: sockets joined to a
// group on port 30001 receive what is sent to that group and port, and nothing else.
// Runs only inside scripts/private-net (PRIVATE_NET=1); elsewhere it sends nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/ITQSocketObserver.h"
#include "net/TQCommonSocket.h"
#include "net/TQSocketSelectObserver.h"
#include "platform/Thread.h"
#include "tests/Deadline.h"
#include "tests/ObserverEnvironment.h"

namespace {

constexpr uint16_t kPort = 30001;

using testwait::WaitFor;

// Keeps every datagram's text, read on the socket's run-loop thread.
class Inbox : public TQCommonSocketDelegate {
 public:
  void OnReadable(TQCommonSocket* socket, uint32_t available) override {
    char buffer[2048];
    std::u16string from;
    const int32_t got = socket->ReceiveFrom(buffer, static_cast<int32_t>(available < 2048 ? available : 2048), from, 0);
    if (got < 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    texts_.emplace_back(buffer, static_cast<size_t>(got));
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
  }
  bool Has(const std::string& text) {
    for (const std::string& t : Texts())
      if (t == text) return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};

// A receiver as the discovery application sets one up: reuse, bind, join, run loop.
struct Receiver {
  Inbox inbox;  // outlives the socket that calls it
  TQCommonSocket socket;

  bool Start(int32_t family, const std::u16string& group, uint16_t port = kPort) {
    socket.SetFamily(family);
    socket.SetType(platform::kSockDgram);
    if (!socket.CreateSocket()) return false;
    socket.SetDelegate(&inbox);
    const int32_t one = 1;
    if (!socket.SetOption(platform::kSoReuseaddr, &one, 4, platform::kSolSocket)) return false;
    const bool v4 = family == platform::kAfInet;
    if (!socket.Bind(v4 ? u"0.0.0.0" : u"::", port)) return false;
    TQSocketAddress groupAddress;
    groupAddress.SetAddressText(group);
    if (v4) {
      platform::IpMreq request{};
      std::memcpy(request.group, &groupAddress.GetIPv4Record().sin_addr, 4);
      if (!socket.SetOption(platform::kIpAddMembership, &request, 8, platform::kIpprotoIp)) return false;
    } else {
      platform::Ipv6Mreq request{};
      std::memcpy(request.group, &groupAddress.GetIPv6Record().sin6_addr, 16);
      if (!socket.SetOption(platform::kIpv6AddMembership, &request, 20, platform::kIpprotoIpv6)) return false;
    }
    return socket.StartObserving(true);
  }
};

// Sends from an unbound socket of the family; the multicast loop (on by default) brings
// the datagram back to this host's members.
class Sender {
 public:
  explicit Sender(int32_t family) {
    socket_.SetFamily(family);
    socket_.SetType(platform::kSockDgram);
    EXPECT_TRUE(socket_.CreateSocket());
  }
  void Send(const std::u16string& to, const std::string& text) {
    ASSERT_EQ(socket_.SendTo(text.data(), static_cast<int32_t>(text.size()), to, 0), static_cast<int32_t>(text.size()))
        << "errno " << platform::WSAGetLastError();
  }
  TQCommonSocket& Socket() { return socket_; }

 private:
  TQCommonSocket socket_;
};

class Multicast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PRIVATE_NET") == nullptr || std::string(std::getenv("PRIVATE_NET")) != "1")
      GTEST_SKIP() << "multicast is only sent inside scripts/private-net";
  }
};

struct FamilyCase {
  int32_t family;
  std::u16string group, otherGroup;
  std::u16string to, toOtherGroup, toOtherPort;
};

const FamilyCase kFamilies[] = {
    {platform::kAfInet, u"239.255.0.1", u"239.255.0.2", u"239.255.0.1:30001", u"239.255.0.2:30001",
     u"239.255.0.1:30002"},
    {platform::kAfInet6, u"ff12::2115", u"ff12::2116", u"[ff12::2115]:30001", u"[ff12::2116]:30001",
     u"[ff12::2115]:30002"},
};

TEST_F(Multicast, GroupMembersOnThePortReceiveAndNothingElseArrives) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.family == platform::kAfInet ? "IPv4" : "IPv6");
    // Two members of the group share the port; a member of another group on the same
    // port and a member of the group on another port are there to catch strays.
    Receiver first, second, otherGroup, otherPort;
    ASSERT_TRUE(first.Start(c.family, c.group)) << "errno " << platform::WSAGetLastError();
    ASSERT_TRUE(second.Start(c.family, c.group));
    ASSERT_TRUE(otherGroup.Start(c.family, c.otherGroup));
    ASSERT_TRUE(otherPort.Start(c.family, c.group, kPort + 1));

    Sender sender(c.family);
    sender.Send(c.toOtherGroup, "to another group");
    sender.Send(c.toOtherPort, "to another port");
    sender.Send(c.to, "to the group");
    ASSERT_TRUE(WaitFor([&] { return first.inbox.Has("to the group"); }));
    ASSERT_TRUE(WaitFor([&] { return second.inbox.Has("to the group"); }));
    ASSERT_TRUE(WaitFor([&] { return otherGroup.inbox.Has("to another group"); }));
    ASSERT_TRUE(WaitFor([&] { return otherPort.inbox.Has("to another port"); }));

    // Sent before the group's datagram, so they would have arrived before it.
    EXPECT_EQ(first.inbox.Texts(), std::vector<std::string>{"to the group"});
    EXPECT_EQ(second.inbox.Texts(), std::vector<std::string>{"to the group"});
    EXPECT_EQ(otherGroup.inbox.Texts(), std::vector<std::string>{"to another group"});
    EXPECT_EQ(otherPort.inbox.Texts(), std::vector<std::string>{"to another port"});
  }
}

TEST_F(Multicast, JoinWithoutARouteForTheGroupFallsBackToEveryInterface) {
  // Without a route for the group the kernel cannot pick an interface for the join.
  ASSERT_EQ(std::system("ip route del 239.0.0.0/8 dev mc0"), 0);
  Receiver receiver;
  const bool started = receiver.Start(platform::kAfInet, u"239.255.0.1");
  const int error = platform::WSAGetLastError();

  // Without a route the sender must name its interface (mc0, 198.18.0.1).
  Sender sender(platform::kAfInet);
  TQSocketAddress mc0;
  mc0.SetAddressText(u"198.18.0.1");
  const bool interfaceSet =
      sender.Socket().SetOption(platform::kIpMulticastIf, &mc0.GetIPv4Record().sin_addr, 4, platform::kIpprotoIp);
  if (started && interfaceSet) sender.Send(u"239.255.0.1:30001", "no route");
  const bool received = WaitFor([&] { return receiver.inbox.Has("no route"); });
  EXPECT_EQ(std::system("ip route add 239.0.0.0/8 dev mc0"), 0);

  ASSERT_TRUE(started) << "errno " << error;
  EXPECT_TRUE(interfaceSet);
  EXPECT_TRUE(received);
}

}  // namespace

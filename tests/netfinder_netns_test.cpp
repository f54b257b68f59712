// The receivers against real multicast inside a private network namespace: what each
// datagram becomes, which family posts it, and restarting a receiver.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "net/TQCommonSocket.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "tests/FloodTraffic.h"

namespace {

// Fixed clock value, so every record's RecvTime line is known in advance: 1700000000123 appears
// verbatim in the expected texts.
constexpr int64_t kTime = 1700000000123;

// Binds the IPv4 and IPv6 receive notifications to handlers that collect each record's text by
// family, and gives the finder the fixed clock.
class Receivers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The multicast sends need the private namespace that script sets up; without its variable
    // every test fails at once.
    ASSERT_EQ(std::getenv("PRIVATE_NET") != nullptr, true) << "runs only inside scripts/private-net";
    bindings_.recvV4.AddHandler(this, &Receivers::OnV4);
    bindings_.recvV6.AddHandler(this, &Receivers::OnV6);
    finder_.SetClock([] { return kTime; });
  }
  void TearDown() override { finder_.CloseAll(); }

  bool OnV4(TQNotification* n) {
    v4.push_back(NetFinder::RecordTextOfNotification(n));
    return true;
  }
  bool OnV6(TQNotification* n) {
    v6.push_back(NetFinder::RecordTextOfNotification(n));
    return true;
  }

  // Pumps this thread's queue until `count` records have arrived in all, or 5 s.
  void PumpFor(size_t count) {
    const uint32_t start = platform::GetTickCount();
    // Unsigned subtraction keeps the elapsed time right even if the tick count wraps between start
    // and now.
    while (v4.size() + v6.size() < count && platform::GetTickCount() - start < 5000) {
      platform::WaitMessage(10);
      platform::PumpAll();
    }
  }
  // Lets stray datagrams arrive, if any were to.
  void Settle() {
    const uint32_t start = platform::GetTickCount();
    while (platform::GetTickCount() - start < 150) {
      platform::WaitMessage(10);
      platform::PumpAll();
    }
  }

  // Sends one datagram from a socket bound to the given source, which is what the record's leading
  // section shows; a failed ASSERT here returns from this helper only.
  static void Send(bool v6, const std::u16string& from, const std::u16string& to, const std::string& bytes) {
    TQCommonSocket s;
    s.SetType(platform::kSockDgram);
    if (v6) s.SetFamily(platform::kAfInet6);
    ASSERT_TRUE(s.CreateSocket());
    ASSERT_TRUE(s.Bind(from));
    ASSERT_EQ(s.SendTo(bytes.data(), static_cast<int32_t>(bytes.size()), to, 0), static_cast<int32_t>(bytes.size()));
    s.CloseSocket();
  }

  AppFoundation foundation_;
  AppBindings bindings_;
  NetFinder finder_{&bindings_.sendV4, &bindings_.sendV6};
  std::vector<std::u16string> v4, v6;
};

TEST_F(Receivers, EachDatagramBecomesOneRecordOfItsFamily) {
  ASSERT_TRUE(finder_.StartRecvV4());
  ASSERT_TRUE(finder_.StartRecvV6());
  struct Case {
    std::string bytes;
    std::u16string record;  // after the section line
  } cases[] = {
      {"", u"\r\nRecvSockType=Ipv4\r\nRecvTime=1700000000123"},
      {std::string("A\0B", 3), u"\r\nRecvSockType=Ipv4\r\nRecvTime=1700000000123\r\nid=A"},
      {"NAS\n10.0.0.5", u"\r\nRecvSockType=Ipv4\r\nRecvTime=1700000000123\r\nid=NAS\r\nipv4[0]=10.0.0.5"},
  };
  // An empty payload gives only the type and time lines, an embedded NUL ends the id at "A", and a
  // newline splits the id from an ipv4 entry.
  for (const Case& c : cases) {
    v4.clear();
    Send(false, u"198.18.0.1:41000", u"239.255.0.1:30001", c.bytes);
    PumpFor(1);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0], u"[198.18.0.1:41000]" + c.record);
  }
  // Gives any IPv6 delivery time to arrive before checking that none came.
  Settle();
  EXPECT_TRUE(v6.empty()) << "the IPv6 socket sees no IPv4 traffic";
}

TEST_F(Receivers, StraysAndOversizedDatagramsMakeNoRecord) {
  ASSERT_TRUE(finder_.StartRecvV4());
  ASSERT_TRUE(finder_.StartRecvV6());
  // The first three miss the group, port or family; of the last two only the 2048-byte one fits
  // the receive buffer, so exactly one record is expected.
  Send(false, u"198.18.0.1:41001", u"239.255.0.2:30001", "other group");
  Send(false, u"198.18.0.1:41001", u"239.255.0.1:30002", "other port");
  Send(true, u"[::]:41001", u"[ff12::2116]:30001", "other group");
  Send(false, u"198.18.0.1:41001", u"239.255.0.1:30001", std::string(2049, 'x'));
  Send(false, u"198.18.0.1:41001", u"239.255.0.1:30001", std::string(2048, 'y'));
  PumpFor(1);
  Settle();
  ASSERT_EQ(v4.size(), 1u) << "only the datagram that fits the buffer";
  // The whole 2048-byte payload, having no newline, becomes the id line.
  EXPECT_NE(v4[0].find(u"\r\nid=" + std::u16string(2048, u'y')), std::u16string::npos);
  EXPECT_TRUE(v6.empty());
}

TEST_F(Receivers, StartingAgainReplacesTheSocket) {
  ASSERT_TRUE(finder_.StartRecvV4());
  // The second start replaces the first socket; were both left open, the one datagram would give
  // two records.
  ASSERT_TRUE(finder_.StartRecvV4());
  EXPECT_NE(finder_.GetSocketV4(), nullptr);
  EXPECT_EQ(finder_.GetSocketV6(), nullptr) << "the other family is not touched";
  Send(false, u"198.18.0.1:41002", u"239.255.0.1:30001", "once");
  PumpFor(1);
  Settle();
  EXPECT_EQ(v4.size(), 1u) << "one socket, one record";
}

TEST_F(Receivers, RestartingIPv4WhileIPv6ReceivesKeepsEveryRecordInItsFamily) {
  // The IPv6 receive path tells the families apart by the IPv4 socket, which the
  // restarts replace on this thread meanwhile (the ThreadSanitizer suite watches it).
  ASSERT_TRUE(finder_.StartRecvV6());
  std::atomic<bool> sending{true};
  // Floods IPv6 announcements about every millisecond from another thread while this thread
  // restarts the IPv4 receiver twenty times.
  std::thread sender([&] {
    flood::Sender v6Sender(true);
    for (int k = 0; sending.load(); ++k) {
      v6Sender.Send(flood::ValidAnnouncement(true, k % 50));
      platform::Sleep(1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(finder_.StartRecvV4());
    platform::WaitMessage(5);
    platform::PumpAll();
  }
  // Waits for one more IPv6 record than already collected, so that a delivery after the restarts
  // is seen.
  PumpFor(v6.size() + 1);
  sending = false;
  sender.join();
  Settle();
  EXPECT_FALSE(v6.empty());
  EXPECT_TRUE(v4.empty()) << "no IPv6 datagram was taken for an IPv4 one";
  // Every IPv6 record must carry the Ipv6 socket type line.
  for (const std::u16string& record : v6) EXPECT_NE(record.find(u"\r\nRecvSockType=Ipv6\r\n"), std::u16string::npos);
}

}  // namespace

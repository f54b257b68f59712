// The run loop's datagram reading against a sender that keeps the queue short: a
// datagram that arrives between the run loop's size query and its "anything waiting?"
// check must be handed over with its real size. Handed over as 0 bytes, a delegate that
// reads what is available (as the announcement receiver does) consumes it as an
// oversized datagram and it is lost. Loopback only.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/TQCommonSocket.h"
#include "net/TQSocketSelectObserver.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "tests/ObserverEnvironment.h"

namespace {

// Reads exactly the bytes reported available, as NetFinder does.
class ExactReader : public TQCommonSocketDelegate {
 public:
  void OnReadable(TQCommonSocket* socket, uint32_t available) override {
    char buffer[64];
    std::u16string from;
    const int32_t got = socket->ReceiveFrom(buffer, static_cast<int32_t>(available < 64 ? available : 64), from, 0);
    if (got > 0) {
      read.fetch_add(1);
    } else {
      zeroOrFailed.fetch_add(1);  // every datagram sent here carries bytes
    }
  }
  std::atomic<uint64_t> read{0};
  std::atomic<uint64_t> zeroOrFailed{0};
};

TEST(RunLoopDatagrams, DatagramArrivingWhileTheQueueEmptiesIsHandedOverWithItsSize) {
  ExactReader reader;  // outlives the socket that calls it
  TQCommonSocket rx;
  rx.SetType(platform::kSockDgram);
  ASSERT_TRUE(rx.CreateSocket());
  ASSERT_TRUE(rx.Bind(u"127.0.0.1:0"));
  std::u16string host;
  uint16_t port = 0;
  ASSERT_TRUE(rx.GetLocalAddress(host, port));
  rx.SetDelegate(&reader);
  ASSERT_TRUE(rx.StartObserving(true));
  for (uint32_t begun = platform::GetTickCount(); !rx.IsRunLoopRunning();) {
    ASSERT_LT(platform::GetTickCount() - begun, 10000u) << "the run loop did not start";
    platform::Sleep(1);
  }

  TQCommonSocket tx;
  tx.SetType(platform::kSockDgram);
  ASSERT_TRUE(tx.CreateSocket());
  const std::string portText = std::to_string(port);
  const std::u16string to = u"127.0.0.1:" + platform::WidenAscii(portText);
  // Datagrams one at a time with short gaps: the reader keeps finding the queue just
  // emptied, which is when one can slip in between its two checks.
  const uint64_t kDatagrams = 200000;
  uint64_t sent = 0;
  for (uint64_t i = 0; i < kDatagrams; ++i) {
    if (tx.SendTo("announcement", 12, to, 0) == 12) ++sent;
    // Gaps around the time the reader needs for one datagram, so that its checks and the
    // arrivals keep crossing.
    for (const int64_t until = platform::MonotonicNs() + 500 + static_cast<int64_t>(i % 16) * 500;
         platform::MonotonicNs() < until;) {
    }
  }
  // Drained: nothing new for 300 ms (bounded by 20 s).
  const uint32_t start = platform::GetTickCount();
  uint64_t last = ~0ull;
  uint32_t stableSince = platform::GetTickCount();
  while (platform::GetTickCount() - start < 20000) {
    const uint64_t now = reader.read + reader.zeroOrFailed;
    if (now != last) {
      last = now;
      stableSince = platform::GetTickCount();
    } else if (platform::GetTickCount() - stableSince > 300) {
      break;
    }
    platform::Sleep(5);
  }
  EXPECT_TRUE(rx.StopObserving());
  EXPECT_GT(reader.read.load(), 0u);
  EXPECT_EQ(reader.zeroOrFailed.load(), 0u) << "datagrams handed over as 0 bytes (of " << sent << " sent)";
}

}  // namespace

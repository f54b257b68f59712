// The receivers in damaged namespaces, through the application's whole receive path
// (receivers, bindings, the main thread's queue, the device-list logic):
//  - NO_MCAST_ROUTE=1: no route covers 239.0.0.0/8, so the join on "any interface"
//    fails; the IPv4 receiver still starts and receives on the interfaces that carry
//    the group;
//  - NO_IPV6=1: IPv6 is disabled; the IPv4 list works and the IPv6 list stays empty.
// ctest runs this program once per variable (tests/CMakeLists.txt); each test skips
// itself unless its variable is set. Sends nothing outside scripts/private-net.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "app/AppObjects.h"
#include "app/CDeviceListModel.h"
#include "app/MemoryDeviceListView.h"
#include "app/NetFinder.h"
#include "base/TQByteBuffer.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/TQNotification.h"
#include "tests/FloodTraffic.h"
#include "tests/PumpWait.h"

namespace {

bool EnvIs(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == "1";
}

// The window's receiving side without the window: both families' lists, fed on this
// thread by the receiving bindings.
class Receivers {
 public:
  Receivers() : finder_(&bindings_.sendV4, &bindings_.sendV6) {
    platform::EnsureThreadQueue();
    bindings_.recvV4.AddHandler(this, &Receivers::OnV4);
    bindings_.recvV6.AddHandler(this, &Receivers::OnV6);
  }
  ~Receivers() { finder_.CloseAll(); }

  NetFinder& Finder() { return finder_; }
  const MemoryDeviceListView& View(int family) const { return views_[family]; }
  bool Listed(int family, const std::string& id) const {
    for (const auto& item : views_[family].Items())
      if (platform::Utf16ToUtf8(item.label) == id) return true;
    return false;
  }

  // Pumps the main thread's queue until `done` holds or `ms` have passed.
  template <class Pred>
  bool PumpUntil(Pred done, uint32_t ms) {
    return testwait::PumpUntil(done, std::chrono::milliseconds(ms));
  }
  // Pumps until the IPv4 list holds the first `count` valid IPv4 devices of the flood.
  bool PumpUntilListed(int count, uint32_t ms) {
    return PumpUntil(
        [&] {
          for (int k = 0; k < count; ++k)
            if (!Listed(0, flood::ValidId(false, k))) return false;
          return true;
        },
        ms);
  }

 private:
  bool OnV4(TQNotification* n) { return models_[0].OnRecvDevMsg(TextOf(n)); }
  bool OnV6(TQNotification* n) { return models_[1].OnRecvDevMsg(TextOf(n)); }
  // Its own read of the payload rather than NetFinder's helper, so that a fault in the
  // helper cannot hide one in the layout the receive path writes.
  static std::u16string TextOf(TQNotification* n) {
    const auto* buffer = dynamic_cast<const TQByteBuffer*>(n->payload);
    if (buffer == nullptr || buffer->data == nullptr) return {};
    return CDeviceListModel::RecordTextFromPayload(buffer->data, buffer->capacity + 2u);
  }

  AppFoundation foundation_;
  AppBindings bindings_;
  MemoryDeviceListView views_[2];
  CDeviceListModel models_[2] = {CDeviceListModel(&views_[0]), CDeviceListModel(&views_[1])};
  NetFinder finder_;
};

TEST(ReceiverWithoutMulticastRoute, StartsOnTheInterfacesThatCarryTheGroup) {
  if (!EnvIs("PRIVATE_NET") || !EnvIs("NO_MCAST_ROUTE")) GTEST_SKIP() << "needs private-net with NO_MCAST_ROUTE=1";
  // The namespace really has no route for the group: a sender without an interface fails.
  ASSERT_FALSE(flood::Sender(false).Send("probe")) << "the namespace still routes 239.0.0.0/8";

  Receivers receivers;
  ASSERT_TRUE(receivers.Finder().StartRecvV4());
  const uint8_t mc0[4] = {198, 18, 0, 1};
  flood::Flood::Options options;
  options.validPerFamily = 20;
  options.v6 = false;
  options.v4Interface = mc0;
  flood::Flood traffic(options);
  ASSERT_TRUE(traffic.Start());
  const bool all = receivers.PumpUntilListed(options.validPerFamily, 10000);
  traffic.Stop();
  EXPECT_TRUE(all) << receivers.View(0).GetCount() << " of " << options.validPerFamily << " listed";
}

TEST(ReceiverWithoutIpv6, Ipv4ListWorksAndIpv6ListStaysEmpty) {
  if (!EnvIs("PRIVATE_NET") || !EnvIs("NO_IPV6")) GTEST_SKIP() << "needs private-net with NO_IPV6=1";
  Receivers receivers;
  ASSERT_TRUE(receivers.Finder().StartRecvV4());
  receivers.Finder().StartRecvV6();  // may fail or not: either way nothing may arrive

  flood::Flood::Options options;
  options.validPerFamily = 20;
  flood::Flood traffic(options);  // IPv6 senders fail to send; the IPv4 ones must not
  traffic.Start();
  const bool all = receivers.PumpUntilListed(options.validPerFamily, 10000);
  // A little longer, so that anything IPv6 could still arrive.
  receivers.PumpUntil([] { return false; }, 500);
  traffic.Stop();
  EXPECT_TRUE(all) << receivers.View(0).GetCount() << " of " << options.validPerFamily << " listed";
  EXPECT_EQ(receivers.View(1).GetCount(), 0);
}

}  // namespace

// TcpProber on its own poll thread inside the private namespace: what counts as an answer
// (a connection or a reset), what as a miss (no answer within the time-out), and the
// bounds on connects at once and a second.

#include <gtest/gtest.h>

#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/sources/TcpProber.h"
#include "platform/SockAddr.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tests/Deadline.h"

namespace {

using sources::HostFamily;
using sources::ProbeTarget;
using sources::TcpProber;
using namespace std::chrono_literals;

// Runs TcpProber on an Avahi threaded poll and checks what it reports. PollThread owns the poll
// and a prober whose callback records each target's hostName and whether it answered, under a
// mutex, because the callback runs on the poll thread while the test reads from its own thread.
// Run hands work to the poll thread through a zero-delay timeout and waits for it. The first test
// expects a listening or a closed local port to count as answered and unused addresses on mc0 to
// miss; the second feeds probes as Capacity allows and checks the bounds on probes in flight and
// started per second. MonoMs turns monotonic nanoseconds into milliseconds.
int64_t MonoMs() { return platform::MonotonicNs() / 1000000; }

// hostName is the last octet as text, so results can be told apart; the first test overwrites it.
ProbeTarget V4Target(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  ProbeTarget t;
  t.family = HostFamily::kV4;
  t.hostName = std::to_string(d);
  t.address.bytes[0] = a, t.address.bytes[1] = b, t.address.bytes[2] = c, t.address.bytes[3] = d;
  t.port = port;
  return t;
}

// A listening socket on 127.0.0.1 (never accepted from: the kernel completes the
// handshake), or, closed again, a port that answers with a reset.
uint16_t LocalPort(bool keepListening, platform::SOCKET& s) {
  s = platform::socket(platform::kAfInet, platform::kSockStream, platform::kIpprotoTcp);
  // The zeroed address leaves the port at 0, so bind takes a free port, which getsockname then
  // reads back.
  platform::SockAddrIn a{};
  a.sin_family = platform::kAfInet;
  a.sin_addr.s_addr = platform::HostToNet32(0x7f000001);
  platform::bind(s, &a, sizeof a);
  platform::listen(s, 16);
  int32_t length = sizeof a;
  platform::getsockname(s, &a, &length);
  // Closing frees the port; nothing listens there, so a connect to it is refused.
  if (!keepListening) {
    platform::closesocket(s);
    s = platform::INVALID_SOCKET;
  }
  return platform::NetToHost16(a.sin_port);
}

struct PollThread {
  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> results;
  std::unique_ptr<TcpProber> prober;
  PollThread() {
    // The callback runs on the poll thread; the mutex guards results against Count on the test's
    // thread.
    prober = std::make_unique<TcpProber>(avahi_threaded_poll_get(poll), [this](const ProbeTarget& t, bool answered) {
      std::lock_guard lock(mutex);
      results.emplace_back(t.hostName, answered);
    });
    avahi_threaded_poll_start(poll);
  }
  ~PollThread() {
    // The poll thread stops first, so no callback runs while the prober is destroyed, and the
    // prober goes before the poll that its watches belong to.
    avahi_threaded_poll_stop(poll);
    prober.reset();
    avahi_threaded_poll_free(poll);
  }
  // Runs `work` on the poll's thread: watches are made there only (a watch made from
  // another thread while the poll waits trips the poll's own dispatch).
  void Run(std::function<void()> work) {
    const AvahiPoll* api = avahi_threaded_poll_get(poll);
    struct Call {
      std::function<void()> work;
      const AvahiPoll* api;
      std::atomic<bool> done{false};
    } call{std::move(work), api};
    timeval now{};
    // now is the current time plus zero, so the timeout fires on the loop's next pass.
    avahi_elapse_time(&now, 0, 0);
    // The poll's lock keeps its thread from dispatching while the timeout is added.
    avahi_threaded_poll_lock(poll);
    api->timeout_new(
        api, &now,
        [](AvahiTimeout* timeout, void* data) {
          auto* c = static_cast<Call*>(data);
          c->work();
          c->api->timeout_free(timeout);
          // done is set last, because once Run sees it, call goes out of scope with Run's frame.
          c->done = true;
        },
        &call);
    avahi_threaded_poll_unlock(poll);
    testwait::WaitOrDie([&] { return call.done.load(); }, "the poll thread runs the call", 60s);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

TEST(TcpProberTest, ConnectionAndResetAnswerSilenceMisses) {
  platform::SOCKET listening, closed;
  const uint16_t open = LocalPort(true, listening);
  const uint16_t refused = LocalPort(false, closed);
  PollThread t;
  struct Case {
    ProbeTarget target;
    bool answered;
  };
  std::vector<Case> cases = {
      {V4Target(127, 0, 0, 1, open), true},
      {V4Target(127, 0, 0, 1, refused), true},
      // On mc0's subnet, nobody there: no neighbour answers, nothing comes back.
      {V4Target(198, 18, 0, 99, 445), false},
  };
  cases[0].target.hostName = "open";
  cases[1].target.hostName = "reset";
  cases[2].target.hostName = "silent";
  ProbeTarget v6;
  v6.family = HostFamily::kV6;
  v6.hostName = "silent-v6";
  const uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};
  std::memcpy(v6.address.bytes, ll, 16);
  // The link-local target needs mc0's index as its scope.
  v6.address.ifIndex = ::if_nametoindex("mc0");
  v6.port = 445;
  cases.push_back({v6, false});
  // All four probes start on the poll thread at one time.
  t.Run([&] {
    for (const Case& c : cases) t.prober->Start(c.target, MonoMs());
  });
  testwait::WaitOrDie([&] { return t.Count() == cases.size(); }, "every probe ends", 60s);
  for (const Case& c : cases) {
    auto it =
        std::find_if(t.results.begin(), t.results.end(), [&](const auto& r) { return r.first == c.target.hostName; });
    ASSERT_NE(it, t.results.end());
    EXPECT_EQ(it->second, c.answered) << c.target.hostName;
  }
  platform::closesocket(listening);
}

TEST(TcpProberTest, AtMostEightInFlightAndTenStartedASecond) {
  PollThread t;
  std::vector<int64_t> starts;
  std::size_t mostInFlight = 0;
  const std::size_t total = 30;
  while (starts.size() < total) {
    t.Run([&] {
      const int64_t now = MonoMs();
      for (std::size_t n = t.prober->Capacity(now); n > 0 && starts.size() < total; --n) {
        // Addresses from .100 upward have no listener, so each probe stays in flight until its
        // time-out.
        t.prober->Start(V4Target(198, 18, 0, static_cast<uint8_t>(100 + starts.size()), 445), now);
        starts.push_back(now);
      }
      // Sampled after each batch, when the most probes are outstanding.
      mostInFlight = std::max(mostInFlight, t.prober->InFlight());
    });
    std::this_thread::sleep_for(20ms);
  }
  testwait::WaitOrDie([&] { return t.Count() == total; }, "every probe ends", 120s);
  EXPECT_LE(mostInFlight, TcpProber::kMaxInFlight);
  // Starts i and i + kMaxPerSecond bracket kMaxPerSecond + 1 starts, which must span at least a
  // second; with a bound of 10, starts 0 and 10 are at least 1000 ms apart.
  for (std::size_t i = 0; i + TcpProber::kMaxPerSecond < starts.size(); ++i) {
    EXPECT_GE(starts[i + TcpProber::kMaxPerSecond] - starts[i], 1000) << "eleven starts within a second at " << i;
  }
  // No target answers, so every result is a miss.
  for (const auto& r : t.results) EXPECT_FALSE(r.second) << r.first;
}

}  // namespace

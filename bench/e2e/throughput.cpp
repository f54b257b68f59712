// Throughput of the whole tool: 1,000 senders (1,000 source ports) announce to the
// IPv4 group at a stepped rate, 10 s a step; the window (real receivers and handlers)
// counts what its handler saw. A step is held when every sender is listed and the tool
// lost nothing the kernel delivered to its socket (sent - kernel drops = handled), with
// no kernel drops either. Memory (VmRSS, VmHWM) before, during and after the sweep has
// removed the silent devices. Then a flood of 10,000 devices (10,000 source ports, one
// announcement each) and the sweep that removes them, with memory after it. Run inside
// scripts/private-net. Prints one JSON object.
// Usage: e2e_throughput [step seconds] [rate ...]

#include <QListView>
#include <QTimer>
#include <atomic>
#include <thread>

#include "base/TQByteBufferManager.h"
#include "bench/e2e/CountingDlg.h"
#include "bench/e2e/E2eCommon.h"
#include "bench/e2e/WindowHarness.h"
#include "platform/Heap.h"
#include "platform/Thread.h"
#include "runtime/TQNotificationObserver.h"
#include "tests/FloodTraffic.h"

namespace {

constexpr int kSenders = 1000;
constexpr int kFloodDevices = 10000;
constexpr uint16_t kFloodFirstPort = 20000;

// One announcement from each of `count` source ports, kFloodFirstPort upwards, at about
// `rate` datagrams a second; each socket is closed after its datagram. Returns how many
// went out.
int FloodDevices(int count, int rate) {
  TQSocketAddress to;
  to.SetAddressText(u"239.255.0.1:30001");
  int sent = 0;
  const int64_t start = platform::MonotonicNs();
  for (int k = 0; k < count; ++k) {
    while (static_cast<double>(platform::MonotonicNs() - start) / 1e9 * rate < k) platform::Sleep(1);
    platform::SOCKET s = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
    if (s == platform::INVALID_SOCKET) continue;
    TQSocketAddress from;
    const std::string text = "0.0.0.0:" + std::to_string(kFloodFirstPort + k);
    from.SetAddressText(std::u16string(text.begin(), text.end()));
    const std::string payload = flood::ValidAnnouncement(false, k);
    if (platform::bind(s, &from.GetIPv4Record(), platform::kSockAddrInLength) == 0 &&
        platform::sendto(s, payload.data(), static_cast<int32_t>(payload.size()), 0, &to.GetIPv4Record(),
                         platform::kSockAddrInLength) == static_cast<int32_t>(payload.size()))
      ++sent;
    platform::closesocket(s);
  }
  return sent;
}

// Counts the posts on the posting (run-loop) thread, before the hand-over to the window.
class PostCounter : public TQNotificationObserver {
 public:
  ~PostCounter() = default;
  void OnNotification(TQNotification*) override { posted.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<uint64_t> posted{0};
};

int Listed(CVarnelDlg& dlg) {
  const QAbstractItemModel* rows = dlg.List(CVarnelDlg::V4)->model();
  int n = 0;
  for (int i = 0; i < rows->rowCount(); ++i)
    if (rows->index(i, 0).data().toString().startsWith(QStringLiteral("flood4-"))) ++n;
  return n;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  const int stepSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {2500, 5000, 10000, 15000, 20000, 30000, 40000};

  e2e::WindowHarness harness(argv[0]);
  e2e::CountingDlg* dlg = &harness.Open<e2e::CountingDlg>();
  PostCounter posts;
  posts.StartObserving(AppBindings::kNameV4, 0, harness.Bindings().sendV4.Center());

  // E2E_POOL_CAP_BYTES: caps what the buffer pool keeps (to show where memory stays).
  if (const char* cap = std::getenv("E2E_POOL_CAP_BYTES"); cap != nullptr && *cap != 0)
    if (auto* pool = TQByteBufferManagerT<TQByteBuffer>::Shared())
      pool->SetMaxPooledBytes(static_cast<uint32_t>(std::atoll(cap)));
  e2e::Json json;
  {
    // The sender: one step at a time, started by the main thread.
    std::vector<std::unique_ptr<flood::Sender>> senders;
    std::vector<std::string> payloads;
    for (int k = 0; k < kSenders; ++k) {
      senders.push_back(std::make_unique<flood::Sender>(false));
      payloads.push_back(flood::ValidAnnouncement(false, k));
    }
    std::atomic<int> stepRate{0};  // > 0: send at this rate; -1: end
    std::atomic<bool> stepDone{false};
    std::atomic<uint64_t> stepSent{0};
    std::atomic<uint64_t> stepFailed{0};  // sendto refused: never reached the kernel's queue
    std::atomic<int64_t> stepNs{0};
    std::thread sender([&] {
      for (;;) {
        int rate;
        while ((rate = stepRate.load()) == 0) platform::Sleep(1);
        if (rate < 0) return;
        const int64_t start = platform::MonotonicNs();
        const int64_t length = static_cast<int64_t>(stepSeconds) * 1000000000LL;
        uint64_t sent = 0, failed = 0;
        for (;;) {
          const int64_t elapsed = platform::MonotonicNs() - start;
          if (elapsed >= length) break;
          const uint64_t due = static_cast<uint64_t>(static_cast<double>(rate) * static_cast<double>(elapsed) / 1e9);
          if (sent >= due) {
            platform::Sleep(1);
            continue;
          }
          while (sent < due) {
            const size_t k = sent % kSenders;
            if (!senders[k]->Send(payloads[k])) ++failed;
            ++sent;
          }
        }
        stepNs = platform::MonotonicNs() - start;
        stepSent = sent;
        stepFailed = failed;
        stepRate = 0;
        stepDone = true;
      }
    });

    e2e::Json steps = e2e::Json::array();
    int bestHeld = 0;
    int64_t peakRssKb = 0;
    int64_t startRssKb = 0, startHwmKb = 0;
    size_t stepIndex = 0;
    enum { Settle, Running, Draining, Sweeping, DeviceFlood, FloodSweeping } phase = Settle;
    std::thread devicePeer;
    std::atomic<int> floodSent{-1};  // set when the device flood has gone out
    int floodListedMax = 0;
    int64_t floodDropsAtStart = 0;
    uint64_t floodHandledAtStart = 0;
    int64_t afterFloodRssKb = 0, floodPeakRssKb = 0;
    uint64_t startHeap = 0, afterHeap = 0, afterFloodHeap = 0;       // the C heap in use
    int64_t startAnonKb = 0, afterAnonKb = 0, afterFloodAnonKb = 0;  // RSS less mapped files
    uint32_t phaseAt = platform::GetTickCount();
    uint64_t handledAtStart = 0, lastHandled = 0;
    int64_t handlerNsAtStart = 0;
    uint32_t lastChange = 0;
    int64_t dropsAtStart = 0, inErrorsAtStart = 0, readAtStart = 0;
    uint64_t postedAtStart = 0;
    int64_t afterRssKb = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const uint32_t now = platform::GetTickCount();
      peakRssKb = std::max(peakRssKb, e2e::StatusKb("VmRSS"));
      switch (phase) {
        case Settle:
          if (now - phaseAt < 1500) return;
          if (startRssKb == 0) {
            startRssKb = e2e::StatusKb("VmRSS");
            startHwmKb = e2e::StatusKb("VmHWM");
            startHeap = platform::HeapBytesInUse();
            startAnonKb = e2e::StatusKb("RssAnon");
          }
          if (stepIndex >= rates.size()) {
            phase = Sweeping;
            phaseAt = now;
            return;
          }
          handledAtStart = dlg->handled;
          handlerNsAtStart = dlg->handlerNs;
          dropsAtStart = e2e::UdpCounter("RcvbufErrors");
          inErrorsAtStart = e2e::UdpCounter("InErrors");
          readAtStart = e2e::UdpCounter("InDatagrams");
          postedAtStart = posts.posted.load();
          stepDone = false;
          stepRate = rates[stepIndex];
          phase = Running;
          return;
        case Running:
          if (!stepDone) return;
          phase = Draining;
          lastHandled = dlg->handled;
          lastChange = now;
          return;
        case Draining: {
          if (dlg->handled != lastHandled) {
            lastHandled = dlg->handled;
            lastChange = now;
          }
          if (now - lastChange < 300) return;
          const uint64_t sent = stepSent;
          const uint64_t handled = dlg->handled - handledAtStart;
          const int64_t drops = e2e::UdpCounter("RcvbufErrors") - dropsAtStart;
          const int64_t inErrors = e2e::UdpCounter("InErrors") - inErrorsAtStart;
          const int64_t failed = static_cast<int64_t>(stepFailed.load());
          const int64_t lostByTool = static_cast<int64_t>(sent) - failed - inErrors - static_cast<int64_t>(handled);
          const int listed = Listed(*dlg);
          const bool held = listed == kSenders && lostByTool == 0 && inErrors == 0;
          if (held) bestHeld = std::max(bestHeld, rates[stepIndex]);
          e2e::Json step;
          step["rate"] = rates[stepIndex];
          step["achieved_send_rate"] =
              e2e::Figure(static_cast<double>(sent) / (static_cast<double>(stepNs.load()) / 1e9));
          step["sent"] = sent;
          step["send_failed"] = failed;
          step["read_by_tool"] = e2e::UdpCounter("InDatagrams") - readAtStart;
          step["posted"] = posts.posted.load() - postedAtStart;
          step["handled"] = handled;
          step["kernel_drops_rcvbuf"] = drops;
          step["kernel_in_errors"] = inErrors;
          step["lost_by_tool"] = lostByTool;
          step["listed"] = listed;
          step["ui_handler_us_mean"] = e2e::Figure(handled ? static_cast<double>(dlg->handlerNs - handlerNsAtStart) /
                                                                 1e3 / static_cast<double>(handled)
                                                           : 0);
          step["held"] = e2e::Flag(held);
          step["rss_kb"] = e2e::StatusKb("VmRSS");
          std::fprintf(stderr, "step %s\n", e2e::Text(step).c_str());
          steps.push_back(std::move(step));
          ++stepIndex;
          phase = Settle;
          phaseAt = now;
          return;
        }
        case Sweeping:
          // Silent devices go after 2000 ms, at the next once-a-second sweep.
          if (Listed(*dlg) != 0 && now - phaseAt < 10000) return;
          if (now - phaseAt < 4000) return;
          afterRssKb = e2e::StatusKb("VmRSS");
          afterHeap = platform::HeapBytesInUse();
          afterAnonKb = e2e::StatusKb("RssAnon");
          floodDropsAtStart = e2e::UdpCounter("RcvbufErrors");
          floodHandledAtStart = dlg->handled;
          devicePeer = std::thread([&floodSent] { floodSent = FloodDevices(kFloodDevices, 10000); });
          phase = DeviceFlood;
          phaseAt = now;
          return;
        case DeviceFlood: {
          // Only the flood's devices are listed now: the count is enough.
          const int listed = dlg->List(CVarnelDlg::V4)->model()->rowCount();
          floodListedMax = std::max(floodListedMax, listed);
          floodPeakRssKb = std::max(floodPeakRssKb, e2e::StatusKb("VmRSS"));
          if (floodSent < 0 && now - phaseAt < 30000) return;
          // Everything sent has been handled (or the time is up); then the sweep.
          if (dlg->handled - floodHandledAtStart < static_cast<uint64_t>(std::max(0, floodSent.load())) &&
              now - phaseAt < 30000)
            return;
          phase = FloodSweeping;
          phaseAt = now;
          return;
        }
        case FloodSweeping:
          if (dlg->List(CVarnelDlg::V4)->model()->rowCount() != 0 && now - phaseAt < 10000) return;
          if (now - phaseAt < 4000) return;
          afterFloodRssKb = e2e::StatusKb("VmRSS");
          afterFloodHeap = platform::HeapBytesInUse();
          afterFloodAnonKb = e2e::StatusKb("RssAnon");
          poll.stop();
          dlg->accept();
          return;
      }
    });
    poll.start(20);
    dlg->exec();
    stepRate = -1;
    sender.join();
    if (devicePeer.joinable()) devicePeer.join();

    json["throughput_senders"] = kSenders;
    json["throughput_step_seconds"] = stepSeconds;
    json["throughput_max_held_rate"] = bestHeld;
    json["throughput_steps"] = std::move(steps);
    json["mem_start_rss_kb"] = startRssKb;
    json["mem_start_hwm_kb"] = startHwmKb;
    json["mem_peak_rss_kb"] = peakRssKb;
    json["mem_hwm_kb"] = e2e::StatusKb("VmHWM");
    json["mem_after_sweep_rss_kb"] = afterRssKb;
    json["mem_after_sweep_listed"] = Listed(*dlg);
    if (auto* pool = TQByteBufferManagerT<TQByteBuffer>::Shared()) {
      json["mem_after_pool_pooled_buffers"] = pool->PooledCount();
      json["mem_after_pool_pooled_kb"] = e2e::Figure(static_cast<double>(pool->PooledBytes()) / 1024.0);
    }
    json["mem_after_vs_start_pct"] = e2e::Figure(
        startRssKb > 0 ? 100.0 * static_cast<double>(afterRssKb - startRssKb) / static_cast<double>(startRssKb) : 0);
    json["rss_anon_start_kb"] = startAnonKb;
    json["rss_anon_after_sweep_kb"] = afterAnonKb;
    json["rss_anon_after_flood_sweep_kb"] = afterFloodAnonKb;
    json["heap_in_use_start_kb"] = e2e::Figure(static_cast<double>(startHeap) / 1024.0);
    json["heap_in_use_after_sweep_kb"] = e2e::Figure(static_cast<double>(afterHeap) / 1024.0);
    json["heap_in_use_after_flood_sweep_kb"] = e2e::Figure(static_cast<double>(afterFloodHeap) / 1024.0);
    json["flood_devices_sent"] = floodSent.load();
    json["flood_devices_listed_max"] = floodListedMax;
    json["flood_kernel_drops_rcvbuf"] = e2e::UdpCounter("RcvbufErrors") - floodDropsAtStart;
    json["flood_peak_rss_kb"] = floodPeakRssKb;
    json["mem_after_flood_sweep_rss_kb"] = afterFloodRssKb;
    json["mem_after_flood_vs_start_pct"] = e2e::Figure(
        startRssKb > 0 ? 100.0 * static_cast<double>(afterFloodRssKb - startRssKb) / static_cast<double>(startRssKb)
                       : 0);
  }
  harness.Close();
  posts.StopObserving(nullptr, 0, harness.Bindings().sendV4.Center());
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

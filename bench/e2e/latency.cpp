// Latency of one announcement through the whole tool: from sendto to the window's
// OnRecvDevMsgV4/V6 on the user-interface thread (receivers, select observer, run-loop
// thread, center, binding, queue, Qt's event loop). The id line carries the monotonic
// send time; the window's handler reads it back. Run inside scripts/private-net.
// Prints one JSON object. Usage: e2e_latency [samples per family] [gap ms]

#include <QTimer>
#include <atomic>
#include <thread>

#include "bench/e2e/E2eCommon.h"
#include "bench/e2e/WindowHarness.h"
#include "platform/Thread.h"
#include "tests/FloodTraffic.h"

namespace {

class LatencyDlg : public CVarnelDlg {
 public:
  using CVarnelDlg::CVarnelDlg;
  bool OnRecvDevMsgV4(TQNotification* n) override {
    Take(0, n);
    return CVarnelDlg::OnRecvDevMsgV4(n);
  }
  bool OnRecvDevMsgV6(TQNotification* n) override {
    Take(1, n);
    return CVarnelDlg::OnRecvDevMsgV6(n);
  }
  std::vector<double> samples[2];

 private:
  void Take(int family, TQNotification* n) {
    const int64_t now = platform::MonotonicNs();
    const std::string id = e2e::RecordId(e2e::RecordText(n));
    if (id.rfind("lat-", 0) != 0) return;
    samples[family].push_back(static_cast<double>(now - std::stoll(id.substr(4))) / 1e6);
  }
};

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  const int perFamily = argc > 1 ? std::atoi(argv[1]) : 500;
  const int gapMs = argc > 2 ? std::atoi(argv[2]) : 10;
  e2e::WindowHarness harness(argv[0]);
  auto& dlg = harness.Open<LatencyDlg>();
  int failedSends = 0;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    flood::Sender senders[2] = {flood::Sender(false), flood::Sender(true)};
    platform::Sleep(500);
    for (int i = 0; i < perFamily * 2; ++i) {
      const int f = i % 2;
      const std::string payload = "lat-" + std::to_string(platform::MonotonicNs()) + "\n10.0.0.1\nfd00::1";
      if (!senders[f].Send(payload)) ++failedSends;
      platform::Sleep(static_cast<uint32_t>(gapMs));
    }
    sent = true;
  });
  QTimer done;
  uint32_t sentAt = 0;
  QObject::connect(&done, &QTimer::timeout, [&] {
    if (!sent) return;
    if (sentAt == 0) sentAt = platform::GetTickCount();
    const bool all = dlg.samples[0].size() + dlg.samples[1].size() >= static_cast<size_t>(perFamily) * 2;
    if (all || platform::GetTickCount() - sentAt > 2000) dlg.accept();
  });
  done.start(50);
  dlg.exec();
  sender.join();

  e2e::Json json;
  json["receivers_v4"] = e2e::Flag(harness.ReceivingV4());
  json["receivers_v6"] = e2e::Flag(harness.ReceivingV6());
  json["failed_sends"] = failedSends;
  const char* names[2] = {"v4", "v6"};
  std::vector<double> all;
  for (int f = 0; f < 2; ++f) {
    const auto& s = dlg.samples[f];
    all.insert(all.end(), s.begin(), s.end());
    json[std::string("latency_") + names[f] + "_samples"] = s.size();
    json[std::string("latency_") + names[f] + "_median_ms"] = e2e::Figure(e2e::Percentile(s, 50));
    json[std::string("latency_") + names[f] + "_p99_ms"] = e2e::Figure(e2e::Percentile(s, 99));
    json[std::string("latency_") + names[f] + "_max_ms"] = e2e::Figure(e2e::Percentile(s, 100));
  }
  json["latency_median_ms"] = e2e::Figure(e2e::Percentile(all, 50));
  json["latency_p99_ms"] = e2e::Figure(e2e::Percentile(all, 99));
  json["latency_min_ms"] = e2e::Figure(e2e::Percentile(all, 0));
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

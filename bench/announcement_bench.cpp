#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceRecord.h"
#include "app/MemoryDeviceListView.h"
#include "net/TQSocketAddress.h"
#include "tools/announce/Announcement.h"

namespace {

const std::string kDatagram = "NAS-01\nfe80::211:32ff:fe01:203\n192.168.1.20\nprinter\n";

void BM_SetAddressText(benchmark::State& state, const char16_t* text) {
  for (auto _ : state) {
    TQSocketAddress address;
    benchmark::DoNotOptimize(address.SetAddressText(text));
  }
}
BENCHMARK_CAPTURE(BM_SetAddressText, ipv4_port, u"192.168.1.20:50000");
BENCHMARK_CAPTURE(BM_SetAddressText, ipv6_scope_port, u"[fe80::211:32ff:fe01:203%7]:50000");

// The receive path's share of one announcement: decode, build, render.
void BM_RecordTextFromDatagram(benchmark::State& state) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(kDatagram.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BuildDeviceRecordText(Utf8ToWide(bytes, kDatagram.size()), true, u"192.168.1.20:50000", 1700000000123));
  }
}
BENCHMARK(BM_RecordTextFromDatagram);

class CountingView : public IDeviceListView {
 public:
  std::vector<IniSectionInfo*> data;
  int GetCount() const override { return static_cast<int>(data.size()); }
  int AppendItem(std::u16string_view) override {
    data.push_back(nullptr);
    return GetCount() - 1;
  }
  void InsertItem(int index, std::u16string_view) override { data.insert(data.begin() + index, nullptr); }
  void DeleteItem(int index) override { data.erase(data.begin() + index); }
  std::u16string GetItemLabel(int) const override { return u"NAS-01"; }
  IniSectionInfo* GetItemData(int index) const override { return data[index]; }
  void SetItemData(int index, IniSectionInfo* s) override { data[index] = s; }
  int GetSelection() const override { return GetCount() - 1; }
  void SetSelection(int) override {}
};

class NullSink : public IDeviceDetailsSink {
 public:
  void SetDetailsText(const std::u16string&) override {}
};

// The window's share: one record text merged into a list of `range(0)` devices, with
// the details of the selected (last) device rebuilt.
void BM_MergeIntoDeviceList(benchmark::State& state) {
  CountingView view;
  NullSink sink;
  CDeviceListModel model(&view, &sink);
  model.SetClock([] { return int64_t{1700000000123}; });
  const auto* bytes = reinterpret_cast<const uint8_t*>(kDatagram.data());
  const std::u16string text = Utf8ToWide(bytes, kDatagram.size());
  for (int i = 0; i < state.range(0); ++i) {
    const std::string port = std::to_string(50000 + i);
    const std::u16string sender = u"10.0.0.1:" + std::u16string(port.begin(), port.end());
    model.OnRecvDevMsg(BuildDeviceRecord(text, true, sender, 1700000000123)->GetCompactText());
  }
  const std::u16string record = BuildDeviceRecord(text, true, u"192.168.1.20:50000", 1700000000123)->GetCompactText();
  for (auto _ : state) benchmark::DoNotOptimize(model.OnRecvDevMsg(record));
}
BENCHMARK(BM_MergeIntoDeviceList)->Arg(1)->Arg(50);

// One typical announcement (an id and three addresses) from the datagram's bytes to the
// details text: decode, build and render on the receive side; parse, merge and the
// details on the window's side. Senders rotate over `range(0)` devices, all listed
// before the timing starts, so the list holds that many; the clock moves so that each
// device is heard again well within the offline thresholds, as a live LAN's are.
void BM_Pipeline(benchmark::State& state) {
  const std::string datagram = "NAS-01\n192.168.1.20\nfe80::211:32ff:fe01:203%7\n2001:db8::20\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
  const int devices = static_cast<int>(state.range(0));
  std::vector<std::u16string> senders;
  for (int i = 0; i < devices; ++i) {
    const std::string text = "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                             std::to_string(i % 250 + 1) + ":50000";
    senders.emplace_back(text.begin(), text.end());
  }
  MemoryDeviceListView view;
  NullSink sink;
  CDeviceListModel model(&view, &sink);
  int64_t now = 1700000000123;
  model.SetClock([&now] { return now; });
  const int perMs = std::max(1, devices / 1000);  // a device comes round within 1,000 ms
  int next = 0, tick = 0;
  auto one = [&] {
    const std::u16string text = Utf8ToWide(bytes, datagram.size());
    const std::u16string record = BuildDeviceRecordText(text, true, senders[next], now);
    model.MergeDeviceRecord(record);
    IniSectionInfo* device = model.GetDeviceSection(next);
    benchmark::DoNotOptimize(CDeviceListModel::BuildDetailsText(*device));
    if (++next == devices) next = 0;
    if (++tick == perMs) {
      tick = 0;
      ++now;
    }
  };
  for (int i = 0; i < devices; ++i) one();
  for (auto _ : state) one();
  if (view.GetCount() != devices) state.SkipWithError("the list lost devices");
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pipeline)->Arg(100)->Arg(10000);

// The service's datagram for a machine with `range(0)` addresses (a host with many
// containers or VPN links; `--check` shows the same work): most are left out, as only
// the first few dozen fit what a finder carries.
void BM_ComposeAnnouncement(benchmark::State& state) {
  std::vector<std::u16string> addresses;
  for (int64_t i = 0; i < state.range(0); ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "2001:db8:%x::%x", static_cast<unsigned>(i / 65536),
                  static_cast<unsigned>(i % 65536));
    addresses.emplace_back(text, text + std::strlen(text));
  }
  const std::vector<std::u16string> lines = {u"model=DS-1", u"location=office"};
  size_t dropped = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ComposeAnnouncement(u"NAS-01", addresses, lines, &dropped));
  if (dropped == 0) state.SkipWithError("every address fitted: the case does not show the leaving out");
}
BENCHMARK(BM_ComposeAnnouncement)->Arg(100)->Arg(8000)->Unit(benchmark::kMillisecond);

// The display reporter of the command line (--benchmark_format, --benchmark_color: no
// colour into a pipe), which also notes the pipeline's CPU time per datagram at 100 and
// 10,000 devices and prints them and their ratio at the end (the goal is a cost that does
// not grow with the list): after the table in the console format, on stderr in the
// others, so that JSON and CSV output stays parseable. The times are in nanoseconds.
class PipelineRatioReporter : public benchmark::BenchmarkReporter {
 public:
  PipelineRatioReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& context) override {
    display_->SetOutputStream(&GetOutputStream());
    display_->SetErrorStream(&GetErrorStream());
    return display_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the medians.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      if (name == "BM_Pipeline/100") small_ = run.GetAdjustedCPUTime();
      if (name == "BM_Pipeline/10000") large_ = run.GetAdjustedCPUTime();
    }
    display_->ReportRuns(runs);
  }
  void Finalize() override { display_->Finalize(); }

  void PrintRatio() const {
    const bool console = dynamic_cast<benchmark::ConsoleReporter*>(display_) != nullptr;
    if (small_ > 0 && large_ > 0)
      std::fprintf(console ? stdout : stderr,
                   "pipeline per datagram (CPU): 100 devices %.2f us, 10000 devices %.2f us, ratio %.2f "
                   "(goals <= 3, <= 3.5, <= 1.2)\n",
                   small_ / 1e3, large_ / 1e3, large_ / small_);
  }

 private:
  // Owned by the library, as its own default reporter.
  benchmark::BenchmarkReporter* display_;
  double small_ = 0, large_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PipelineRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}

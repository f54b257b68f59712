// The window thread's work for one record with the worst device selected: the record
// merged into its list, the selected device's details refreshed and handed to a pane
// that, as the window's does, keeps an equal text. The selected device is filled by a
// peer with every key and byte the list accepts (long "ipv4[...]" names, whose share
// keys repeat them), beside 1,000 ordinary devices.
//   /0: a record from an ordinary device; /1: a record of the selected device;
//   /2: a record from an ordinary device while the selected device's keys all follow a
//       chain of "[Sec]" references through 64 devices, each target the last of its
//       device's keys, so that its details are built again for every record;
//   /3: a record of the selected device that repeats all of its 128 short keys.
// The window's own lists (offscreen, the window not shown): a record that relabels a
// device among 1,000 listed, the list's delete and insert with the selection kept;
//   /0: another device than the selected one; /1: the selected device.
// And `nasfinder-cli watch`'s once-a-second tick (the sweep and its events) over a
// list of 10,000 devices.

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QListView>

#include <cstdint>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceRecord.h"
#include "app/MemoryDeviceListView.h"
#include "app/ui/CVarnelDlg.h"
#include "tools/events/DeviceEventView.h"

namespace {

constexpr int64_t kT0 = 1700000000123;

// A pane that, like the window's, leaves an equal text alone and copies a new one.
class PaneSink : public IDeviceDetailsSink {
 public:
  void SetDetailsText(const std::u16string& text) override {
    if (text == shown_) return;
    shown_ = text;
    ++writes_;
  }
  uint64_t writes_ = 0;

 private:
  std::u16string shown_;
};

std::u16string Record(const std::u16string& sender, const std::string& datagram, int64_t now) {
  const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  return BuildDeviceRecordText(text, true, sender, now);
}

std::string SenderText(int k) {
  return "10.0." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1) + ":50000";
}

std::u16string Sender(int k) {
  const std::string text = SenderText(k);
  return {text.begin(), text.end()};
}

// One hostile datagram as the receive buffer takes it (under 2,048 bytes): a key named
// "ipv4[" + about 1,900 characters + "]" with an address value.
std::string HostileDatagram(int k) {
  std::string name = "ipv4[" + std::to_string(k) + "-";
  name.append(1900 - name.size(), 'x');
  return "EVIL\n" + name + "]=192.168.1.20";
}

void BM_WindowRecordWorstSelected(benchmark::State& state) {
  MemoryDeviceListView view;
  PaneSink pane;
  CDeviceListModel model(&view, &pane);
  int64_t now = kT0;
  model.SetClock([&now] { return now; });
  constexpr int kOrdinary = 1000;
  const std::string ordinary = "NAS-01\n192.168.1.20\nfe80::211:32ff:fe01:203%7\n2001:db8::20\nmodel=DS-1";
  for (int k = 0; k < kOrdinary; ++k) model.OnRecvDevMsg(Record(Sender(k), ordinary, now));
  const std::u16string evil = u"192.168.99.99:6666";
  for (int k = 0; k < 2 * CDeviceListModel::kMaxDeviceKeys; ++k)
    model.OnRecvDevMsg(Record(evil, HostileDatagram(k), now));
  if (state.range(0) == 2) {
    // The chain, then a device whose every key follows it.
    for (int link = 0; link < 64; ++link) {
      std::string datagram = "LINK";
      for (int k = 0; k < CDeviceListModel::kMaxDeviceKeys - 4; ++k) datagram += "\nf" + std::to_string(k) + "=x";
      datagram += "\nv=[Sec]" + SenderText(2000 + link + 1) + ",v";
      model.OnRecvDevMsg(Record(Sender(2000 + link), datagram, now));
    }
    std::string chained = "CHAINED";
    for (int k = 0; k < CDeviceListModel::kMaxDeviceKeys - 4; ++k)
      chained += "\nr" + std::to_string(k) + "=[Sec]" + SenderText(2000) + ",v";
    model.OnRecvDevMsg(Record(u"192.168.99.98:6666", chained, now));
  }
  std::string manyKeys = "MANY";
  for (int k = 0; k < CDeviceListModel::kMaxDeviceKeys - 3; ++k) manyKeys += "\nkey" + std::to_string(k) + "=v";
  if (state.range(0) == 3) model.OnRecvDevMsg(Record(u"192.168.99.97:6666", manyKeys, now));
  view.SetSelection(view.GetCount() - 1);
  model.ShowDeviceDetails();

  const bool selectedSends = state.range(0) == 1;
  std::vector<std::u16string> records;
  for (int k = 0; k < 64; ++k)
    records.push_back(state.range(0) == 3 ? Record(u"192.168.99.97:6666", manyKeys, now)
                      : selectedSends     ? Record(evil, HostileDatagram(k), now)
                                          : Record(Sender(k), ordinary, now));
  size_t next = 0;
  for (auto _ : state) {
    model.OnRecvDevMsg(records[next]);
    if (++next == records.size()) next = 0;
  }
  state.counters["pane_writes"] = static_cast<double>(pane.writes_);
  state.counters["selected_keys"] = static_cast<double>(model.GetDeviceSection(view.GetCount() - 1)->Count());
  state.counters["details_units"] =
      static_cast<double>(CDeviceListModel::BuildDetailsText(*model.GetDeviceSection(view.GetCount() - 1)).size());
}
BENCHMARK(BM_WindowRecordWorstSelected)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_WindowListRelabel(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "window_record_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  CVarnelDlg dlg(nullptr, nullptr);
  int64_t now = kT0;
  dlg.SetClock([&now] { return now; });
  CDeviceListModel& model = dlg.Model(CVarnelDlg::V4);
  constexpr int kDevices = 1000;
  const std::string ordinary = "NAS-01\n192.168.1.20\nfe80::211:32ff:fe01:203%7\n2001:db8::20\nmodel=DS-1";
  for (int k = 0; k < kDevices; ++k) model.OnRecvDevMsg(Record(Sender(k), ordinary, now));
  QAbstractItemView* list = dlg.List(CVarnelDlg::V4);
  const int selected = kDevices / 2;
  list->setCurrentIndex(list->model()->index(selected, 0));
  const int relabelled = state.range(0) == 1 ? selected : selected / 2;
  const std::string other = "NAS-02" + ordinary.substr(6);
  const std::u16string records[] = {Record(Sender(relabelled), other, now), Record(Sender(relabelled), ordinary, now)};
  size_t next = 0;
  for (auto _ : state) {
    model.OnRecvDevMsg(records[next]);
    next ^= 1;
  }
  if (list->currentIndex().row() != selected) state.SkipWithError("the selection moved");
}
BENCHMARK(BM_WindowListRelabel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_WatchTick(benchmark::State& state) {
  DeviceEventView view("ipv4");
  CDeviceListModel model(&view);
  model.SetObserver(&view);
  int64_t now = kT0;
  model.SetClock([&now] { return now; });
  model.SetAutoRefresh(false);
  const std::string ordinary = "NAS-01\n192.168.1.20\nfe80::211:32ff:fe01:203%7\n2001:db8::20\nmodel=DS-1";
  const int devices = static_cast<int>(state.range(0));
  for (int k = 0; k < devices; ++k) model.OnRecvDevMsg(Record(Sender(k), ordinary, now));
  view.TakeEvents();
  for (auto _ : state) {
    model.CheckOffline();
    benchmark::DoNotOptimize(view.TakeEvents());
  }
  if (view.GetCount() != devices) state.SkipWithError("the list lost devices");
}
BENCHMARK(BM_WatchTick)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

#pragma once
// Shared pieces of the discovery sources' figure programs (dnssd_figures, wsd_figures):
// the window's two list models fed by one source, the loop that pumps them, and the JSON
// lines the programs print (scripts/bench --sources reads them with jq). The consumer's
// thread only.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceListSourceSink.h"
#include "app/MemoryDeviceListView.h"
#include "ini/IniSectionInfo.h"
#include "platform/MessageQueue.h"

namespace sourcefigures {

using Clock = std::chrono::steady_clock;

// The two lists as the window holds them (show-offline set), fed by one source.
struct Lists {
  MemoryDeviceListView views[2];
  CDeviceListModel models[2] = {CDeviceListModel(&views[0]), CDeviceListModel(&views[1])};
  int states = 0;  // availability reports heard
  bool available = false;
  DeviceListSourceSink sink{models[0], models[1], [this](bool up, const std::string&) { ++states, available = up; }};
  Clock::time_point nextSweep = Clock::now();

  Lists() {
    for (CDeviceListModel& m : models) m.SetShowOffline(true);
  }
  // The row of `key` in list `f`: -1 when absent; `offline` tells its marker.
  int Row(int f, const std::string& key, bool* offline = nullptr) {
    const std::u16string name(key.begin(), key.end());
    for (int i = 0; i < views[f].GetCount(); ++i) {
      IniSectionInfo* s = views[f].GetItemData(i);
      if (s == nullptr || s->name != name) continue;
      if (offline != nullptr) *offline = !models[f].IsDeviceOnline(s);
      return i;
    }
    return -1;
  }
  bool Online(int f, const std::string& key) {
    bool offline = false;
    return Row(f, key, &offline) >= 0 && !offline;
  }
  // Listed in both lists, online or offline as `online` says.
  bool Both(const std::string& key, bool online) {
    for (int f = 0; f < 2; ++f) {
      bool offline = false;
      if (Row(f, key, &offline) < 0 || offline == online) return false;
    }
    return true;
  }
  // A row's text holds `text` (its label, as the list shows it).
  bool Shows(int f, const std::string& text) {
    const std::u16string wanted(text.begin(), text.end());
    for (int i = 0; i < views[f].GetCount(); ++i) {
      if (views[f].GetItemLabel(i).find(wanted) != std::u16string::npos) return true;
    }
    return false;
  }
  // The window's once-a-second offline sweep.
  void Sweep() {
    if (Clock::now() < nextSweep) return;
    nextSweep += std::chrono::seconds(1);
    for (CDeviceListModel& m : models) m.CheckOffline();
  }
};

// Pumps the consumer's queue and sweeps the lists until `done` holds; false past `limit`.
template <class Pred>
bool Pump(Lists& lists, Pred done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    platform::WaitMessage(5);
    platform::PumpAll();
    lists.Sweep();
  }
  return true;
}

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One figure's line: median and max of its runs, or "not reached" when none finished.
inline void Figure(const char* name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("{\"figure\":\"%s\",\"error\":\"not reached\"}\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("{\"figure\":\"%s\",\"unit\":\"ms\",\"runs\":%zu,\"median\":%.1f,\"max\":%.1f}\n", name, values.size(),
              values[values.size() / 2], values.back());
  std::fflush(stdout);
}

inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Nothing on the LAN: the consumer's wake-ups (its queue) and the process's CPU over 10 s,
// the loop itself waking only for a message or once a second.
inline void IdleFigures() {
  const auto quiet = Clock::now();
  const double cpu0 = CpuSeconds();
  uint64_t wakeups = 0;
  while (Clock::now() - quiet < std::chrono::seconds(10)) {
    if (platform::WaitMessage(1000)) {
      ++wakeups;
      platform::PumpAll();
    }
  }
  std::printf("{\"figure\":\"idle_consumer_wakeups_per_s\",\"value\":%.2f}\n", static_cast<double>(wakeups) / 10.0);
  std::printf("{\"figure\":\"idle_cpu_percent\",\"value\":%.3f}\n", (CpuSeconds() - cpu0) / 10.0 * 100.0);
  std::fflush(stdout);
}

}  // namespace sourcefigures

#pragma once
// Shared pieces of the end-to-end benchmark programs (scripts/bench runs them): the
// tool's window with its real receivers, process memory figures, percentiles and a
// small JSON writer. Main thread only unless said otherwise.

#include <QApplication>
#include <QListView>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"
#include "base/TQByteBuffer.h"
#include "runtime/TQNotification.h"

namespace e2e {

// A line "Key:   1234 kB" of /proc/self/status, in kB; -1 when absent.
inline int64_t StatusKb(const char* key, const char* file = "/proc/self/status") {
  std::ifstream in(file);
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, want.size(), want) == 0) return std::stoll(line.substr(want.size()));
  }
  return -1;
}

// A counter of the "Udp:" lines of /proc/net/snmp (this network namespace's).
inline int64_t UdpCounter(const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::getline(in, values);
    std::istringstream h(header), v(values);
    std::string key, value;
    while (h >> key && v >> value)
      if (key == name) return std::stoll(value);
  }
  return -1;
}

inline double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<size_t>(std::llround(p / 100.0 * static_cast<double>(samples.size() - 1)));
  return samples[std::min(index, samples.size() - 1)];
}

// The record text a notification of the receive path carries, read as the product reads it.
inline std::u16string RecordText(TQNotification* n) { return NetFinder::RecordTextOfNotification(n); }

// The value of the record's "id" key, as ASCII.
inline std::string RecordId(const std::u16string& text) {
  size_t at = text.find(u"\nid=");
  if (at == std::u16string::npos) return {};
  at += 4;
  std::string id;
  for (size_t i = at; i < text.size() && text[i] != u'\r' && text[i] != u'\n'; ++i)
    id.push_back(static_cast<char>(text[i] & 0x7f));
  return id;
}

// The window, counting the records its handlers took.
class CountingDlg : public CVarnelDlg {
 public:
  using CVarnelDlg::CVarnelDlg;
  bool OnRecvDevMsgV4(TQNotification* n) override {
    ++handled;
    return CVarnelDlg::OnRecvDevMsgV4(n);
  }
  bool OnRecvDevMsgV6(TQNotification* n) override {
    ++handled;
    return CVarnelDlg::OnRecvDevMsgV6(n);
  }
  uint64_t handled = 0;
};

// Flat JSON object of numbers and strings, written in insertion order.
class Json {
 public:
  void Num(const std::string& key, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    items_.push_back("\"" + key + "\": " + text);
  }
  void Str(const std::string& key, const std::string& value) { items_.push_back("\"" + key + "\": \"" + value + "\""); }
  void Raw(const std::string& key, const std::string& json) { items_.push_back("\"" + key + "\": " + json); }
  std::string Text() const {
    std::string out = "{";
    for (size_t i = 0; i < items_.size(); ++i) out += (i ? ", " : "") + items_[i];
    return out + "}";
  }

 private:
  std::vector<std::string> items_;
};

}  // namespace e2e

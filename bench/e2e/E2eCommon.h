#pragma once
// Shared pieces of the end-to-end benchmark programs (scripts/bench runs them):
// process memory figures, percentiles, the record text of a notification and the JSON
// the programs print. The window itself is WindowHarness.h. Any thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/NetFinder.h"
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

// The programs' JSON: an object keeps its keys in the order they were set.
using Json = nlohmann::ordered_json;

// A measured figure, to six significant digits as the figures have always been given;
// one that rounds to a whole number is written as one ("500", not "500.0"), and one
// that is not a number is written as null.
inline Json Figure(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  const double rounded = std::strtod(text, nullptr);
  if (std::isfinite(rounded) && rounded == std::trunc(rounded) && std::fabs(rounded) < 9e15)
    return static_cast<int64_t>(rounded);
  return rounded;
}

// A yes or no, written 1 or 0 as scripts/bench reads it.
inline int Flag(bool value) { return value ? 1 : 0; }

// One line of JSON; text that is not UTF-8 (a thread's name) is replaced, not thrown on.
inline std::string Text(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace e2e

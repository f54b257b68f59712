/*
 * Parses which sources a run uses, and passes a discovery source's callbacks to the IPv4 or IPv6
 * model by host family. It keeps the last state of each host in hosts_, keyed by (family, key), so
 * that a later liveness report can hand the host over again.
 */
#include "app/DeviceListSourceSink.h"

#include <utility>

bool SourceChoice::Parse(std::string_view text, SourceChoice& choice) {
  // Starts all false, unlike the defaults, so only the listed names turn on. An empty piece (an
  // empty text or a stray comma), an unknown name or a repeated name fails.
  SourceChoice parsed{false, false, false};
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    bool* slot = name == "announce"       ? &parsed.announce
                 : name == "dns-sd"       ? &parsed.dnsSd
                 : name == "ws-discovery" ? &parsed.wsDiscovery
                                          : nullptr;
    if (slot == nullptr || *slot) return false;
    *slot = true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  choice = parsed;
  return true;
}

DeviceListSourceSink::DeviceListSourceSink(CDeviceListModel& v4, CDeviceListModel& v6,
                                           AvailabilityHandler onAvailability)
    : v4_(v4), v6_(v6), onAvailability_(std::move(onAvailability)) {}

void DeviceListSourceSink::OnSourceAvailable() {
  if (onAvailability_) onAvailability_(true, {});
}

void DeviceListSourceSink::OnSourceUnavailable(std::string_view reason) {
  if (onAvailability_) onAvailability_(false, std::string(reason));
}

void DeviceListSourceSink::OnHostUpdated(const sources::SourceHost& host) {
  hosts_[{host.family, host.key}] = host;
  ModelOf(host.family).OnSourceHost(host);
}

void DeviceListSourceSink::OnHostAlive(std::string_view key, sources::HostFamily family, int64_t receivedMs) {
  // A true answer from the model ends here. Otherwise the stored host, given the new time, is
  // handed to the model again as an update.
  if (ModelOf(family).OnSourceAlive(key, receivedMs)) return;
  const auto known = hosts_.find({family, std::string(key)});
  if (known == hosts_.end()) return;
  known->second.receivedMs = receivedMs;
  ModelOf(family).OnSourceHost(known->second);
}

void DeviceListSourceSink::OnHostGone(std::string_view key, sources::HostFamily family) {
  hosts_.erase({family, std::string(key)});
  ModelOf(family).OnSourceGone(key);
}

#pragma once
// DeviceListSourceSink: what a discovery source finds, into the two device lists (the
// IPv4 list takes IPv4 hosts, the IPv6 list IPv6 hosts), and whether the source can find
// anything, to a callback of the owner's (the window's empty lists, the CLI's stderr).
// It keeps the newest state of each host the source holds, so that a host whose row the
// sweep took while the source was late (a flood can hold its refresh past 2 s) comes back
// with its facts when the source hears it again; bounded by the source's own bounds on
// hosts. The user-interface thread only, like the lists.
//
// SourceChoice: which sources a run uses, from the window's and the CLI's
// `--source announce,dns-sd,ws-discovery` (default: all).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "app/CDeviceListModel.h"
#include "app/sources/IHostSourceSink.h"

struct SourceChoice {
  bool announce = true;
  bool dnsSd = true;
  bool wsDiscovery = true;
  // A comma-separated list of "announce", "dns-sd" and "ws-discovery", each at most
  // once, at least one; false, with `choice` unchanged, for anything else.
  static bool Parse(std::string_view text, SourceChoice& choice);
};

class DeviceListSourceSink final : public sources::IHostSourceSink {
 public:
  // Told each change of the source's availability: true, or false with a line a user
  // can read.
  using AvailabilityHandler = std::function<void(bool available, const std::string& reason)>;

  DeviceListSourceSink(CDeviceListModel& v4, CDeviceListModel& v6, AvailabilityHandler onAvailability = {});

  void OnSourceAvailable() override;
  void OnSourceUnavailable(std::string_view reason) override;
  void OnHostUpdated(const sources::SourceHost& host) override;
  void OnHostAlive(std::string_view key, sources::HostFamily family, int64_t receivedMs) override;
  void OnHostGone(std::string_view key, sources::HostFamily family) override;

 private:
  CDeviceListModel& ModelOf(sources::HostFamily family) { return family == sources::HostFamily::kV4 ? v4_ : v6_; }

  CDeviceListModel& v4_;
  CDeviceListModel& v6_;
  std::map<std::pair<sources::HostFamily, std::string>, sources::SourceHost> hosts_;
  AvailabilityHandler onAvailability_;
};

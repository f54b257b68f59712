#pragma once
// DnsSdFeed: the file servers the system's avahi-daemon finds (DNS-SD) into a command's
// two device lists, beside the announcements a ReceiveSession hears. Made, started and
// stopped on the main thread after the session (whose loop pumps the main thread's queue,
// where the source's hosts arrive). After each delivery it calls `onChange`, so that a
// command can print what changed at once. Whether the daemon can be reached is told on
// standard error, one line per change ("<command>: DNS-SD unavailable: <reason>",
// "<command>: DNS-SD available again"); the lists go on with the announcements meanwhile.

#include <functional>
#include <string>
#include <string_view>

#include "app/DeviceListSourceSink.h"
#include "app/sources/DnsSdSource.h"

class DnsSdFeed final : private sources::IHostSourceSink {
 public:
  DnsSdFeed(const char* command, CDeviceListModel& v4, CDeviceListModel& v6, std::function<void()> onChange = {});
  ~DnsSdFeed() override;
  DnsSdFeed(const DnsSdFeed&) = delete;
  DnsSdFeed& operator=(const DnsSdFeed&) = delete;

  // Returns at once: the daemon is looked for on the source's own thread.
  void Start();
  // Nothing reaches the lists after it returns.
  void Stop();

 private:
  void OnSourceAvailable() override;
  void OnSourceUnavailable(std::string_view reason) override;
  void OnHostUpdated(const sources::SourceHost& host) override;
  void OnHostAlive(std::string_view key, sources::HostFamily family, int64_t receivedMs) override;
  void OnHostGone(std::string_view key, sources::HostFamily family) override;
  void Changed() const;
  void TellAvailability(bool available, const std::string& reason);

  enum class Told { Nothing, Available, Unavailable };

  std::string command_;
  std::function<void()> onChange_;
  Told told_ = Told::Nothing;
  DeviceListSourceSink lists_;
  sources::DnsSdSource source_;  // last: stopped before the rest goes
};

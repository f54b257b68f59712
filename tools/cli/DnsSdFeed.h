#pragma once
// DnsSdFeed: the file servers the system's avahi-daemon finds (DNS-SD) into a command's
// two device lists, beside the announcements a ReceiveSession hears. Made, started and
// stopped on the main thread after the session (whose loop pumps the main thread's queue,
// where the source's hosts arrive). After each delivery it calls `onChange`, so that a
// command can print what changed at once. Whether the daemon can be reached is told on
// standard error, one line per change ("<command>: DNS-SD unavailable: <reason>",
// "<command>: DNS-SD available again"); the lists go on with the announcements meanwhile.
// A command that prints its result at the end (devices) holds those lines and writes
// them after its result (WriteHeldLines), so that a terminal shows the result as it did
// without DNS-SD, and the note beside it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DeviceListSourceSink.h"
#include "app/sources/DnsSdSource.h"

class DnsSdFeed final : private sources::IHostSourceSink {
 public:
  enum class Telling { AtOnce, Held };
  DnsSdFeed(const char* command, CDeviceListModel& v4, CDeviceListModel& v6, Telling telling,
            std::function<void()> onChange = {});
  ~DnsSdFeed() override;
  DnsSdFeed(const DnsSdFeed&) = delete;
  DnsSdFeed& operator=(const DnsSdFeed&) = delete;

  // Returns at once: the daemon is looked for on the source's own thread.
  void Start();
  // Nothing reaches the lists after it returns.
  void Stop();
  // The availability lines held so far, to standard error (standard output flushed first).
  void WriteHeldLines();

 private:
  void OnSourceAvailable() override;
  void OnSourceUnavailable(std::string_view reason) override;
  void OnHostUpdated(const sources::SourceHost& host) override;
  void OnHostAlive(std::string_view key, sources::HostFamily family, int64_t receivedMs) override;
  void OnHostGone(std::string_view key, sources::HostFamily family) override;
  void Changed() const;
  void TellAvailability(bool available, const std::string& reason);
  void Say(std::string line);

  enum class Told { Nothing, Available, Unavailable };

  std::string command_;
  Telling telling_;
  std::function<void()> onChange_;
  Told told_ = Told::Nothing;
  std::vector<std::string> held_;  // one line a change of availability: a few at most
  DeviceListSourceSink lists_;
  sources::DnsSdSource source_;  // last: stopped before the rest goes
};

#pragma once
// SourceFeed: the file servers the chosen discovery sources find (DNS-SD through the
// system's avahi-daemon, WS-Discovery on the LAN) into a command's two device lists,
// beside the announcements a ReceiveSession hears. Made, started and stopped on the main
// thread after the session (whose loop pumps the main thread's queue, where the sources'
// hosts arrive). After each delivery it calls `onChange`, so that a command can print
// what changed at once. Whether a source can find anything is told on standard error,
// one line per change and source ("<command>: DNS-SD unavailable: <reason>",
// "<command>: WS-Discovery available again"); the lists go on with the other sources
// meanwhile. A command that prints its result at the end (devices) holds those lines
// and writes them after its result (WriteHeldLines), so that a terminal shows the result
// as it did without the sources, and the notes beside it.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DeviceListSourceSink.h"

class SourceFeed final {
 public:
  enum class Telling { AtOnce, Held };
  // Runs the discovery sources `choice` names (the announcements are the session's).
  SourceFeed(const char* command, CDeviceListModel& v4, CDeviceListModel& v6, const SourceChoice& choice,
             Telling telling, std::function<void()> onChange = {});
  ~SourceFeed();
  SourceFeed(const SourceFeed&) = delete;
  SourceFeed& operator=(const SourceFeed&) = delete;

  // Whether `choice` names any source this feed runs.
  static bool Wanted(const SourceChoice& choice) { return choice.dnsSd || choice.wsDiscovery; }

  // Returns at once: each source looks for its peers on a thread of its own.
  void Start();
  // Nothing reaches the lists after it returns.
  void Stop();
  // The availability lines held so far, to standard error (standard output flushed first).
  void WriteHeldLines();

 private:
  class Channel;
  template <class Source>
  class SourceChannel;

  void Changed() const;
  void Say(const Channel& channel, std::string line);

  std::string command_;
  Telling telling_;
  std::function<void()> onChange_;
  // One line a change of a source's availability, with its channel: a few at most.
  std::vector<std::pair<const Channel*, std::string>> held_;
  std::vector<std::unique_ptr<Channel>> channels_;  // last: stopped before the rest goes
};

/*
 * Bridges the DNS-SD source to a command's two device lists. Each host delivery is passed to
 * lists_ and followed by onChange. Availability reaches TellAvailability through the callback
 * lists_ is built with. It becomes a stderr line, printed at once or held until WriteHeldLines.
 */
#include "tools/cli/DnsSdFeed.h"

#include <cstdio>
#include <utility>

#include "platform/Utf.h"
#include "tools/events/EventFormat.h"

// Members start in declaration order, so lists_ exists before source_, which takes this feed as
// its sink.
DnsSdFeed::DnsSdFeed(const char* command, CDeviceListModel& v4, CDeviceListModel& v6, Telling telling,
                     std::function<void()> onChange)
    : command_(command),
      telling_(telling),
      onChange_(std::move(onChange)),
      lists_(v4, v6, [this](bool available, const std::string& reason) { TellAvailability(available, reason); }),
      source_(*this) {}

// Stopping here, before any member goes, ends deliveries into lists_ and the held lines.
DnsSdFeed::~DnsSdFeed() { Stop(); }

void DnsSdFeed::Start() { source_.Start(); }

void DnsSdFeed::Stop() { source_.Stop(); }

void DnsSdFeed::TellAvailability(bool available, const std::string& reason) {
  if (available) {
    // Silence while the daemon is there from the start, as without DNS-SD.
    if (told_ == Told::Unavailable) Say(command_ + ": DNS-SD available again");
    told_ = Told::Available;
    return;
  }
  // Repeated unavailability is told once until the daemon returns; unavailability with nothing
  // told before is told.
  if (told_ == Told::Unavailable) return;
  told_ = Told::Unavailable;
  std::string_view why = reason;
  // "DNS-SD: daemon gone" becomes "daemon gone", then is escaped for one line.
  if (constexpr std::string_view kSourceName = "DNS-SD: "; why.starts_with(kSourceName))
    why.remove_prefix(kSourceName.size());  // the line names it already
  Say(command_ + ": DNS-SD unavailable: " + eventformat::EscapeForLine(platform::Utf8ToUtf16(why)));
}

void DnsSdFeed::Say(std::string line) {
  if (telling_ == Telling::Held) {
    // A daemon that keeps coming and going is told by its latest two changes.
    if (held_.size() >= 2) held_.erase(held_.begin());
    held_.push_back(std::move(line));
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void DnsSdFeed::WriteHeldLines() {
  if (held_.empty()) return;
  // Flushed first so the result already written to standard output appears above these lines on a
  // shared terminal.
  std::fflush(stdout);
  for (const std::string& line : held_) std::fprintf(stderr, "%s\n", line.c_str());
  held_.clear();
}

void DnsSdFeed::Changed() const {
  if (onChange_) onChange_();
}

void DnsSdFeed::OnSourceAvailable() { lists_.OnSourceAvailable(); }

void DnsSdFeed::OnSourceUnavailable(std::string_view reason) { lists_.OnSourceUnavailable(reason); }

void DnsSdFeed::OnHostUpdated(const sources::SourceHost& host) {
  lists_.OnHostUpdated(host);
  // Called after host deliveries only; availability changes do not call onChange.
  Changed();
}

void DnsSdFeed::OnHostAlive(std::string_view key, sources::HostFamily family, int64_t receivedMs) {
  lists_.OnHostAlive(key, family, receivedMs);
  Changed();
}

void DnsSdFeed::OnHostGone(std::string_view key, sources::HostFamily family) {
  lists_.OnHostGone(key, family);
  Changed();
}

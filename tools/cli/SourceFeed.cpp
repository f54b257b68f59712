/*
 * Connects each chosen discovery source to the two device lists and reports when a source becomes
 * usable or unusable. Each Channel owns its source and a DeviceListSourceSink: every host update,
 * alive or gone goes into the sink, then to the feed's onChange. The sink reports availability
 * back through TellAvailability, which turns each real change into one line and passes it to Say.
 * Say either prints the line to standard error at once or holds it until WriteHeldLines. Start and
 * Stop go through the channels in the order they were made.
 */
#include "tools/cli/SourceFeed.h"

#include <cstdio>
#include <string_view>

#include "app/sources/DnsSdSource.h"
#include "app/sources/WsdSource.h"
#include "platform/Utf.h"
#include "tools/events/EventFormat.h"

// One source: its hosts into both lists, its availability told as the feed tells it.
class SourceFeed::Channel : public sources::IHostSourceSink {
 public:
  // The lambda captures this, and lists_ is declared after name_ and told_, so both are set before
  // the sink can call back.
  Channel(SourceFeed& feed, std::string name, CDeviceListModel& v4, CDeviceListModel& v6)
      : feed_(feed),
        name_(std::move(name)),
        lists_(v4, v6, [this](bool available, const std::string& reason) { TellAvailability(available, reason); }) {}
  virtual void Start() = 0;
  virtual void Stop() = 0;

 private:
  void OnSourceAvailable() override { lists_.OnSourceAvailable(); }
  void OnSourceUnavailable(std::string_view reason) override { lists_.OnSourceUnavailable(reason); }
  void OnHostUpdated(const sources::SourceHost& host) override {
    lists_.OnHostUpdated(host);
    feed_.Changed();
  }
  void OnHostAlive(std::string_view key, sources::HostFamily family, int64_t receivedMs) override {
    lists_.OnHostAlive(key, family, receivedMs);
    feed_.Changed();
  }
  void OnHostGone(std::string_view key, sources::HostFamily family) override {
    lists_.OnHostGone(key, family);
    feed_.Changed();
  }

  void TellAvailability(bool available, const std::string& reason) {
    if (available) {
      // Silence while the source works from the start, as without it.
      if (told_ == Told::Unavailable) feed_.Say(*this, feed_.command_ + ": " + name_ + " available again");
      told_ = Told::Available;
      return;
    }
    // A second failure before any recovery prints nothing, so there is one line per change.
    if (told_ == Told::Unavailable) return;
    told_ = Told::Unavailable;
    std::string_view why = reason;
    // For example, with name "DNS-SD" and reason "DNS-SD: x", the line reads "devices: DNS-SD
    // unavailable: x".
    if (const std::string prefix = name_ + ": "; why.starts_with(prefix))
      why.remove_prefix(prefix.size());  // the line names it already
    feed_.Say(*this, feed_.command_ + ": " + name_ +
                         " unavailable: " + eventformat::EscapeForLine(platform::Utf8ToUtf16(why)));
  }

  enum class Told { Nothing, Available, Unavailable };

  SourceFeed& feed_;
  std::string name_;  // as the lines name the source
  Told told_ = Told::Nothing;
  DeviceListSourceSink lists_;
};

template <class Source>
class SourceFeed::SourceChannel final : public Channel {
 public:
  SourceChannel(SourceFeed& feed, std::string name, CDeviceListModel& v4, CDeviceListModel& v6)
      : Channel(feed, std::move(name), v4, v6), source_(*this) {}
  ~SourceChannel() override { source_.Stop(); }
  SourceChannel(const SourceChannel&) = delete;
  SourceChannel& operator=(const SourceChannel&) = delete;
  void Start() override { source_.Start(); }
  void Stop() override { source_.Stop(); }

 private:
  Source source_;  // last: stopped before the sink goes
};

SourceFeed::SourceFeed(const char* command, CDeviceListModel& v4, CDeviceListModel& v6, const SourceChoice& choice,
                       Telling telling, std::function<void()> onChange)
    : command_(command), telling_(telling), onChange_(std::move(onChange)) {
  // DNS-SD comes first when both are chosen, so it is started and stopped first.
  if (choice.dnsSd) channels_.push_back(std::make_unique<SourceChannel<sources::DnsSdSource>>(*this, "DNS-SD", v4, v6));
  if (choice.wsDiscovery)
    channels_.push_back(std::make_unique<SourceChannel<sources::WsdSource>>(*this, "WS-Discovery", v4, v6));
}

// Stopping here means no source sends hosts into the lists once the feed is gone.
SourceFeed::~SourceFeed() { Stop(); }

void SourceFeed::Start() {
  for (const auto& channel : channels_) channel->Start();
}

void SourceFeed::Stop() {
  for (const auto& channel : channels_) channel->Stop();
}

void SourceFeed::Say(const Channel& channel, std::string line) {
  if (telling_ == Telling::Held) {
    // A source that keeps coming and going is told by its latest two changes.
    size_t mine = 0;
    for (const auto& [from, text] : held_) mine += from == &channel ? 1 : 0;
    if (mine >= 2) {
      for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->first == &channel) {
          held_.erase(it);
          break;
        }
    }
    held_.emplace_back(&channel, std::move(line));
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void SourceFeed::WriteHeldLines() {
  if (held_.empty()) return;
  // Flushing first makes the printed result appear before the notes on a shared terminal.
  std::fflush(stdout);
  for (const auto& [from, line] : held_) std::fprintf(stderr, "%s\n", line.c_str());
  held_.clear();
}

void SourceFeed::Changed() const {
  // onChange_ defaults to empty; then a change calls nothing.
  if (onChange_) onChange_();
}

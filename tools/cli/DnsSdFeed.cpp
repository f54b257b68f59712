#include "tools/cli/DnsSdFeed.h"

#include <cstdio>
#include <utility>

#include "platform/Utf.h"
#include "tools/events/EventFormat.h"

DnsSdFeed::DnsSdFeed(const char* command, CDeviceListModel& v4, CDeviceListModel& v6, std::function<void()> onChange)
    : command_(command),
      onChange_(std::move(onChange)),
      lists_(v4, v6, [this](bool available, const std::string& reason) { TellAvailability(available, reason); }),
      source_(*this) {}

DnsSdFeed::~DnsSdFeed() { Stop(); }

void DnsSdFeed::Start() { source_.Start(); }

void DnsSdFeed::Stop() { source_.Stop(); }

void DnsSdFeed::TellAvailability(bool available, const std::string& reason) {
  if (available) {
    // Silence while the daemon is there from the start, as without DNS-SD.
    if (told_ == Told::Unavailable) std::fprintf(stderr, "%s: DNS-SD available again\n", command_.c_str());
    told_ = Told::Available;
    return;
  }
  if (told_ == Told::Unavailable) return;
  told_ = Told::Unavailable;
  std::fprintf(stderr, "%s: DNS-SD unavailable: %s\n", command_.c_str(),
               eventformat::EscapeForLine(platform::Utf8ToUtf16(reason)).c_str());
}

void DnsSdFeed::Changed() const {
  if (onChange_) onChange_();
}

void DnsSdFeed::OnSourceAvailable() { lists_.OnSourceAvailable(); }

void DnsSdFeed::OnSourceUnavailable(std::string_view reason) { lists_.OnSourceUnavailable(reason); }

void DnsSdFeed::OnHostUpdated(const sources::SourceHost& host) {
  lists_.OnHostUpdated(host);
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

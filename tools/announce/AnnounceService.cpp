/*
 * Runs the announcing service. Start loads the configuration, opens one socket per family and the
 * interface monitor, then plans and composes the first datagram. Run sends one round per interval
 * and waits between rounds on the signal and monitor descriptors, reloading on SIGHUP, recomposing
 * on interface changes and returning on SIGTERM or SIGINT. config_, id_, plan_ and datagram_ hold
 * what goes out. hostName_, lastPlanText_, lastDropped_ and failing_ exist only so that a
 * repeating state is logged once.
 */
#include "tools/announce/AnnounceService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/AnnouncementFit.h"
#include "app/AnnouncementProtocol.h"
#include "platform/Socket.h"
#include "platform/Utf.h"

namespace {

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// The service is one thread, so strerror's shared buffer is safe here.
std::string Reason(int error) { return std::strerror(error); }  // NOLINT(concurrency-mt-unsafe)

}  // namespace

AnnounceService::AnnounceService(std::string configPath, platform::SignalWait& signals, AnnounceSources sources)
    : configPath_(std::move(configPath)), signals_(signals), sources_(std::move(sources)) {}

// Each line goes through LogSafe and is flushed right away.
void AnnounceService::Log(const std::string& line) {
  std::fprintf(stderr, "nasfinder-announce: %s\n", LogSafe(line).c_str());
  std::fflush(stderr);
}

// Composes a trial announcement from the id, one address of the longest form and the free lines.
// An empty result means they leave no room.
bool AnnounceService::LeavesRoom(std::u16string_view id, const AnnounceConfig& config) {
  return !ComposeAnnouncement(id, {kLongestAddressLine}, config.lines).empty();
}

std::u16string AnnounceService::IdOfHostName(const std::string& hostName, const AnnounceConfig& config) {
  // Read every round: tell each name once.
  const bool fresh = !hostNameRead_ || hostName != hostName_;
  hostName_ = hostName;
  hostNameRead_ = true;
  const HostNameId made = IdFromHostName(hostName);
  const std::string shown = "host name \"" + hostName + "\"";
  if (!made.id.empty() && LeavesRoom(made.id, config)) {
    if (fresh && !made.changes.empty())
      Log(shown + " announced as \"" + platform::Utf16ToUtf8(made.id) + "\": " + made.changes);
    return made.id;
  }
  // The fallback is the id already in use, so a host renamed to something unusable keeps its
  // previous id. "localhost" is used only when there is none.
  std::u16string fallback = id_.empty() ? std::u16string(u"localhost") : id_;
  if (fresh) {
    const std::string why = made.id.empty()
                                ? (made.changes.empty() ? "is empty" : "leaves nothing (" + made.changes + ")")
                                : "and the free lines do not fit one announcement";
    Log(shown + " " + why + ": announcing \"" + platform::Utf16ToUtf8(fallback) +
        "\" instead; set id in [announce] to choose the name");
  }
  return fallback;
}

bool AnnounceService::LoadConfig(AnnounceConfig& out, std::u16string& id, bool& configError) {
  // Set first and cleared only on success, so every false return leaves it true.
  configError = true;
  std::string error;
  bool missing = false;
  if (!LoadAnnounceConfig(configPath_, out, error, &missing)) {
    Log(error);
    return false;
  }
  if (missing) Log(configPath_ + " does not exist: the defaults apply");
  // The host name is read only when no id is configured.
  id = out.id.empty() ? IdOfHostName(sources_.hostName(), out) : out.id;
  // The id and the free lines must leave room for one address at least.
  if (!LeavesRoom(id, out)) {
    Log(configPath_ + ": the id and the free lines do not fit one announcement: a finder carries at most " +
        std::to_string(kMaxRecordUnits) + " UTF-16 units of record text and " +
        std::to_string(announcement::kPayloadSize) +
        " bytes of datagram, and they must leave room for the addresses; shorten them");
    return false;
  }
  configError = false;
  return true;
}

bool AnnounceService::OpenSockets(const AnnounceConfig& config, CAnnounceSocket& v4, CAnnounceSocket& v6) {
  // For each family: an unwanted socket is closed, one already open on the wanted port is kept,
  // and any other is opened. The first hard failure returns false and leaves the other socket as
  // it is.
  for (CAnnounceSocket* socket : {&v4, &v6}) {
    const bool wanted = socket->IsV6() ? config.v6 : config.v4;
    const char* family = socket->IsV6() ? "IPv6" : "IPv4";
    if (!wanted) {
      socket->Close();
      continue;
    }
    if (socket->IsOpen() && socket->Port() == config.port) continue;
    if (socket->Open(config.port)) continue;
    const int error = socket->LastError();
    // EAFNOSUPPORT is logged and skipped rather than treated as fatal.
    if (error == EAFNOSUPPORT) {
      // A kernel without IPv6 (or IPv4): announce on the other family.
      Log(std::string("no ") + family + " on this machine: announcing without it");
      continue;
    }
    Log(std::string("cannot send from ") + family + " port " + std::to_string(config.port) + ": " + Reason(error) +
        (error == platform::kErrAddressInUse ? " (set another port in [announce])" : ""));
    return false;
  }
  return true;
}

// A dry run loads and composes, so the plan is logged, without opening sockets or the monitor.
// `status` is set only on failure.
bool AnnounceService::Start(int& status, bool dryRun) {
  bool configError = false;
  if (!LoadConfig(config_, id_, configError)) {
    status = configError ? kExitConfig : kExitFailure;
    return false;
  }
  if (dryRun) {
    Refresh();
    return true;
  }
  if (!OpenSockets(config_, v4_, v6_)) {
    status = kExitFailure;
    return false;
  }
  // Without the monitor, its descriptor stays negative and SendRound relists the interfaces every
  // round.
  if (!monitor_.Open()) {
    Log(std::string("cannot follow the interfaces (rtnetlink): ") + Reason(errno) +
        "; they are read once per round instead");
  }
  Refresh();
  return true;
}

// The new settings are held in locals and replace config_ and id_ only once their sockets are
// open.
void AnnounceService::Reload() {
  AnnounceConfig config;
  std::u16string id;
  bool configError = false;
  if (!LoadConfig(config, id, configError)) {
    Log("reload failed: the previous configuration stays");
    return;
  }
  // Closing both sockets makes OpenSockets open each one afresh on the new port.
  if (config.port != config_.port) {
    v4_.Close();
    v6_.Close();
  }
  if (!OpenSockets(config, v4_, v6_)) {
    // Both sockets are closed and reopened with config_, which puts the previous settings back.
    v4_.Close();
    v6_.Close();
    OpenSockets(config_, v4_, v6_);
    Log("reload failed: the previous configuration stays");
    return;
  }
  if (config.port != config_.port)
    Log("source port now " + std::to_string(config.port) + ": finders list the device anew");
  config_ = std::move(config);
  id_ = std::move(id);
  // Clearing the text makes Compose log the plan again even when it is unchanged.
  lastPlanText_.clear();
  Log("configuration reloaded");
  Refresh();
}

void AnnounceService::Refresh() {
  platform::NetInterfaceList list;
  if (sources_.listInterfaces(list)) {
    listFailed_ = false;
    plan_ = PlanAnnouncement(list, config_.interfaces);
  } else {
    // The previous plan stays (the interfaces are most likely still there); no
    // notification may come to tell when listing works again, so each round tries.
    const int error = errno;
    if (!listFailed_) Log("cannot list the interfaces: " + Reason(error) + "; trying again each round");
    listFailed_ = true;
  }
  Compose();
}

void AnnounceService::Compose() {
  size_t dropped = 0;
  // `dropped` counts the addresses left out from the end of plan_.addresses. With 10 addresses and
  // 3 dropped, the loop below lists the first 7.
  datagram_ = ComposeAnnouncement(id_, plan_.addresses, config_.lines, &dropped);

  std::vector<std::string> names, addresses;
  for (const auto& t : plan_.targets) names.push_back(t.name);
  // The addresses sent; those left out are counted below, not listed (there may be
  // thousands).
  for (size_t i = 0; i + dropped < plan_.addresses.size(); ++i)
    addresses.push_back(platform::Utf16ToUtf8(plan_.addresses[i]));
  const std::string text = names.empty() ? "no interface to announce on yet"
                                         : std::string("announcing \"").append(platform::Utf16ToUtf8(id_)) + "\" on " +
                                               Join(names, ", ") + " from port " + std::to_string(config_.port) +
                                               (addresses.empty() ? "" : ": " + Join(addresses, ", "));
  // The plan is logged only when its text changes.
  if (text != lastPlanText_) {
    Log(text);
    lastPlanText_ = text;
  }
  // A new nonzero count is logged, and a return to 0 passes silently.
  if (dropped != lastDropped_ && dropped != 0)
    Log(std::to_string(dropped) + " address(es) left out: the announcement would not fit what finders carry");
  lastDropped_ = dropped;
}

void AnnounceService::SendRound() {
  bool changed = false;
  if (config_.id.empty()) {
    const std::string hostName = sources_.hostName();
    // The id is rebuilt only when the host name differs from the last one seen.
    if (hostName != hostName_) {
      std::u16string id = IdOfHostName(hostName, config_);
      changed = id != id_;
      id_ = std::move(id);
    }
  }
  // Relisting every round covers a missing monitor and a failed listing. Otherwise a changed id
  // only needs a new datagram.
  if (monitor_.Fd() < 0 || listFailed_) {
    Refresh();
  } else if (changed) {
    Compose();
  }
  // An empty datagram means nothing is sent this round.
  if (datagram_.empty()) return;
  for (const AnnounceTarget& target : plan_.targets) {
    for (CAnnounceSocket* socket : {&v4_, &v6_}) {
      if (!socket->IsOpen() || !(socket->IsV6() ? target.hasV6 : target.hasV4)) continue;
      // The interface index is shifted left one bit and the family fills that bit: index 3 gives 6
      // for IPv4 and 7 for IPv6.
      const uint64_t key = static_cast<uint64_t>(target.index) << 1 | (socket->IsV6() ? 1u : 0u);
      auto known = std::find_if(failing_.begin(), failing_.end(), [&](const auto& f) { return f.first == key; });
      if (socket->Send(datagram_.data(), datagram_.size(), target.index)) {
        if (known != failing_.end()) failing_.erase(known);
        continue;
      }
      const int error = socket->LastError();
      // A failure is logged when it first appears or when its error changes. A success removes the
      // entry, so a later failure is logged again.
      if (known == failing_.end() || known->second != error) {
        Log(std::string("cannot send on ") + target.name + " (" + (socket->IsV6() ? "IPv6" : "IPv4") +
            "): " + Reason(error));
        if (known == failing_.end()) {
          failing_.emplace_back(key, error);
        } else {
          known->second = error;
        }
      }
    }
  }
}

int AnnounceService::Run() {
  // `due` starts at now, so the first round goes out at once. It then advances from the previous
  // due time, so time spent sending does not make the rhythm drift.
  Clock::time_point due = Clock::now();
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= due) {
      SendRound();
      const auto interval = std::chrono::milliseconds(config_.intervalMs);
      due += interval;
      // Behind by a whole round (a suspended machine): start the rhythm anew.
      if (due <= now) due = now + interval;
    }
    // The value can be negative when the loop runs late, which gives a wait of 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    platform::PollEntry entries[2];
    entries[0].fd = signals_.Fd();
    entries[1].fd = monitor_.Fd();
    // Rounded up, so that the wait never ends just before the due time and spins.
    const int found = platform::PollRead(entries, 2, static_cast<uint32_t>(wait < 0 ? 0 : wait + 1));
    // On a timeout or a poll failure the loop goes back to check whether a round is due.
    if (found <= 0) continue;
    if (entries[0].Readable()) {
      // Take returns 0 once no signal is pending, so every pending signal is handled. SIGTERM and
      // SIGINT end the service with status 0.
      while (const int signal = signals_.Take()) {
        if (signal == platform::kSigTerm || signal == platform::kSigInt) return 0;
        if (signal == platform::kSigHup) {
          Reload();
          due = Clock::now();  // the new configuration goes out at once
        }
      }
    }
    // Interfaces are replanned only when Drain returns true.
    if (entries[1].Readable() && monitor_.Drain()) Refresh();
  }
}

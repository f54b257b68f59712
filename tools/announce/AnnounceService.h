#pragma once
// AnnounceService: the announcing side of the protocol as a long-running program. Every
// interval it sends one datagram per family to the announcement groups on each
// interface it announces on, from one fixed source port; it follows the machine's
// interfaces and addresses through the kernel's notifications, reloads its
// configuration on SIGHUP and ends on SIGTERM or SIGINT.
//
// One thread. It sleeps in one wait (PollRead) on the signal and notification
// descriptors, with a time-out that ends at the next round: idle, it wakes once per
// interval.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/CAnnounceSocket.h"
#include "platform/NetInterfaces.h"
#include "platform/SignalWait.h"
#include "tools/announce/AnnounceConfig.h"
#include "tools/announce/Announcement.h"

// Where the service learns the machine's name and interfaces; tests give their own.
struct AnnounceSources {
  std::function<std::string()> hostName = platform::HostName;
  std::function<bool(platform::NetInterfaceList&)> listInterfaces = platform::ListNetInterfaces;
};

class AnnounceService {
 public:
  // Exit statuses, as systemd reads them.
  static constexpr int kExitFailure = 1;
  static constexpr int kExitConfig = 78;  // sysexits' EX_CONFIG

  // `signals` must block SIGHUP, SIGTERM and SIGINT (made before any thread starts).
  AnnounceService(std::string configPath, platform::SignalWait& signals, AnnounceSources sources = {});

  // Reads the configuration and (unless `dryRun`, which only works out what would be
  // sent) opens the sockets; false with the exit status in `status` and the reason
  // written to stderr.
  bool Start(int& status, bool dryRun = false);
  // Runs until SIGTERM or SIGINT; returns the exit status.
  int Run();
  // One round, as Run makes one every interval: the host name read anew (when it is
  // the id), the interfaces too when they cannot be followed or the last listing failed,
  // then the datagram sent (when the sockets are open).
  void SendRound();

  // The datagram the next round sends (for --check).
  const std::string& Datagram() const { return datagram_; }
  const AnnouncePlan& Plan() const { return plan_; }

 private:
  using Clock = std::chrono::steady_clock;

  // Reads and checks the configuration into `out`, with the id resolved.
  bool LoadConfig(AnnounceConfig& out, std::u16string& id, bool& configError);
  // The id from the host name now: cleaned, the change logged once; the one announced
  // before (or "localhost", as the system names a machine without a name) when nothing
  // usable is left.
  std::u16string IdOfHostName(const std::string& hostName, const AnnounceConfig& config);
  // Whether `id` and the free lines leave room for one address.
  static bool LeavesRoom(std::u16string_view id, const AnnounceConfig& config);
  // Opens the sockets of `config` into v4/v6; false when a wanted one cannot be had.
  bool OpenSockets(const AnnounceConfig& config, CAnnounceSocket& v4, CAnnounceSocket& v6);
  void Reload();
  // Lists the interfaces anew and rebuilds the datagram.
  void Refresh();
  // Rebuilds the datagram and logs what changed.
  void Compose();
  // Written to stderr (the journal) with control characters escaped.
  void Log(const std::string& line);

  std::string configPath_;
  platform::SignalWait& signals_;
  AnnounceSources sources_;
  platform::RouteMonitor monitor_;
  AnnounceConfig config_;
  std::u16string id_;
  CAnnounceSocket v4_{false};
  CAnnounceSocket v6_{true};
  AnnouncePlan plan_;
  std::string datagram_;
  std::string lastPlanText_;
  // The host name as last read (the id follows it while none is configured), and
  // whether the last listing of the interfaces failed (then each round lists again).
  std::string hostName_;
  bool hostNameRead_ = false;
  bool listFailed_ = false;
  size_t lastDropped_ = 0;
  // Per target and family, whether the last send failed (so a failure is told once).
  std::vector<std::pair<uint64_t, int>> failing_;
};

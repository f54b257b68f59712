// A hostile peer on the LAN against the tool. SENDERS invented IPv4 senders (a socket,
// so a source port, each) announce RATE datagrams a second together for SECONDS; each
// datagram is as long as the receive path takes (2,040 bytes) and carries one key of a
// rotating set of 130 named like addresses ("ipv4[hN]", which the details write twice),
// so every device soon holds all the keys and bytes a device may, and every sender comes
// round well before its device would leave. Beside the attack two IPv6 devices of this
// program:
//   ordinary  "ordinary-1" with a counter key "seq", once a second, listed before the
//             attack starts;
//   silent    "silent-1" whose "RecvTime" line refers to the ordinary device's
//             ("RecvTime=[Sec]<its section>,RecvTime"): three datagrams once the
//             ordinary device is listed, then silence, before the attack starts (so the
//             live device it refers to is surely listed): a device leaves 2 s after its
//             last datagram, at the next sweep; "-1" when it has not 8 s after.
// With "shrink" the attack walks memory instead of filling it: each datagram of a sender
// grows its next key to the datagram's length (a value of some 1,900 characters) and
// shrinks its last eight keys to one character, so a device whose values kept the
// memory they once needed would hold a block a key while its text stays small.
//
// Run inside scripts/private-net. Prints one JSON object. Two modes:
//
//   e2e_hostile window SENDERS RATE SECONDS [select] [shrink]
//     The window (real receivers and handlers) in this process, with the ordinary
//     device selected in the IPv6 list; with "select" also, 3 s into the attack, the
//     first hostile device in the IPv4 list (the window's most costly case; without it
//     the window keeps up longer, so the devices take more memory). Measures the
//     window's VmHWM above its VmRSS at the start, whether the ordinary device stayed
//     listed and its details current (the pane shows the counter sent at least 1.5 s
//     before), and when the silent device left.
//   e2e_hostile peer SENDERS RATE SECONDS [shrink] [PID OUTPUT]
//     Only the attack, for a tool in another process (the Escape figure). With PID and
//     OUTPUT, that process is `nasfinder-cli watch` writing to OUTPUT: its VmHWM above
//     its VmRSS at the start, its CPU time a second, whether the ordinary device stayed
//     (no "-" line) and when the "-" line of the silent device came.
//
// The window's memory is capped for the machine's sake: past E2E_HOSTILE_RSS_CAP_MB
// (default 3072) the attack stops and "hostile_capped" is 1.

#include <QListView>
#include <QPlainTextEdit>
#include <QTimer>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/CNasInfo.h"
#include "bench/e2e/CountingDlg.h"
#include "bench/e2e/E2eCommon.h"
#include "bench/e2e/WindowHarness.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "tests/FloodTraffic.h"

namespace {

constexpr size_t kDatagramBytes = 2040;  // within the receive buffer of 2,048 bytes
constexpr int kKeysPerSender = 130;      // more than a device may hold
constexpr int64_t kDetailsDueNs = 1500 * 1000000LL;
constexpr int64_t kSilentDeadlineNs = 8 * 1000000000LL;  // 4 times the offline threshold

double MsSince(int64_t startNs) { return static_cast<double>(platform::MonotonicNs() - startNs) / 1e6; }

std::string HostileDatagram(int sender, int key) {
  std::string text = "hostile-" + std::to_string(sender) + "\nipv4[h" + std::to_string(key) + "]=";
  text.resize(kDatagramBytes, static_cast<char>('a' + (sender + key) % 26));
  return text;
}

// The shrink walk's datagram `step` of a sender: the keys of its last kShrinkBehind steps
// shrunk to one character, then key `step` grown to the datagram's length. A key
// stays grown only when all the datagrams that shrink it are lost, so a receiver that
// falls behind and drops datagrams still meets the walk.
constexpr int kShrinkBehind = 8;
std::string ShrinkDatagram(int sender, uint64_t step) {
  const auto key = static_cast<int>(step % kKeysPerSender);
  std::string text = "hostile-" + std::to_string(sender);
  for (int behind = kShrinkBehind; behind >= 1; --behind)
    if (step >= static_cast<uint64_t>(behind))
      text += "\nw" + std::to_string((key + kKeysPerSender - behind) % kKeysPerSender) + "=s";
  text += "\nw" + std::to_string(key) + "=";
  text.resize(kDatagramBytes, static_cast<char>('a' + (sender + key) % 26));
  return text;
}

// The invented senders, paced on a thread of their own.
class Attack {
 public:
  Attack(int senders, int rate, double seconds, bool shrink) : rate_(rate), seconds_(seconds), shrink_(shrink) {
    for (int k = 0; k < senders; ++k) senders_.push_back(std::make_unique<flood::Sender>(false));
  }
  ~Attack() { Join(); }
  void Start() {
    startNs_ = platform::MonotonicNs();
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() { stop_ = true; }
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_; }
  int SocketsOk() const {
    int ok = 0;
    for (const auto& s : senders_) ok += s->Ok() ? 1 : 0;
    return ok;
  }
  uint64_t Sent() const { return sent_; }
  uint64_t Failed() const { return failed_; }
  double AchievedRate() const { return wallNs_ > 0 ? static_cast<double>(sent_) / (wallNs_ / 1e9) : 0; }
  // The attack's own figures, the same in every mode.
  void Report(e2e::Json& json, int senders, int rate, double seconds) const {
    json["hostile_shrink"] = e2e::Flag(shrink_);
    json["hostile_senders"] = senders;
    json["hostile_rate"] = rate;
    json["hostile_seconds"] = e2e::Figure(seconds);
    json["hostile_sockets_ok"] = SocketsOk();
    json["hostile_sent"] = Sent();
    json["hostile_send_failed"] = Failed();
    json["hostile_achieved_rate"] = e2e::Figure(AchievedRate());
  }

 private:
  void Run() {
    const auto length = static_cast<int64_t>(seconds_ * 1e9);
    const auto count = static_cast<uint64_t>(senders_.size());
    uint64_t sent = 0;
    for (;;) {
      const int64_t elapsed = platform::MonotonicNs() - startNs_;
      if (elapsed >= length || stop_) break;
      const auto due = static_cast<uint64_t>(static_cast<double>(rate_) * static_cast<double>(elapsed) / 1e9);
      if (sent >= due) {
        platform::Sleep(1);
        continue;
      }
      for (; sent < due; ++sent) {
        const auto k = static_cast<int>(sent % count);
        const auto key = static_cast<int>(sent / count % kKeysPerSender);
        const std::string datagram = shrink_ ? ShrinkDatagram(k, sent / count) : HostileDatagram(k, key);
        if (!senders_[static_cast<size_t>(k)]->Send(datagram)) failed_.fetch_add(1);
        sent_.store(sent + 1);
      }
    }
    wallNs_ = static_cast<double>(platform::MonotonicNs() - startNs_);
    done_ = true;
  }

  std::vector<std::unique_ptr<flood::Sender>> senders_;
  int rate_;
  double seconds_;
  bool shrink_;
  int64_t startNs_ = 0;
  std::atomic<double> wallNs_{0};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The ordinary device (once a second, a counter) and, once told its reference, the
// silent one: IPv6, a socket each.
class Neighbours {
 public:
  Neighbours() : ordinary_(true), silent_(true) {}
  ~Neighbours() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    thread_ = std::thread([this] {
      int64_t next = platform::MonotonicNs();
      while (!stop_) {
        if (platform::MonotonicNs() >= next) {
          const uint64_t seq = seq_ + 1;
          ordinary_.Send("ordinary-1\nfd00::1\nseq=" + std::to_string(seq));
          seqSentNs_[seq % 64] = platform::MonotonicNs();
          seq_ = seq;
          next += 1000000000LL;
        }
        if (silentDue_ > 0 && platform::MonotonicNs() >= silentNextNs_) {
          silent_.Send("silent-1\nfd00::2\nRecvTime=[Sec]" + silentRef_ + ",RecvTime");
          silentLastNs_ = platform::MonotonicNs();
          silentNextNs_ = silentLastNs_ + 400000000LL;
          --silentDue_;
        }
        platform::Sleep(5);
      }
    });
  }
  // Called before the silent device's datagrams are due; `ordinarySection` is the
  // section name the tool gave the ordinary device.
  void StartSilent(const std::string& ordinarySection) {
    silentRef_ = ordinarySection;
    silentNextNs_ = platform::MonotonicNs();
    silentDue_ = 3;
  }
  bool SilentDone() const { return silentDue_ == 0 && silentLastNs_ > 0; }
  int64_t SilentLastNs() const { return silentLastNs_; }
  uint64_t Seq() const { return seq_; }
  // The highest counter sent at least `ageNs` ago (0 for none).
  uint64_t SeqSentBefore(int64_t ageNs) const {
    const int64_t now = platform::MonotonicNs();
    for (uint64_t s = seq_; s > 0 && s + 60 > seq_; --s)
      if (now - seqSentNs_[s % 64] >= ageNs) return s;
    return 0;
  }

 private:
  flood::Sender ordinary_, silent_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> seq_{0};
  std::atomic<int64_t> seqSentNs_[64] = {};
  std::string silentRef_;  // written before silentDue_ is set
  std::atomic<int64_t> silentNextNs_{0};
  std::atomic<int> silentDue_{0};
  std::atomic<int64_t> silentLastNs_{0};
};

int64_t CapKb() {
  const char* cap = std::getenv("E2E_HOSTILE_RSS_CAP_MB");
  return (cap != nullptr && *cap != 0 ? std::atoll(cap) : 3072) * 1024;
}

// The row of the list item with exactly `label`, or -1.
int RowOf(const QListView* list, const char* label) {
  const QAbstractItemModel* rows = list->model();
  const QModelIndexList found =
      rows->match(rows->index(0, 0), Qt::DisplayRole, QString::fromUtf8(label), 1, Qt::MatchExactly);
  return found.isEmpty() ? -1 : found.first().row();
}

// Selects `row` as a user's click does, unless it is selected already.
void SelectRow(QListView* list, int row) {
  if (list->currentIndex().row() != row) list->setCurrentIndex(list->model()->index(row, 0));
}

// The counter the details text shows ("seq=N"), 0 when none.
uint64_t SeqShown(const QString& details) {
  const qsizetype at = details.indexOf(QStringLiteral("seq="));
  if (at < 0) return 0;
  qsizetype end = at + 4;
  while (end < details.size() && details[end].isDigit()) ++end;
  return details.mid(at + 4, end - at - 4).toULongLong();
}

int RunWindow(char* program, int senders, int rate, double seconds, bool selectHostile, bool shrink) {
  e2e::WindowHarness harness(program);
  e2e::CountingDlg* dlg = &harness.Open<e2e::CountingDlg>();
  e2e::Json json;
  {
    Neighbours neighbours;
    Attack attack(senders, rate, seconds, shrink);
    neighbours.Start();

    enum { Settle, Silent, Attacking, Draining } phase = Settle;
    const int64_t settleStart = platform::MonotonicNs();
    int64_t attackStart = 0, attackEnd = 0;
    int64_t startRssKb = 0, startHwmKb = 0, peakRssKb = 0;
    uint64_t refusedAtStart = 0, handledAtStart = 0;
    int64_t dropsAtStart = 0;
    bool ordinaryListed = false, ordinaryThroughout = true, capped = false, hostileSelected = false;
    int ordinaryMissingPolls = 0, hostileListedMax = 0, polls = 0, stalePolls = 0;
    double detailsMaxLagMs = 0;
    int64_t staleSince = 0;
    double silentLeftMs = -1;  // after its last datagram
    bool silentListed = false;
    std::string ordinarySection;
    QListView* v4 = dlg->List(CVarnelDlg::V4);
    QListView* v6 = dlg->List(CVarnelDlg::V6);
    const int64_t capKb = CapKb();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      const int64_t rss = e2e::StatusKb("VmRSS");
      peakRssKb = std::max(peakRssKb, rss);
      const int ordinaryRow = RowOf(v6, "ordinary-1");
      switch (phase) {
        case Settle:
          if (ordinaryRow < 0) {
            if (MsSince(settleStart) > 10000) dlg->accept();  // the neighbour never came
            return;
          }
          SelectRow(v6, ordinaryRow);
          if (MsSince(settleStart) < 2500 || SeqShown(dlg->Info(CVarnelDlg::V6)->toPlainText()) == 0) return;
          ordinaryListed = true;
          if (IniSectionInfo* section = dlg->Model(CVarnelDlg::V6).GetDeviceSection(ordinaryRow))
            ordinarySection = platform::Utf16ToUtf8(section->name);
          neighbours.StartSilent(ordinarySection);
          phase = Silent;
          return;
        case Silent: {
          // Before the attack, so that the live device it refers to is surely listed.
          const bool silentNow = RowOf(v6, "silent-1") >= 0;
          silentListed = silentListed || silentNow;
          if (neighbours.SilentDone() && silentListed && !silentNow) {
            silentLeftMs = MsSince(neighbours.SilentLastNs());
          } else if (!neighbours.SilentDone() || MsSince(neighbours.SilentLastNs()) < kSilentDeadlineNs / 1e6) {
            return;
          }
          startRssKb = rss;
          startHwmKb = e2e::StatusKb("VmHWM");
          refusedAtStart = platform::RefusedPostCount();
          handledAtStart = dlg->handled;
          dropsAtStart = e2e::UdpCounter("RcvbufErrors");
          attack.Start();
          attackStart = platform::MonotonicNs();
          phase = Attacking;
          return;
        }
        case Attacking:
        case Draining: {
          ++polls;
          if (ordinaryRow < 0) {
            ordinaryThroughout = false;
            ++ordinaryMissingPolls;
          } else {
            // The details pane follows the selected device; a relabel may drop the
            // selection, so select it again.
            SelectRow(v6, ordinaryRow);
            const uint64_t due = neighbours.SeqSentBefore(kDetailsDueNs);
            if (SeqShown(dlg->Info(CVarnelDlg::V6)->toPlainText()) < due) {
              ++stalePolls;
              if (staleSince == 0) staleSince = platform::MonotonicNs();
              detailsMaxLagMs = std::max(detailsMaxLagMs, 1500 + MsSince(staleSince));
            } else {
              staleSince = 0;
            }
          }
          int hostile = 0;
          for (int i = 0; i < v4->model()->rowCount(); ++i)
            if (v4->model()->index(i, 0).data().toString().startsWith(QStringLiteral("hostile-"))) {
              ++hostile;
              // The worst case for the window: a full hostile device selected.
              if (selectHostile && !hostileSelected && MsSince(attackStart) > 3000) {
                SelectRow(v4, i);
                hostileSelected = true;
              }
            }
          hostileListedMax = std::max(hostileListedMax, hostile);
          if (rss > capKb && !capped) {
            capped = true;
            attack.Stop();
          }
          if (phase == Attacking && attack.Done()) {
            phase = Draining;
            attackEnd = platform::MonotonicNs();
          }
          // A few seconds more: a backlog of the attack could still push the ordinary
          // device out.
          if (phase == Draining && MsSince(attackEnd) > 3000) {
            poll.stop();
            dlg->accept();
          }
          return;
        }
      }
    });
    poll.start(50);
    dlg->exec();
    attack.Join();

    const int64_t hwmKb = e2e::StatusKb("VmHWM");
    attack.Report(json, senders, rate, seconds);
    json["hostile_datagram_bytes"] = kDatagramBytes;
    json["hostile_capped"] = e2e::Flag(capped);
    json["hostile_device_selected"] = e2e::Flag(hostileSelected);
    json["hostile_devices_listed_max"] = hostileListedMax;
    json["window_start_rss_kb"] = startRssKb;
    json["window_start_hwm_kb"] = startHwmKb;
    json["window_peak_rss_kb"] = peakRssKb;
    json["window_hwm_kb"] = hwmKb;
    json["window_hwm_above_start_mb"] =
        e2e::Figure(startRssKb > 0 ? static_cast<double>(hwmKb - startRssKb) / 1024.0 : -1);
    json["window_refused_posts"] = platform::RefusedPostCount() - refusedAtStart;
    json["window_handled_records"] = dlg->handled - handledAtStart;
    json["kernel_drops_rcvbuf"] = e2e::UdpCounter("RcvbufErrors") - dropsAtStart;
    json["ordinary_listed_before"] = e2e::Flag(ordinaryListed);
    json["ordinary_listed_throughout"] = e2e::Flag(ordinaryListed && ordinaryThroughout);
    json["ordinary_missing_polls"] = ordinaryMissingPolls;
    json["ordinary_details_stale_polls"] = stalePolls;
    json["ordinary_details_max_lag_ms"] = e2e::Figure(stalePolls > 0 ? detailsMaxLagMs : 0);
    json["ordinary_details_current"] = e2e::Flag(ordinaryListed && stalePolls == 0);
    json["ordinary_seq_sent"] = neighbours.Seq();
    json["polls"] = polls;
    json["silent_listed"] = e2e::Flag(silentListed);
    json["silent_left_after_ms"] = e2e::Figure(silentLeftMs);
  }
  harness.Close();
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

// utime + stime of a process, in ms; -1 when it cannot be read.
double CpuMs(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The output lines of watch so far.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
bool HasLine(const std::vector<std::string>& lines, char sign, const std::string& id) {
  for (const std::string& line : lines)
    if (line.size() > id.size() + 2 && line[0] == sign &&
        line.compare(line.size() - id.size() - 1, std::string::npos, " " + id) == 0)
      return true;
  return false;
}

int RunPeer(int senders, int rate, double seconds, bool shrink, long watchPid, const std::string& watchOut) {
  Neighbours neighbours;
  Attack attack(senders, rate, seconds, shrink);
  neighbours.Start();
  const bool watching = watchPid > 0;
  const std::string status = "/proc/" + std::to_string(watchPid) + "/status";
  // The ordinary device listed (a "+" line) before the attack starts.
  const int64_t settleStart = platform::MonotonicNs();
  bool ordinaryListed = !watching;
  while (watching && !ordinaryListed && MsSince(settleStart) < 10000) {
    platform::Sleep(50);
    ordinaryListed = HasLine(Lines(watchOut), '+', "ordinary-1");
  }
  bool silentListed = false, ordinaryLeft = false;
  double silentLeftMs = -1;
  if (watching && ordinaryListed) {
    // watch prints the device's key, the name of its section.
    std::string section;
    for (const std::string& line : Lines(watchOut))
      if (line.size() > 2 && line[0] == '+' && line.find(" ordinary-1") != std::string::npos)
        section = line.substr(2, line.find(" ordinary-1") - 2);
    neighbours.StartSilent(section);
    while (!neighbours.SilentDone() || MsSince(neighbours.SilentLastNs()) < kSilentDeadlineNs / 1e6) {
      platform::Sleep(50);
      const std::vector<std::string> lines = Lines(watchOut);
      silentListed = silentListed || HasLine(lines, '+', "silent-1");
      if (neighbours.SilentDone() && HasLine(lines, '-', "silent-1")) {
        silentLeftMs = MsSince(neighbours.SilentLastNs());
        break;
      }
    }
  }
  platform::Sleep(1500);
  const int64_t startRssKb = watching ? e2e::StatusKb("VmRSS", status.c_str()) : 0;
  const double startCpuMs = watching ? CpuMs(watchPid) : 0;
  attack.Start();
  const int64_t attackStart = platform::MonotonicNs();
  double attackCpuMs = -1, attackWallMs = 0;
  for (;;) {
    platform::Sleep(50);
    if (watching) ordinaryLeft = ordinaryLeft || HasLine(Lines(watchOut), '-', "ordinary-1");
    if (attack.Done() && attackCpuMs < 0) {
      attackWallMs = MsSince(attackStart);
      attackCpuMs = watching ? CpuMs(watchPid) - startCpuMs : 0;
    }
    // A few seconds more: watch may still be behind.
    if (attack.Done() && MsSince(attackStart) > attackWallMs + 3000) break;
  }
  attack.Join();
  e2e::Json json;
  attack.Report(json, senders, rate, seconds);
  if (watching) {
    const int64_t hwmKb = e2e::StatusKb("VmHWM", status.c_str());
    json["watch_start_rss_kb"] = startRssKb;
    json["watch_hwm_kb"] = hwmKb;
    json["watch_hwm_above_start_mb"] =
        e2e::Figure(startRssKb > 0 ? static_cast<double>(hwmKb - startRssKb) / 1024.0 : -1);
    json["watch_cpu_ms_per_s"] = e2e::Figure(attackWallMs > 0 ? attackCpuMs / (attackWallMs / 1000.0) : -1);
    json["watch_ordinary_listed_before"] = e2e::Flag(ordinaryListed);
    json["watch_ordinary_listed_throughout"] = e2e::Flag(ordinaryListed && !ordinaryLeft);
    json["watch_silent_listed"] = e2e::Flag(silentListed);
    json["watch_silent_left_after_ms"] = e2e::Figure(silentLeftMs);
  }
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The words after SECONDS: "select" (window only) and "shrink" in any order, then for
  // a peer the watch's PID and OUTPUT.
  bool select = false, shrink = false;
  std::vector<std::string> rest;
  for (int i = 5; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "select" && mode == "window")
      select = true;
    else if (word == "shrink")
      shrink = true;
    else
      rest.push_back(word);
  }
  if ((mode != "window" && mode != "peer") || argc < 5 || !(rest.empty() || (mode == "peer" && rest.size() == 2))) {
    std::fprintf(stderr,
                 "usage: e2e_hostile window SENDERS RATE SECONDS [select] [shrink]\n"
                 "       e2e_hostile peer SENDERS RATE SECONDS [shrink] [WATCH_PID WATCH_OUTPUT]\n");
    return 2;
  }
  const int senders = std::atoi(argv[2]);
  const int rate = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (senders < 1 || rate <= 0 || seconds <= 0) return 2;
  if (mode == "window") return RunWindow(argv[0], senders, rate, seconds, select, shrink);
  return RunPeer(senders, rate, seconds, shrink, rest.empty() ? 0 : std::atol(rest[0].c_str()),
                 rest.empty() ? "" : rest[1]);
}

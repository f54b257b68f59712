// Idle cost of a running process: CPU time per second of wall time and wake-ups per
// second (voluntary + involuntary context switches), per thread, over a window of
// time. Threads the tool starts itself carry no name of their own: they are told apart
// by creation order (thread ids ascend) and their wake-up rate.
// Prints one JSON object. Usage: e2e_idle PID SECONDS

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/e2e/E2eCommon.h"

namespace {

struct ThreadSample {
  std::string name;
  int64_t cpuNs = 0;
  int64_t switches = 0;
};

std::map<long, ThreadSample> Sample(const std::string& pid) {
  std::map<long, ThreadSample> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    const std::string dir = entry.path().string();
    ThreadSample s;
    std::ifstream comm(dir + "/comm");
    std::getline(comm, s.name);
    std::ifstream schedstat(dir + "/schedstat");
    schedstat >> s.cpuNs;
    const std::string status = dir + "/status";
    s.switches = e2e::StatusKb("voluntary_ctxt_switches", status.c_str()) +
                 e2e::StatusKb("nonvoluntary_ctxt_switches", status.c_str());
    threads[std::stol(entry.path().filename().string())] = s;
  }
  return threads;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_idle PID SECONDS\n");
    return 2;
  }
  const std::string pid = argv[1];
  const double seconds = std::atof(argv[2]);
  const auto before = Sample(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = Sample(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  e2e::Json threads = e2e::Json::array();
  double cpuTotal = 0, wakeTotal = 0;
  int index = 0;
  for (const auto& [tid, s] : after) {
    auto it = before.find(tid);
    if (it == before.end()) continue;
    const double cpuPct = 100.0 * static_cast<double>(s.cpuNs - it->second.cpuNs) / 1e9 / wall;
    const double wakes = static_cast<double>(s.switches - it->second.switches) / wall;
    cpuTotal += cpuPct;
    wakeTotal += wakes;
    e2e::Json t;
    t["index"] = index++;
    t["tid"] = tid;
    t["name"] = std::to_string(tid) == pid ? "main" : s.name;
    t["cpu_pct_of_core"] = e2e::Figure(cpuPct);
    t["wakeups_per_s"] = e2e::Figure(wakes);
    threads.push_back(std::move(t));
  }
  e2e::Json json;
  json["idle_seconds"] = e2e::Figure(wall);
  json["idle_cpu_pct_of_core"] = e2e::Figure(cpuTotal);
  json["idle_wakeups_per_s"] = e2e::Figure(wakeTotal);
  json["idle_threads"] = std::move(threads);
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

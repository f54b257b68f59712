#pragma once
// Runs nasfinder-cli from a test and reads its device lists. The program is found next
// to the test's own build folder (build/tools/nasfinder-cli); `timeout` ends a run that
// overstays its limit, so a hung command fails the test instead of hanging it.

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace clirun {

// `levelsUp`: how many folders above the test program's folder the build folder is.
inline std::string CliPath(int levelsUp) {
  std::error_code error;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (int i = 0; i < levelsUp; ++i) dir = dir.parent_path();
  return (dir / "tools" / "nasfinder-cli").string();
}

struct Result {
  int status = -1;  // as from pclose: 0 is exit status 0
  std::string output;
};

inline Result Run(const std::string& cli, const std::string& args, int limitSeconds) {
  Result run;
  const std::string command = "timeout -k 5 " + std::to_string(limitSeconds) + " '" + cli + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  run.status = pclose(pipe);
  return run;
}

// The labels under "IPv4 devices:" and "IPv6 devices:" in the output of `devices`.
inline void ParseLists(const std::string& output, std::set<std::string> lists[2]) {
  std::istringstream in(output);
  std::string line;
  int family = -1;
  while (std::getline(in, line)) {
    if (line == "IPv4 devices:") {
      family = 0;
    } else if (line == "IPv6 devices:") {
      family = 1;
    } else if (line.empty()) {
      if (family == 1) break;
    } else if (family >= 0) {
      lists[family].insert(line);
    }
  }
}

}  // namespace clirun

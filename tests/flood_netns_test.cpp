// nasfinder-cli under a flood of announcements and malformed datagrams, in a private
// network namespace: two instances at once both list every valid sender of both
// families, and a receiving command that ends while the flood runs exits with 0.
// Runs only inside scripts/private-net (PRIVATE_NET=1); elsewhere it sends nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/FloodTraffic.h"

namespace {

bool InPrivateNet() {
  const char* v = std::getenv("PRIVATE_NET");
  return v != nullptr && std::string(v) == "1";
}

std::string Cli() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "tools" / "nasfinder-cli").string();
}

struct CliRun {
  int status = -1;
  std::string output;
};

// Runs `args` with nasfinder-cli; `timeout` ends it if it overstays its own limit.
CliRun RunCli(const std::string& args, int limitSeconds) {
  CliRun run;
  const std::string command = "timeout -k 5 " + std::to_string(limitSeconds) + " '" + Cli() + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  run.status = pclose(pipe);
  return run;
}

// The labels under "IPv4 devices:" and "IPv6 devices:" in the output of `devices`.
void ParseLists(const std::string& output, std::set<std::string> lists[2]) {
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

class CliFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateNet()) GTEST_SKIP() << "sends multicast: runs only inside scripts/private-net";
    ASSERT_TRUE(std::filesystem::exists(Cli())) << Cli();
  }
};

TEST_F(CliFlood, TwoInstancesUnderMixedFloodBothListEveryValidSender) {
  flood::Flood::Options options;
  options.validPerFamily = 100;
  flood::Flood traffic(options);
  ASSERT_TRUE(traffic.Start());

  // Each instance receives for 12 s: the flood runs for the whole time.
  CliRun runs[2];
  std::thread a([&] { runs[0] = RunCli("devices --seconds 12", 60); });
  std::thread b([&] { runs[1] = RunCli("devices --seconds 12", 60); });
  a.join();
  b.join();
  traffic.Stop();
  EXPECT_EQ(traffic.Failed(), 0u);

  for (const CliRun& run : runs) {
    ASSERT_EQ(run.status, 0) << run.output.substr(0, 4000);
    std::set<std::string> lists[2];
    ParseLists(run.output, lists);
    for (int f = 0; f < 2; ++f) {
      for (int k = 0; k < options.validPerFamily; ++k) {
        EXPECT_TRUE(lists[f].count(flood::ValidId(f == 1, k))) << flood::ValidId(f == 1, k) << " missing";
        EXPECT_FALSE(lists[1 - f].count(flood::ValidId(f == 1, k))) << flood::ValidId(f == 1, k) << " in the other family";
      }
    }
  }
}

TEST_F(CliFlood, ReceivingCommandEndsCleanlyWhileFloodRuns) {
  flood::Flood::Options options;
  options.validPerFamily = 50;
  flood::Flood traffic(options);
  ASSERT_TRUE(traffic.Start());
  const struct {
    const char* args;
  } cases[] = {
      {"listen --seconds 3"},
      {"listen --count 200"},
      {"devices --seconds 2"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args, 30);
    EXPECT_EQ(run.status, 0) << c.args << "\n" << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
  }
  traffic.Stop();
}

}  // namespace

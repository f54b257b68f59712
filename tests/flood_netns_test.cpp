// nasfinder-cli under a flood of announcements and malformed datagrams, in a private
// network namespace: two instances at once both list every valid sender of both
// families, and a receiving command that ends while the flood runs exits with 0.
// Runs only inside scripts/private-net (PRIVATE_NET=1); elsewhere it sends nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/CliRun.h"
#include "tests/FloodTraffic.h"

namespace {

bool InPrivateNet() {
  const char* v = std::getenv("PRIVATE_NET");
  return v != nullptr && std::string(v) == "1";
}

std::string Cli() { return clirun::CliPath(1); }
using CliRun = clirun::Result;
CliRun RunCli(const std::string& args, int limitSeconds) { return clirun::Run(Cli(), args, limitSeconds); }
using clirun::ParseLists;

class CliFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateNet()) GTEST_SKIP() << "sends multicast: runs only inside scripts/private-net";
    ASSERT_TRUE(std::filesystem::exists(Cli())) << Cli();
  }
};

TEST_F(CliFlood, TwoInstancesUnderMixedFloodBothListEveryValidSender) {
  // A rate that a sanitizer build on a busy two-core machine still keeps up with.
  flood::Flood::Options options;
  options.validPerFamily = 60;
  options.roundMs = 300;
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
        EXPECT_FALSE(lists[1 - f].count(flood::ValidId(f == 1, k)))
            << flood::ValidId(f == 1, k) << " in the other family";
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
    EXPECT_EQ(run.status, 0) << c.args << "\n"
                             << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
  }
  traffic.Stop();
}

}  // namespace

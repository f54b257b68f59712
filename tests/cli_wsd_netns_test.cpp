// nasfinder-cli watch and devices with WS-Discovery hosts, as a user runs them, against a
// real announcer (wsdd on mc0, heard through the pair on mc1) and a TCP listener on port
// 445 standing in for Samba, inside the private namespace. Run as
//   ACCEPT_LOCAL=1 scripts/private-net cli_wsd_netns_test

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/CliRun.h"
#include "tests/wsd/WsdPeers.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kUuid = "33333333-2222-3333-4444-555555555555";
const std::string kKey = std::string("ws-discovery:urn:uuid:") + kUuid;

std::string Cli() { return clirun::CliPath(1); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every whole line of JSON Lines output (a file still written may end in part of one); a
// line that does not parse fails the test.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> objects;
  std::istringstream in(text.substr(0, text.rfind('\n') + 1));
  for (std::string line; std::getline(in, line);) {
    Json object = Json::parse(line, nullptr, false);
    EXPECT_FALSE(object.is_discarded()) << line;
    if (!object.is_discarded()) objects.push_back(std::move(object));
  }
  return objects;
}

// The objects with these field values, in order.
std::vector<Json> FindAll(const std::vector<Json>& objects, const Json& fields) {
  std::vector<Json> found;
  for (const Json& object : objects) {
    bool match = true;
    for (const auto& [name, value] : fields.items()) match = match && object.contains(name) && object[name] == value;
    if (match) found.push_back(object);
  }
  return found;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A command of the test's own in the background, ended (and reaped) when it goes out of
// scope.
struct Background {
  pid_t pid = -1;
  explicit Background(const std::string& shellCommand) : pid(wsdpeers::Spawn({"sh", "-c", shellCommand})) {}
  ~Background() { End(); }
  // Its exit status, after SIGTERM unless it ended by itself within `grace`.
  int End(std::chrono::seconds grace = 0s) {
    if (pid <= 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + grace;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    pid = -1;
    return status;
  }
};

// A file of this run's own that does not exist yet.
std::string TempPath(const char* name) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("cli_wsd_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove(path);
  return path.string();
}

// watch lists wsdd's computer in both families, by its address and then by its computer
// name, opened by address, until its Bye; devices without WS-Discovery never lists it,
// and with it shows its mark and its details.
TEST(CliWsdTest, WatchFollowsTheHostFromItsAddressToItsNameAndItsBye) {
  wsdpeers::Smb smb;
  ASSERT_TRUE(smb.v4.ok && smb.v6.ok);
  const std::string out = TempPath("watch.out"), err = TempPath("watch.err");
  Background watch("exec '" + Cli() + "' watch --json --seconds 120 --source ws-discovery >" + out + " 2>" + err);
  wsdpeers::Wsdd wsdd(kUuid, "NASWSD");
  auto named = [&](const char* family) {
    return FindAll(JsonLines(ReadFile(out)), {{"family", family}, {"key", kKey}, {"id", "NASWSD"}});
  };
  ASSERT_TRUE(WaitFor([&] { return !named("ipv4").empty() && !named("ipv6").empty(); }, 60s))
      << ReadFile(out) << ReadFile(err);

  for (const char* family : {"ipv4", "ipv6"}) {
    SCOPED_TRACE(family);
    const std::vector<Json> rows = FindAll(JsonLines(ReadFile(out)), {{"family", family}, {"key", kKey}});
    ASSERT_FALSE(rows.empty());
    const Json& first = rows.front();
    EXPECT_EQ(first["event"], "appeared");
    EXPECT_EQ(first["sources"], Json({"ws-discovery"}));
    EXPECT_EQ(first["services"], Json::parse(R"([{"type":"_smb._tcp","port":445}])"));
    EXPECT_EQ(first["offline"], false);
    ASSERT_EQ(first["addresses"].size(), 1u);
    const std::string address = first["addresses"][0];
    // Listed by its address until the computer name arrives.
    EXPECT_TRUE(first["id"] == "NASWSD" || first["id"] == address) << first;
    const Json last = named(family).back();
    EXPECT_EQ(last["computer"], "NASWSD");
    EXPECT_EQ(last["workgroup"], "TESTGRP");
    EXPECT_FALSE(last.contains("domain"));
    EXPECT_FALSE(last.contains("model"));
    if (std::string(family) == "ipv4") {
      EXPECT_EQ(address, "198.18.0.1");
      EXPECT_EQ(last["open"], "smb://198.18.0.1/");
    } else {
      const size_t zone = address.find('%');
      ASSERT_NE(zone, std::string::npos) << address;
      EXPECT_EQ(address.rfind("fe80::", 0), 0u) << address;
      EXPECT_EQ(last["open"], "smb://[" + address.substr(0, zone) + "%25" + address.substr(zone + 1) + "]/")
          << "a link-local address opens with its zone";
    }
  }

  // While the host is there: devices without WS-Discovery never lists it; with it, the
  // host is listed under its name with the window's mark and its facts.
  const clirun::Result announceOnly = clirun::Run(Cli(), "devices --json --seconds 3 --source announce", 60);
  EXPECT_EQ(announceOnly.status, 0) << announceOnly.output;
  EXPECT_EQ(announceOnly.output.find("ws-discovery"), std::string::npos) << announceOnly.output;
  std::set<std::string> lists[2];
  clirun::Result found;
  for (int attempt = 0; attempt < 4; ++attempt) {
    found = clirun::Run(Cli(), "devices --seconds 4 --source ws-discovery", 60);
    ASSERT_EQ(found.status, 0) << found.output;
    lists[0].clear();
    lists[1].clear();
    clirun::ParseLists(found.output, lists);
    if (lists[0].contains("NASWSD · WSD") && lists[1].contains("NASWSD · WSD")) break;
  }
  EXPECT_TRUE(lists[0].contains("NASWSD · WSD")) << found.output;
  EXPECT_TRUE(lists[1].contains("NASWSD · WSD")) << found.output;
  EXPECT_NE(found.output.find("[ws-discovery]"), std::string::npos) << found.output;
  EXPECT_NE(found.output.find("workgroup=TESTGRP"), std::string::npos) << found.output;

  // wsdd's Bye (on IPv4 only) takes the host out of both lists at once.
  wsdd.Term();
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<Json> events = JsonLines(ReadFile(out));
        return !FindAll(events, {{"event", "left"}, {"family", "ipv4"}, {"key", kKey}}).empty() &&
               !FindAll(events, {{"event", "left"}, {"family", "ipv6"}, {"key", kKey}}).empty();
      },
      20s))
      << ReadFile(out);
  EXPECT_EQ(::waitpid(watch.pid, nullptr, WNOHANG), 0) << "watch runs on until its time is up";
  watch.End();
  EXPECT_EQ(ReadFile(err), "") << "WS-Discovery works here: nothing to say";
  std::filesystem::remove(out);
  std::filesystem::remove(err);
}

}  // namespace

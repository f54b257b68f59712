// nasfinder-cli watch and devices with DNS-SD hosts, as a user runs them, against a real
// avahi-daemon on a private system bus and a scripted remote host (tests/dnssd/), inside
// the private namespace. Run as
//   ACCEPT_LOCAL=1 scripts/private-net unshare -m cli_dnssd_netns_test
// Tests run in order: the first starts without the daemon and starts it midway.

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
#include "tests/dnssd/DaemonEnvironment.h"
#include "tests/dnssd/PrivateAvahi.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using privateavahi::DaemonEnvironment;
using privateavahi::PublishArgs;
using privateavahi::RemoteAddresses;

std::string Cli() { return clirun::CliPath(1); }

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every whole line of JSON Lines output (a file still written may end in part of one); a
// line that does not parse fails the test.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> objects;
  for (const std::string& line : Lines(text.substr(0, text.rfind('\n') + 1))) {
    Json object = Json::parse(line, nullptr, false);
    EXPECT_FALSE(object.is_discarded()) << line;
    if (!object.is_discarded()) objects.push_back(std::move(object));
  }
  return objects;
}

// The first object with these field values, or null.
Json Find(const std::vector<Json>& objects, const Json& fields) {
  for (const Json& object : objects) {
    bool match = true;
    for (const auto& [name, value] : fields.items()) match = match && object.contains(name) && object[name] == value;
    if (match) return object;
  }
  return nullptr;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A process of the test's own, ended (and reaped) when it goes out of scope.
struct Background {
  pid_t pid = -1;
  explicit Background(const std::string& shellCommand) : pid(privateavahi::Spawn({"sh", "-c", shellCommand})) {}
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

// Publishes the host again every half second (the first answers may come before the
// daemon listens, and a later run must find it in the daemon's cache).
std::string PublishLoop(const std::string& args) {
  return "while :; do /usr/bin/python3 " + privateavahi::DataDir() + "/mdns_peer.py --iface mc1 " + args +
         " >/dev/null; sleep 0.5; done";
}

std::string AnnounceLoop(const std::string& args) {
  return "while :; do " + Quote(Cli()) + " announce " + args + " >/dev/null; sleep 0.3; done";
}

// A file of this run's own that does not exist yet: a file left by an earlier run would
// be read before the command's shell has truncated it.
std::string TempPath(const char* name) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("cli_dnssd_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove(path);
  return path.string();
}

// Without the daemon watch starts, says so once on stderr and lists the announcements;
// when the daemon comes it says so once more and lists the host in both families, opened
// by address (the IPv6 link-local one with its zone), until the host's goodbye.
TEST(CliDnsSdTest, WatchSaysOnceWithoutTheDaemonAndPicksItUpWhenItComes) {
  const std::string out = TempPath("watch.out"), err = TempPath("watch.err");
  const auto started = std::chrono::steady_clock::now();
  Background watch("exec " + Quote(Cli()) + " watch --json --seconds 300 >" + out + " 2>" + err);
  {
    Background announcer(AnnounceLoop("--port 40400 NAS-W 192.168.1.9"));
    ASSERT_TRUE(WaitFor(
        [&] {
          return !Find(JsonLines(ReadFile(out)), {{"event", "appeared"}, {"id", "NAS-W"}}).is_null();
        },
        30s))
        << "announcements are listed without the daemon";
  }
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(err), "watch: DNS-SD unavailable: ") == 1; }, 30s)) << ReadFile(err);
  // devices prints its lists as it does without DNS-SD, then the note.
  const clirun::Result devices = clirun::Run(Cli(), "devices --seconds 2", 60);
  EXPECT_EQ(devices.status, 0);
  const std::vector<std::string> printed = Lines(devices.output);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.front(), "IPv4 devices:");
  EXPECT_EQ(printed.back().rfind("devices: DNS-SD unavailable: ", 0), 0u) << devices.output;
  EXPECT_EQ(Count(devices.output, "DNS-SD unavailable"), 1u) << devices.output;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Lines(ReadFile(err)).size(), 1u) << "said once: " << ReadFile(err);
  const Json announced = Find(JsonLines(ReadFile(out)), {{"event", "appeared"}, {"id", "NAS-W"}});
  ASSERT_FALSE(announced.is_null()) << ReadFile(out);
  EXPECT_EQ(announced["sources"], Json({"announce"}));
  const std::string open = announced["open"];
  EXPECT_TRUE(open.rfind("smb://", 0) == 0 && open.ends_with("/data")) << open;

  DaemonEnvironment::StartAvahi();
  RemoteAddresses at("198.18.0.7", "fe80::7");
  const std::string args = PublishArgs("clinas", "CLINAS", at);
  auto appeared = [&](const char* family) {
    return Find(JsonLines(ReadFile(out)), {{"event", "appeared"}, {"family", family}, {"key", "dns-sd:clinas.local"}});
  };
  {
    Background publisher(PublishLoop(args));
    ASSERT_TRUE(WaitFor([&] { return !appeared("ipv4").is_null() && !appeared("ipv6").is_null(); }, 120s))
        << ReadFile(out) << ReadFile(err);
    // The model comes with a lookup of its own, as a change if it is later than the row.
    for (const char* family : {"ipv4", "ipv6"}) {
      EXPECT_TRUE(WaitFor(
          [&] {
            return !Find(JsonLines(ReadFile(out)),
                         {{"family", family}, {"key", "dns-sd:clinas.local"}, {"model", "RackMac"}})
                        .is_null();
          },
          60s))
          << family << ": " << ReadFile(out);
    }
  }
  const Json v4 = appeared("ipv4"), v6 = appeared("ipv6");
  EXPECT_EQ(v4["id"], "CLINAS");
  EXPECT_EQ(v4["sources"], Json({"dns-sd"}));
  EXPECT_EQ(v4["addresses"], Json({"198.18.0.7"}));
  EXPECT_EQ(v4["open"], "smb://198.18.0.7/");
  EXPECT_EQ(v4["services"][0], Json({{"type", "_smb._tcp"}, {"port", 445}}));
  EXPECT_EQ(v4["offline"], false);
  EXPECT_TRUE(v4["time"].is_string());
  EXPECT_EQ(v6["sources"], Json({"dns-sd"}));
  EXPECT_EQ(v6["addresses"], Json({"fe80::7%mc0"}));
  EXPECT_EQ(v6["open"], "smb://[fe80::7%25mc0]/") << "a link-local address opens with its zone";

  ASSERT_EQ(privateavahi::Peer(args + " --goodbye >/dev/null"), 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<Json> events = JsonLines(ReadFile(out));
        return !Find(events, {{"event", "left"}, {"family", "ipv4"}, {"key", "dns-sd:clinas.local"}}).is_null() &&
               !Find(events, {{"event", "left"}, {"family", "ipv6"}, {"key", "dns-sd:clinas.local"}}).is_null();
      },
      30s))
      << "a goodbye takes the host out of both lists: " << ReadFile(out);
  watch.End();
  const std::vector<std::string> said = Lines(ReadFile(err));
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  ASSERT_EQ(said.size(), 2u) << ReadFile(err);
  EXPECT_EQ(said[0].rfind("watch: DNS-SD unavailable: ", 0), 0u);
  EXPECT_EQ(said[1], "watch: DNS-SD available again");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
}

// devices lists the host beside an announcing device, and --source keeps either out.
TEST(CliDnsSdTest, DevicesListsTheHostAndSourceChoosesWhatIsListed) {
  DaemonEnvironment::StartAvahi();
  RemoteAddresses at("198.18.0.8", "fe80::8");
  Background publisher(PublishLoop(PublishArgs("clidev", "CLIDEV", at)));
  Background announcer(AnnounceLoop("--port 40401 NAS-D 192.168.1.10"));
  // A file server at the announcing device's sender address (mc0's) joins its row.
  Background joiner(PublishLoop("--host clijoin --instance CLIJOIN --ipv4 198.18.0.1 --service smb:445"));
  // The first run may start before the daemon has the host: a few tries.
  std::vector<Json> rows;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const clirun::Result run = clirun::Run(Cli(), "devices --json --seconds 4", 60);
    ASSERT_EQ(run.status, 0) << run.output;
    rows = JsonLines(run.output);
    if (!Find(rows, {{"family", "ipv6"}, {"key", "dns-sd:clidev.local"}}).is_null() &&
        !Find(rows, {{"family", "ipv4"}, {"key", "dns-sd:clidev.local"}}).is_null() &&
        Find(rows, {{"id", "NAS-D"}}).value("sources", Json()).size() == 2)
      break;
  }
  const Json v4 = Find(rows, {{"family", "ipv4"}, {"key", "dns-sd:clidev.local"}});
  const Json v6 = Find(rows, {{"family", "ipv6"}, {"key", "dns-sd:clidev.local"}});
  ASSERT_FALSE(v4.is_null());
  ASSERT_FALSE(v6.is_null());
  EXPECT_EQ(v4["open"], "smb://198.18.0.8/");
  EXPECT_EQ(v6["open"], "smb://[fe80::8%25mc0]/");
  EXPECT_FALSE(v4.contains("event"));
  const Json joined = Find(rows, {{"id", "NAS-D"}});
  ASSERT_FALSE(joined.is_null());
  EXPECT_EQ(joined["sources"], Json({"announce", "dns-sd"}));
  EXPECT_EQ(joined["key"].get<std::string>().rfind("198.18.0.1:", 0), 0u);
  EXPECT_EQ(joined["addresses"], Json({"192.168.1.10"})) << "the announced addresses stay";
  EXPECT_EQ(joined["services"], Json::parse(R"([{"type":"_smb._tcp","port":445}])"));
  EXPECT_TRUE(Find(rows, {{"key", "dns-sd:clijoin.local"}}).is_null()) << "no row of its own";

  const clirun::Result announceOnly = clirun::Run(Cli(), "devices --json --seconds 3 --source announce", 60);
  EXPECT_EQ(announceOnly.status, 0);
  EXPECT_EQ(announceOnly.output.find("dns-sd"), std::string::npos) << announceOnly.output;
  EXPECT_EQ(Find(JsonLines(announceOnly.output), {{"id", "NAS-D"}})["sources"], Json({"announce"}))
      << announceOnly.output;

  // The text form: the window's mark after the label, its details with the host's block;
  // no announcement receiver runs.
  const clirun::Result dnsSdOnly = clirun::Run(Cli(), "devices --seconds 4 --source dns-sd --raw", 60);
  EXPECT_EQ(dnsSdOnly.status, 0);
  std::set<std::string> lists[2];
  clirun::ParseLists(dnsSdOnly.output, lists);
  // Without the announcing device the host at its address is a row of its own.
  EXPECT_EQ(lists[0], (std::set<std::string>{"CLIDEV · DNS-SD", "CLIJOIN · DNS-SD"})) << dnsSdOnly.output;
  EXPECT_EQ(lists[1], std::set<std::string>{"CLIDEV · DNS-SD"}) << dnsSdOnly.output;
  EXPECT_NE(dnsSdOnly.output.find("\n[dns-sd]\n"), std::string::npos) << dnsSdOnly.output;
  EXPECT_EQ(dnsSdOnly.output.find("NAS-D"), std::string::npos);
  EXPECT_EQ(dnsSdOnly.output.find("receiver"), std::string::npos);

  for (const char* bad : {"--source bogus", "--source announce,announce", "--source ''", "--source"}) {
    const clirun::Result run = clirun::Run(Cli(), std::string("devices --seconds 1 ") + bad, 30);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << bad << ": " << run.output;
  }
}

}  // namespace

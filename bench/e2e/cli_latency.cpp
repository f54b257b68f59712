// Delivery latency of `nasfinder-cli listen` measured against the kernel's own: from
// sendto of an announcement to the moment its record text can be read from the
// program's standard output, next to the time the kernel takes from sendto to the
// return of recvfrom in a plain receiving socket of the same namespace (one blocked
// in recvfrom on a thread of its own, woken by the datagram). Both over IPv4 to
// 239.255.0.1, the kernel pair on a port of its own so the two never see each other's
// datagrams. Run inside scripts/private-net.
// Prints one JSON object. Usage: e2e_cli_latency CLI [samples] [gap ms]

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/E2eCommon.h"
#include "net/TQSocketAddress.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tests/FloodTraffic.h"

namespace {

// A plain multicast receiver: bound to the port, joined to the group, blocking reads.
class PlainReceiver {
 public:
  PlainReceiver() {
    s_ = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
    TQSocketAddress any;
    any.SetAddressText(u"0.0.0.0:30011");
    TQSocketAddress group;
    group.SetAddressText(u"239.255.0.1:0");
    platform::IpMreq request{};
    std::memcpy(request.group, &group.GetIPv4Record().sin_addr, 4);
    ok_ = s_ != platform::INVALID_SOCKET &&
          platform::bind(s_, &any.GetIPv4Record(), platform::kSockAddrInLength) == 0 &&
          platform::setsockopt(s_, platform::kIpprotoIp, platform::kIpAddMembership, &request, 8) == 0;
  }
  ~PlainReceiver() {
    if (s_ != platform::INVALID_SOCKET) platform::closesocket(s_);
  }
  bool Ok() const { return ok_; }
  // Blocks until a datagram arrives; its text.
  std::string Receive() {
    char data[2048];
    const int32_t n = platform::recvfrom(s_, data, sizeof data, 0, nullptr, nullptr);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
  }

 private:
  platform::SOCKET s_ = platform::INVALID_SOCKET;
  bool ok_ = false;
};

// A sender of plain datagrams to the kernel pair's port.
class PlainSender {
 public:
  PlainSender() {
    s_ = platform::socket(platform::kAfInet, platform::kSockDgram, 0);
    to_.SetAddressText(u"239.255.0.1:30011");
  }
  ~PlainSender() {
    if (s_ != platform::INVALID_SOCKET) platform::closesocket(s_);
  }
  bool Send(const std::string& text) {
    return platform::sendto(s_, text.data(), static_cast<int32_t>(text.size()), 0, &to_.GetIPv4Record(),
                            platform::kSockAddrInLength) == static_cast<int32_t>(text.size());
  }

 private:
  platform::SOCKET s_ = platform::INVALID_SOCKET;
  TQSocketAddress to_;
};

// The kernel's send -> receive time, µs per sample.
std::vector<double> KernelSamples(int samples, int gapMs) {
  std::vector<double> out;
  PlainReceiver receiver;
  if (!receiver.Ok()) return out;
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::string text = receiver.Receive();
      const int64_t now = platform::MonotonicNs();
      if (text.rfind("k-", 0) != 0) continue;
      std::lock_guard hold(lock);
      out.push_back(static_cast<double>(now - std::stoll(text.substr(2))) / 1e3);
    }
  });
  PlainSender sender;
  platform::Sleep(100);
  for (int i = 0; i < samples; ++i) {
    sender.Send("k-" + std::to_string(platform::MonotonicNs()));
    platform::Sleep(static_cast<uint32_t>(gapMs));
  }
  platform::Sleep(200);
  stop = true;
  sender.Send("end");
  reader.join();
  return out;
}

// `nasfinder-cli listen` from sendto to its output, µs per sample.
std::vector<double> CliSamples(const std::string& cli, int samples, int gapMs) {
  std::vector<double> out;
  // The program ends by itself once every sample has had its time.
  const int seconds = 8 + samples * gapMs / 1000;
  const std::string command = "'" + cli + "' listen --seconds " + std::to_string(seconds);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::mutex lock;
  std::atomic<bool> ready{false};
  std::thread reader([&] {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      const int64_t now = platform::MonotonicNs();
      if (std::strncmp(line, "id=", 3) != 0) continue;
      if (std::strncmp(line + 3, "ready", 5) == 0) {
        ready = true;
        continue;
      }
      if (std::strncmp(line + 3, "cli-", 4) != 0) continue;
      std::lock_guard hold(lock);
      out.push_back(static_cast<double>(now - std::stoll(line + 7)) / 1e3);
    }
  });
  flood::Sender sender(false);
  // The program has started receiving once one of these comes back.
  for (int i = 0; i < 500 && !ready; ++i) {
    sender.Send("ready\n10.0.0.1");
    platform::Sleep(10);
  }
  for (int i = 0; i < samples && ready; ++i) {
    sender.Send("cli-" + std::to_string(platform::MonotonicNs()) + "\n10.0.0.1");
    platform::Sleep(static_cast<uint32_t>(gapMs));
  }
  pclose(pipe);
  reader.join();
  return out;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: e2e_cli_latency CLI [samples] [gap ms]\n");
    return 2;
  }
  const int samples = argc > 2 ? std::atoi(argv[2]) : 500;
  const int gapMs = argc > 3 ? std::atoi(argv[3]) : 10;
  const std::vector<double> kernel = KernelSamples(samples, gapMs);
  const std::vector<double> cli = CliSamples(argv[1], samples, gapMs);
  e2e::Json json;
  json["kernel_samples"] = kernel.size();
  json["kernel_median_us"] = e2e::Figure(e2e::Percentile(kernel, 50));
  json["kernel_p99_us"] = e2e::Figure(e2e::Percentile(kernel, 99));
  json["cli_samples"] = cli.size();
  json["cli_median_us"] = e2e::Figure(e2e::Percentile(cli, 50));
  json["cli_p99_us"] = e2e::Figure(e2e::Percentile(cli, 99));
  const double k = e2e::Percentile(kernel, 50);
  json["cli_to_kernel_ratio"] = e2e::Figure(k > 0 ? e2e::Percentile(cli, 50) / k : 0);
  std::printf("%s\n", e2e::Text(json).c_str());
  return 0;
}

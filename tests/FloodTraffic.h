#pragma once
// FloodTraffic: announcement traffic for the flood tests and the end-to-end benchmarks,
// sent to 239.255.0.1 / ff12::2115 port 30001 from inside a private network namespace.
//
// A valid sender is one socket (one source port) that announces the same device again
// and again: its id line is ValidId(family, k). Malformed datagrams come from sockets
// of their own, so that they never replace a valid sender's device (devices are keyed by
// the sender's address with port).
//
// Threads: Flood runs one sending thread between Start and Stop (or its destructor);
// the counters may be read from any thread.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/TQSocketAddress.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace flood {

// One UDP socket with a port of its own, aimed at one family's announcement group.
class Sender {
 public:
  // `v4Interface`: the IPv4 address (network order bytes) to send multicast from, for a
  // namespace without a multicast route; null lets the routing table choose.
  explicit Sender(bool v6, const uint8_t* v4Interface = nullptr) : v6_(v6) {
    s_ = platform::socket(v6 ? platform::kAfInet6 : platform::kAfInet, platform::kSockDgram, 0);
    to_.SetAddressText(v6 ? u"[ff12::2115]:30001" : u"239.255.0.1:30001");
    if (s_ == platform::INVALID_SOCKET) return;
    TQSocketAddress any;
    any.SetAddressText(v6 ? u"[::]:0" : u"0.0.0.0:0");
    const bool bound = v6 ? platform::bind(s_, &any.GetIPv6Record(), platform::kSockAddrIn6Length) == 0
                          : platform::bind(s_, &any.GetIPv4Record(), platform::kSockAddrInLength) == 0;
    if (bound && v4Interface != nullptr && !v6) {
      platform::setsockopt(s_, platform::kIpprotoIp, platform::kIpMulticastIf, v4Interface, 4);
    }
    int32_t big = 1 << 20;
    platform::setsockopt(s_, platform::kSolSocket, platform::kSoSndbuf, &big, sizeof big);
    if (!bound) {
      platform::closesocket(s_);
      s_ = platform::INVALID_SOCKET;
    }
  }
  ~Sender() {
    if (s_ != platform::INVALID_SOCKET) platform::closesocket(s_);
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  bool Ok() const { return s_ != platform::INVALID_SOCKET; }
  bool Send(const std::string& payload) const {
    if (!Ok()) return false;
    const int32_t n = static_cast<int32_t>(payload.size());
    const int32_t sent =
        v6_ ? platform::sendto(s_, payload.data(), n, 0, &to_.GetIPv6Record(), platform::kSockAddrIn6Length)
            : platform::sendto(s_, payload.data(), n, 0, &to_.GetIPv4Record(), platform::kSockAddrInLength);
    return sent == n;
  }

 private:
  bool v6_;
  platform::SOCKET s_ = platform::INVALID_SOCKET;
  TQSocketAddress to_;
};

inline std::string ValidId(bool v6, int k) { return (v6 ? "flood6-" : "flood4-") + std::to_string(k); }

// A well-formed announcement: the id line and two address lines.
inline std::string ValidAnnouncement(bool v6, int k, const std::string& idSuffix = {}) {
  return ValidId(v6, k) + idSuffix + "\n10.77." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1) +
         "\nfd00::" + std::to_string(k + 1);
}

// Datagrams a careless or hostile sender might send, each a case of its own.
struct JunkCase {
  const char* what;
  std::string payload;
};

inline std::vector<JunkCase> JunkCases(uint32_t seed) {
  std::mt19937 random(seed);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xff);
    return s;
  };
  auto padded = [](std::string head, size_t size) {
    head.resize(size, 'x');
    return head;
  };
  std::string thousandLines = "thousand-lines";
  for (int i = 1; i < 1000; ++i) thousandLines += i % 2 ? "\n1.2.3.4" : "\n::1";
  // Literals with zero bytes inside: their whole length.
  auto bytesOf = [](const auto& literal) { return std::string(literal, sizeof literal - 1); };
  std::string manyShort = "many-short";
  for (int i = 1; i < 1000; ++i) manyShort += "\n";
  return {
      {"empty datagram", ""},
      {"2048 bytes: fills the payload buffer", padded("full-2048\n", 2048)},
      {"2049 bytes: one more than the buffer", padded("over-2049\n", 2049)},
      {"65507 bytes: the largest datagram", padded("max-65507\n", 65507)},
      {"random bytes", bytes(700)},
      {"random bytes, buffer size", bytes(2048)},
      {"invalid UTF-8", bytesOf("\xff\xfe\xc0\x80\xed\xa0\x80 bad\n\xf8\x88\x80\x80\x80\n\xe2\x82")},
      {"a thousand address lines", thousandLines.substr(0, 2048)},
      {"a thousand empty lines", manyShort},
      {"zero bytes only", std::string(64, '\0')},
      // NOLINTNEXTLINE(bugprone-string-literal-with-embedded-nul): bytesOf keeps the whole array
      {"zero byte inside the id", bytesOf("zero\0hidden\n1.2.3.4")},
      {"lines that read as section headers", "[section]\n[ipv4[0]]\nid=forged\n[]\n["},
      {"record text over 1024 UTF-16 units", std::string(1500, 'L') + "\n1.2.3.4"},
      {"CR line ends and lone CR", "cr-only\r1.2.3.4\r\n\r\n::1\r"},
      {"four-byte UTF-8 characters", std::string(400, 'A') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
  };
}

// The flood: `validPerFamily` valid senders per family announce once per round; every
// round also sends each junk case once per family, from junk sockets of its own.
class Flood {
 public:
  struct Options {
    int validPerFamily = 100;
    bool v4 = true;
    bool v6 = true;
    bool junk = true;
    uint32_t roundMs = 200;
    const uint8_t* v4Interface = nullptr;
  };

  explicit Flood(Options options) : options_(options) {}
  ~Flood() { Stop(); }

  // Makes the sockets; false when one could not be made.
  bool Start() {
    bool ok = true;
    for (int f = 0; f < 2; ++f) {
      const bool v6 = f == 1;
      if (!(v6 ? options_.v6 : options_.v4)) continue;
      for (int k = 0; k < options_.validPerFamily; ++k) {
        valid_[f].push_back(std::make_unique<Sender>(v6, options_.v4Interface));
        ok = ok && valid_[f].back()->Ok();
      }
      if (options_.junk) {
        for (int j = 0; j < 4; ++j) {
          junk_[f].push_back(std::make_unique<Sender>(v6, options_.v4Interface));
          ok = ok && junk_[f].back()->Ok();
        }
      }
    }
    cases_ = JunkCases(12345);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return ok;
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  uint64_t Rounds() const { return rounds_.load(); }
  uint64_t Failed() const { return failed_.load(); }

 private:
  void Run() {
    while (!stop_) {
      const uint32_t begin = platform::GetTickCount();
      for (int f = 0; f < 2; ++f) {
        for (size_t k = 0; k < valid_[f].size(); ++k)
          if (!valid_[f][k]->Send(ValidAnnouncement(f == 1, static_cast<int>(k)))) ++failed_;
        for (size_t c = 0; c < cases_.size() && !junk_[f].empty(); ++c)
          junk_[f][c % junk_[f].size()]->Send(cases_[c].payload);
      }
      ++rounds_;
      while (!stop_ && platform::GetTickCount() - begin < options_.roundMs) platform::Sleep(5);
    }
  }

  Options options_;
  std::vector<std::unique_ptr<Sender>> valid_[2];
  std::vector<std::unique_ptr<Sender>> junk_[2];
  std::vector<JunkCase> cases_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0};
  std::atomic<uint64_t> failed_{0};
  std::thread thread_;
};

}  // namespace flood

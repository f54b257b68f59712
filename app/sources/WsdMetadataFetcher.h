#pragma once
// WsdMetadataFetcher: the WS-Transfer Get that names a WS-Discovery computer, an HTTP POST
// of a SOAP envelope to the endpoint's XAddr, through a libcurl multi handle driven by an
// AvahiPoll's watches and time-outs (the WS-Discovery source's thread).
//
// Each request: http only, no proxy (the environment's http_proxy is ignored), no
// redirects, kTimeoutMs in all, a reply of at most kMaxReplyBytes (a longer one fails),
// a link-local IPv6 address with its interface. At most kMaxInFlight at once (Start
// refuses more). The URL is the caller's, already checked (WsdXAddr).
//
// Threads: every call on the poll's thread (or while it is stopped).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/sources/SourceHost.h"

struct AvahiPoll;
struct AvahiTimeout;
struct AvahiWatch;

namespace sources {

class WsdMetadataFetcher {
 public:
  static constexpr std::size_t kMaxInFlight = 4;
  static constexpr long kTimeoutMs = 2000;
  static constexpr std::size_t kMaxReplyBytes = std::size_t{64} * 1024;

  struct Request {
    HostFamily family = HostFamily::kV4;
    std::string endpoint;  // the endpoint's address (urn:uuid:…)
    std::string url;       // http://192.0.2.7:5357/path, http://[fe80::1]:5357/path
    uint32_t scope = 0;    // a link-local IPv6 address's interface
  };
  // `reply` is the body of a 200 reply; ok is false for every failure.
  using Done = std::function<void(const Request& request, bool ok, const std::string& reply)>;

  WsdMetadataFetcher(const AvahiPoll* poll, Done done);
  // Abandons the requests in flight (their Done is not called).
  ~WsdMetadataFetcher();
  WsdMetadataFetcher(const WsdMetadataFetcher&) = delete;
  WsdMetadataFetcher& operator=(const WsdMetadataFetcher&) = delete;

  // False when kMaxInFlight are under way or the request cannot start.
  bool Start(Request request);
  std::size_t InFlight() const { return transfers_.size(); }
  uint64_t Started() const { return started_; }

 private:
  struct Transfer;
  static int OnSocket(void* easy, int fd, int what, void* self, void* socketp);
  static int OnTimer(void* multi, long timeoutMs, void* self);
  static void OnWatch(AvahiWatch* watch, int fd, int event, void* self);
  static void OnTimeout(AvahiTimeout* timeout, void* self);
  void Act(int fd, int mask);
  void CollectDone();

  const AvahiPoll* poll_;
  Done done_;
  void* multi_ = nullptr;
  AvahiTimeout* timer_ = nullptr;
  std::map<int, AvahiWatch*> watches_;
  std::map<void*, std::unique_ptr<Transfer>> transfers_;  // by easy handle
  uint64_t started_ = 0;
};

}  // namespace sources

/*
 * Runs non-blocking TCP connects as liveness probes on an avahi poll, each probe an element of a
 * std::list so its address, given as watch and time-out user data, stays valid while others are
 * erased. Start either finishes at once or waits on a writable watch and a kTimeoutMs time-out;
 * whichever fires first calls Finish, which frees both, closes the socket, erases the probe and
 * then reports. Capacity treats a deque of start times as a one-second sliding window beside the
 * in-flight count.
 */
#include "app/sources/TcpProber.h"

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <cstring>

#include "platform/SockAddr.h"
#include "platform/Socket.h"

namespace sources {

struct TcpProber::Probe {
  TcpProber* owner = nullptr;
  ProbeTarget target;
  platform::SOCKET fd = platform::INVALID_SOCKET;
  AvahiWatch* watch = nullptr;
  AvahiTimeout* timeout = nullptr;
};

TcpProber::TcpProber(const AvahiPoll* poll, Done done)
    : poll_(poll), done_([done = std::move(done)](const ProbeTarget& target, Outcome outcome) {
        // The bool form counts a refusal as answered: only kMissed reports false.
        done(target, outcome != Outcome::kMissed);
      }) {}

TcpProber::TcpProber(const AvahiPoll* poll, OutcomeDone done) : poll_(poll), done_(std::move(done)) {}

namespace {

TcpProber::Outcome OutcomeOf(int error) {
  if (error == 0) return TcpProber::Outcome::kConnected;
  // Refused by a reset: someone answers at that address, though not on this port.
  if (error == platform::kErrConnRefused || error == platform::kErrConnReset) return TcpProber::Outcome::kRefused;
  return TcpProber::Outcome::kMissed;
}

}  // namespace

TcpProber::~TcpProber() {
  for (Probe& p : probes_) {
    if (p.watch != nullptr) poll_->watch_free(p.watch);
    if (p.timeout != nullptr) poll_->timeout_free(p.timeout);
    if (p.fd != platform::INVALID_SOCKET) platform::closesocket(p.fd);
  }
}

std::size_t TcpProber::Capacity(int64_t nowMonoMs) {
  while (!recentStarts_.empty() && recentStarts_.front() <= nowMonoMs - 1000) recentStarts_.pop_front();
  const std::size_t byRate = kMaxPerSecond - recentStarts_.size();
  const std::size_t byFlight = kMaxInFlight > probes_.size() ? kMaxInFlight - probes_.size() : 0;
  return byRate < byFlight ? byRate : byFlight;
}

void TcpProber::Start(const ProbeTarget& target, int64_t nowMonoMs) {
  // The start is counted even when the socket or connect fails at once, so failed probes use up
  // the rate too.
  recentStarts_.push_back(nowMonoMs);
  ++started_;
  Probe& p = probes_.emplace_back();
  p.owner = this;
  p.target = target;

  platform::SockAddrIn v4{};
  platform::SockAddrIn6 v6{};
  const void* address = nullptr;
  int32_t length = 0;
  if (target.family == HostFamily::kV4) {
    v4.sin_family = platform::kAfInet;
    v4.sin_port = platform::HostToNet16(target.port);
    std::memcpy(&v4.sin_addr, target.address.bytes, 4);
    address = &v4;
    length = platform::kSockAddrInLength;
  } else {
    v6.sin6_family = platform::kAfInet6;
    v6.sin6_port = platform::HostToNet16(target.port);
    std::memcpy(&v6.sin6_addr, target.address.bytes, 16);
    // The zone: needed for link-local, harmless for the rest.
    if (target.address.bytes[0] == 0xfe && (target.address.bytes[1] & 0xc0) == 0x80) {
      v6.sin6_scope_id = target.address.ifIndex;
    }
    address = &v6;
    length = platform::kSockAddrIn6Length;
  }
  p.fd = platform::socket(target.family == HostFamily::kV4 ? platform::kAfInet : platform::kAfInet6,
                          platform::kSockStream, platform::kIpprotoTcp);
  if (p.fd == platform::INVALID_SOCKET) {
    Finish(&p, Outcome::kMissed);
    return;
  }
  uint32_t nonBlocking = 1;
  platform::ioctlsocket(p.fd, platform::kFionbio, &nonBlocking);
  // With the socket non-blocking, connect usually reports in-progress; an immediate result is
  // reported at once, before Start returns.
  if (platform::connect(p.fd, address, length) == 0) {
    Finish(&p, Outcome::kConnected);
    return;
  }
  const int error = platform::WSAGetLastError();
  if (error != platform::kErrInProgress) {
    Finish(&p, OutcomeOf(error));
    return;
  }
  p.watch = poll_->watch_new(
      poll_, p.fd, AVAHI_WATCH_OUT, [](AvahiWatch*, int, AvahiWatchEvent, void* probe) { OnWatch(probe); }, &p);
  timeval deadline{};
  avahi_elapse_time(&deadline, kTimeoutMs, 0);
  p.timeout = poll_->timeout_new(poll_, &deadline, &TcpProber::OnTimeout, &p);
  // If either registration failed, Finish frees the one that succeeded, so no callback can reach
  // the erased probe.
  if (p.watch == nullptr || p.timeout == nullptr) Finish(&p, Outcome::kMissed);
}

void TcpProber::OnWatch(void* userdata) {
  auto* p = static_cast<Probe*>(userdata);
  int error = 0;
  int32_t size = sizeof error;
  // Writable means the connect has ended; SO_ERROR holds its result, 0 on success.
  if (platform::getsockopt(p->fd, platform::kSolSocket, platform::kSoError, &error, &size) != 0) {
    error = platform::WSAGetLastError();
  }
  p->owner->Finish(p, OutcomeOf(error));
}

void TcpProber::OnTimeout(AvahiTimeout*, void* userdata) {
  auto* p = static_cast<Probe*>(userdata);
  p->owner->Finish(p, Outcome::kMissed);
}

void TcpProber::Finish(Probe* probe, Outcome outcome) {
  if (probe->watch != nullptr) poll_->watch_free(probe->watch);
  if (probe->timeout != nullptr) poll_->timeout_free(probe->timeout);
  if (probe->fd != platform::INVALID_SOCKET) platform::closesocket(probe->fd);
  // The target is copied because erasing the list element destroys the probe; done_ runs after the
  // erase, so InFlight and Capacity already count the slot as free if the callback starts another
  // probe.
  const ProbeTarget target = probe->target;
  for (auto it = probes_.begin(); it != probes_.end(); ++it) {
    if (&*it == probe) {
      probes_.erase(it);
      break;
    }
  }
  done_(target, outcome);
}

}  // namespace sources

/*
 * Wraps an avahi threaded poll and the time-outs made on it: Open creates the poll with its first
 * and tick timers, Run starts the thread, Stop ends it and Close frees every timer before the
 * poll. Each Timer keeps its AvahiTimeout and the poll's interface, and records whether it is
 * armed so ArmIfIdle can skip re-arming.
 */
#include "app/sources/SourcePoll.h"

#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include "platform/Thread.h"

namespace sources {

int64_t MonoMs() { return platform::MonotonicNs() / 1000000; }

void SourcePoll::Timer::Arm(unsigned ms) {
  timeval when{};
  avahi_elapse_time(&when, ms, 0);
  api_->timeout_update(timeout_, &when);
  armed_ = true;
}

void SourcePoll::Timer::Disarm() {
  api_->timeout_update(timeout_, nullptr);
  armed_ = false;
}

SourcePoll::~SourcePoll() { Close(); }

bool SourcePoll::Open(std::function<void()> first, std::function<void()> tick) {
  // Opening twice keeps the first poll and callbacks; after a timer failure poll_ stays set, so
  // IsOpen is true until Close frees what was made.
  if (poll_ != nullptr) return true;
  poll_ = avahi_threaded_poll_new();
  if (poll_ == nullptr) return false;
  first_ = NewTimer(std::move(first));
  tick_ = NewTimer(std::move(tick));
  if (first_ == nullptr || tick_ == nullptr) return false;
  first_->Arm(0);
  return true;
}

const AvahiPoll* SourcePoll::Api() const { return poll_ != nullptr ? avahi_threaded_poll_get(poll_) : nullptr; }

SourcePoll::Timer* SourcePoll::NewTimer(std::function<void()> fire) {
  const AvahiPoll* api = Api();
  if (api == nullptr) return nullptr;
  auto timer = std::make_unique<Timer>(std::move(fire));
  timer->api_ = api;
  timer->timeout_ = api->timeout_new(
      api, nullptr,
      [](AvahiTimeout*, void* data) {
        auto* t = static_cast<Timer*>(data);
        // Disarming before the callback lets fire_ re-arm this same timer, which ArmIfIdle would
        // otherwise skip as still armed.
        t->Disarm();
        t->fire_();
      },
      timer.get());
  if (timer->timeout_ == nullptr) return nullptr;
  timers_.push_back(std::move(timer));
  return timers_.back().get();
}

bool SourcePoll::Run() {
  if (!running_ && poll_ != nullptr && avahi_threaded_poll_start(poll_) >= 0) running_ = true;
  return running_;
}

void SourcePoll::Lock() { avahi_threaded_poll_lock(poll_); }

void SourcePoll::Unlock() { avahi_threaded_poll_unlock(poll_); }

void SourcePoll::Stop() {
  if (running_) avahi_threaded_poll_stop(poll_);
  running_ = false;
}

void SourcePoll::Close() {
  if (poll_ == nullptr) return;
  Stop();
  const AvahiPoll* api = Api();
  // Stop comes first so no callback fires while the time-outs are freed; the timers go before the
  // poll that made them.
  for (const auto& t : timers_) api->timeout_free(t->timeout_);
  timers_.clear();
  first_ = tick_ = nullptr;
  avahi_threaded_poll_free(poll_);
  poll_ = nullptr;
}

}  // namespace sources

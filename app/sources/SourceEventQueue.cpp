/*
 * Merges a source's events per host under mutex_ and hands them to the sink on the consumer's
 * thread. Each Post* folds its event into that host's single Pending entry, and WakeLocked posts
 * at most one wake-up to the hidden window. The window procedure calls Deliver, which takes
 * everything pending under the lock and calls the sink after releasing it. After Detach the window
 * is gone and WakeLocked discards whatever is posted.
 */
#include "app/sources/SourceEventQueue.h"

#include <vector>

namespace sources {

namespace {
constexpr uint32_t kWakeMessage = platform::kWmUser + 0x51;
}

SourceEventQueue::SourceEventQueue(IHostSourceSink& sink) : sink_(sink) {
  window_ = platform::CreateHiddenWindow(&SourceEventQueue::Procedure);
  // The static Procedure finds this queue through the window's user data.
  platform::SetWindowUserData(window_, reinterpret_cast<intptr_t>(this));
}

SourceEventQueue::~SourceEventQueue() {
  // After Detach the window has already been destroyed.
  if (!detached_) platform::DestroyWindow(window_);
}

void SourceEventQueue::Detach() {
  {
    std::lock_guard lock(mutex_);
    if (detached_) return;
    detached_ = true;
    order_.clear();
    pending_.clear();
    availability_.reset();
  }
  platform::DestroyWindow(window_);
}

platform::LResult SourceEventQueue::Procedure(platform::WindowHandle window, uint32_t message, platform::WParam,
                                              platform::LParam) {
  if (message != kWakeMessage) return 0;
  auto* self = reinterpret_cast<SourceEventQueue*>(platform::GetWindowUserData(window));
  if (self != nullptr) self->Deliver();
  return 0;
}

void SourceEventQueue::WakeLocked() {
  if (detached_) {
    order_.clear();
    pending_.clear();
    availability_.reset();
    return;
  }
  // Only one wake-up is queued at a time; Deliver clears the flag.
  if (wakeQueued_) return;
  if (platform::PostMessage(window_, kWakeMessage, 0, 0)) {
    wakeQueued_ = true;
  } else {
    // No wake-up is queued after a refusal, so the next post tries again.
    ++refused_;
  }
}

void SourceEventQueue::PostAvailable(bool available, std::string reason) {
  std::lock_guard lock(mutex_);
  // The newest availability replaces one not yet delivered.
  availability_.emplace(available, std::move(reason));
  WakeLocked();
}

void SourceEventQueue::PostUpdated(SourceHost host) {
  std::lock_guard lock(mutex_);
  HostId id{host.family, host.key};
  auto [it, added] = pending_.try_emplace(id);
  if (added) order_.push_back(std::move(id));
  // An update carries the host's full state, so it cancels a pending leave and alive time.
  it->second.gone = false;
  it->second.aliveMs = 0;
  it->second.update = std::move(host);
  WakeLocked();
}

void SourceEventQueue::PostAlive(const std::string& key, HostFamily family, int64_t receivedMs) {
  std::lock_guard lock(mutex_);
  HostId id{family, key};
  auto [it, added] = pending_.try_emplace(id);
  if (added) order_.push_back(std::move(id));
  Pending& p = it->second;
  // An alive for a host pending gone is dropped. After a pending update, its time goes into that
  // update.
  if (p.gone) return;
  if (p.update) {
    p.update->receivedMs = receivedMs;
  } else {
    p.aliveMs = receivedMs;
  }
  WakeLocked();
}

void SourceEventQueue::PostGone(const std::string& key, HostFamily family) {
  std::lock_guard lock(mutex_);
  HostId id{family, key};
  auto [it, added] = pending_.try_emplace(id);
  if (added) order_.push_back(std::move(id));
  // A leave replaces anything pending for the host.
  it->second = Pending{};
  it->second.gone = true;
  WakeLocked();
}

uint64_t SourceEventQueue::RefusedWakeups() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

void SourceEventQueue::Deliver() {
  std::optional<std::pair<bool, std::string>> availability;
  std::vector<std::pair<HostId, Pending>> batch;
  {
    std::lock_guard lock(mutex_);
    // The flag is cleared before events are taken, so a post made during delivery queues a new
    // wake-up.
    wakeQueued_ = false;
    availability.swap(availability_);
    batch.reserve(order_.size());
    for (HostId& id : order_) {
      auto it = pending_.find(id);
      batch.emplace_back(std::move(id), std::move(it->second));
      pending_.erase(it);
    }
    order_.clear();
  }
  // Availability reaches the sink before any host event.
  if (availability) {
    if (availability->first) {
      sink_.OnSourceAvailable();
    } else {
      sink_.OnSourceUnavailable(availability->second);
    }
  }
  for (auto& [id, p] : batch) {
    if (p.gone) {
      sink_.OnHostGone(id.second, id.first);
    } else if (p.update) {
      sink_.OnHostUpdated(*p.update);
    } else if (p.aliveMs != 0) {
      sink_.OnHostAlive(id.second, id.first, p.aliveMs);
    }
  }
}

}  // namespace sources

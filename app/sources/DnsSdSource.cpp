#include "app/sources/DnsSdSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sources {

namespace {

std::atomic<uint64_t> gLeftToEnd{0};

// Who frees a core whose stop is under way: the consumer, once the stop ended in time;
// the stopping thread, once the consumer gave up waiting.
struct StopHandoff {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
};

}  // namespace

DnsSdSource::DnsSdSource(IHostSourceSink& sink) : sink_(sink) {}

DnsSdSource::~DnsSdSource() { Stop(); }

bool DnsSdSource::Start() {
  if (core_ == nullptr) core_ = std::make_unique<DnsSdSourceCore>(sink_);
  return core_->Start();
}

void DnsSdSource::Stop() {
  if (core_ == nullptr) return;
  auto handoff = std::make_shared<StopHandoff>();
  DnsSdSourceCore* core = core_.release();
  std::thread stopper([core, handoff] {
    core->Stop();
    bool abandoned = false;
    {
      std::lock_guard lock(handoff->mutex);
      handoff->done = true;
      abandoned = handoff->abandoned;
    }
    handoff->ended.notify_one();
    if (abandoned) delete core;  // NOLINT(cppcoreguidelines-owning-memory): handed over by the consumer
  });
  std::unique_lock lock(handoff->mutex);
  if (handoff->ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return handoff->done; })) {
    lock.unlock();
    stopper.join();
    delete core;  // NOLINT(cppcoreguidelines-owning-memory): released from core_ above
    return;
  }
  // The daemon holds the source's thread: the sink hears nothing more from here, and the
  // core is freed by the stopping thread when the daemon lets go.
  core->DetachSink();
  handoff->abandoned = true;
  lock.unlock();
  ++gLeftToEnd;
  stopper.detach();
}

DnsSdSource::Stats DnsSdSource::GetStats() const { return core_ != nullptr ? core_->GetStats() : Stats{}; }

uint64_t DnsSdSource::LeftToEnd() { return gLeftToEnd.load(); }

}  // namespace sources

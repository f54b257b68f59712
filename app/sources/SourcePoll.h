#pragma once
// SourcePoll: a discovery source's own thread, an AvahiThreadedPoll, with the time-outs
// every source runs on it: its first run, at once on that thread (where the source
// connects and makes its watches), and the refresh tick, once a second while the source
// has something to refresh (ArmTick); and any further timer the source wants, armed in
// milliseconds from now.
//
// Use: Open, make the source's objects on Api() and its further timers, Run. To end: Stop
// (the thread has ended when it returns), free what the source made on Api(), Close.
//
// Threads: Open, Run, Stop, Close and Lock on the consumer's thread; the timers fire on
// the poll's thread under its lock and are armed there (or under Lock, or while the
// thread is not running).

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct AvahiPoll;
struct AvahiThreadedPoll;
struct AvahiTimeout;

namespace sources {

// Monotonic milliseconds: the clock of the sources' own schedules.
int64_t MonoMs();

class SourcePoll {
 public:
  static constexpr unsigned kRefreshMs = 1000;

  // A time-out of the poll. It fires once for each Arm; firing leaves it disarmed.
  class Timer {
   public:
    explicit Timer(std::function<void()> fire) : fire_(std::move(fire)) {}
    // Fires `ms` from now (0: at the poll's next round); arming again moves it.
    void Arm(unsigned ms);
    void Disarm();
    // Arms it unless it is armed already.
    void ArmIfIdle(unsigned ms) {
      if (!armed_) Arm(ms);
    }

   private:
    friend class SourcePoll;
    const AvahiPoll* api_ = nullptr;
    AvahiTimeout* timeout_ = nullptr;
    std::function<void()> fire_;
    bool armed_ = false;
  };

  SourcePoll() = default;
  ~SourcePoll();
  SourcePoll(const SourcePoll&) = delete;
  SourcePoll& operator=(const SourcePoll&) = delete;

  // Makes the poll, its thread not yet running, with `first` armed to run at once and
  // `tick` as the refresh tick; false when avahi cannot (Close undoes what was made).
  bool Open(std::function<void()> first, std::function<void()> tick);
  bool IsOpen() const { return poll_ != nullptr; }
  // The poll's interface, for the source's watches, probes and transfers.
  const AvahiPoll* Api() const;
  // The first run's timer, for a source that runs it again (a reconnect).
  Timer& First() { return *first_; }
  // The refresh tick in kRefreshMs, unless it is armed already: it runs only while the
  // source has something to refresh, so a quiet LAN costs no wake-ups.
  void ArmTick() { tick_->ArmIfIdle(kRefreshMs); }
  // A further disarmed timer that calls `fire` on the poll's thread; null when avahi
  // cannot make one. The poll owns it until Close.
  Timer* NewTimer(std::function<void()> fire);
  // Starts the poll's thread; false when it cannot.
  bool Run();
  bool Running() const { return running_; }
  // The poll's lock, for a call into the source from the consumer's thread while it runs.
  void Lock();
  void Unlock();
  // Ends the poll's thread and waits for it: then everything made on Api() is the
  // caller's to free, before Close.
  void Stop();
  // Stops, then frees the timers and the poll.
  void Close();

 private:
  AvahiThreadedPoll* poll_ = nullptr;
  bool running_ = false;
  std::vector<std::unique_ptr<Timer>> timers_;
  Timer* first_ = nullptr;
  Timer* tick_ = nullptr;
};

}  // namespace sources

#pragma once
// ReceiveSession: the window's receiving machinery without the window, for commands
// that listen. It builds the process-wide objects in their order, starts both receivers
// (unless told not to: a run without the announcements) and binds the given handlers
// to the receiving bindings on the calling (main) thread; Run() then pumps the main
// thread's queue, which is where the handlers run, and where a SourceFeed made after the
// session delivers its hosts.

#include <cstdint>
#include <functional>

#include "app/AppObjects.h"
#include "app/NetFinder.h"

class TQNotification;

class ReceiveSession {
 public:
  using Handler = std::function<bool(TQNotification*)>;

  ReceiveSession(Handler onV4, Handler onV6, bool receive = true);
  ~ReceiveSession();

  bool V4Started() const { return v4Started_; }
  bool V6Started() const { return v6Started_; }

  // True, after writing "<command>: cannot receive: <reason>" to standard error, when a
  // receiver could not start for want of descriptors or memory (a low `ulimit -n`):
  // such a session would hear less than the machine offers without saying so. A family
  // the machine does not have is no such failure; the other receiver goes on alone.
  bool CannotReceive(const char* command) const;

  // Pumps until `done()` says so or `seconds` have passed (0: no time limit), calling
  // `tick` about every `tickMs`.
  void Run(uint64_t seconds, const std::function<bool()>& done, const std::function<void()>& tick = {},
           uint32_t tickMs = 1000);

  // Closes the receivers (IPv6 first).
  void Stop();

  bool OnV4(TQNotification* n) { return onV4_(n); }
  bool OnV6(TQNotification* n) { return onV6_(n); }

 private:
  // Keeps the error of a start that failed for want of resources.
  void NoteStartError(bool started);

  AppFoundation foundation_;
  AppBindings bindings_;
  NetFinder finder_;
  Handler onV4_;
  Handler onV6_;
  bool v4Started_ = false;
  bool v6Started_ = false;
  int resourceError_ = 0;  // errno of a start that failed for want of resources
};

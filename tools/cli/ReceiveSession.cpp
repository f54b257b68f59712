/*
 * Holds a finder's receiving sockets for a command. The constructor wires the v4 and v6 receive
 * bindings to the command's handlers and, when asked, starts both. It keeps an errno that shows a
 * shortage of resources for CannotReceive to report. Run pumps the thread's message queue, where
 * announcements arrive, until done, a time limit, or forever; destruction closes all sockets.
 */
#include "tools/cli/ReceiveSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"

ReceiveSession::ReceiveSession(Handler onV4, Handler onV6, bool receive)
    : finder_(&bindings_.sendV4, &bindings_.sendV6), onV4_(std::move(onV4)), onV6_(std::move(onV6)) {
  // Made first, as Run waits on and pumps this thread's queue.
  platform::EnsureThreadQueue();
  bindings_.recvV4.AddHandler(this, &ReceiveSession::OnV4);
  bindings_.recvV6.AddHandler(this, &ReceiveSession::OnV6);
  if (!receive) return;
  // Cleared so NoteStartError reads only what the start just set.
  errno = 0;
  v4Started_ = finder_.StartRecvV4();
  NoteStartError(v4Started_);
  v6Started_ = finder_.StartRecvV6();
  NoteStartError(v6Started_);
}

void ReceiveSession::NoteStartError(bool started) {
  const int error = errno;
  errno = 0;
  if (started || resourceError_ != 0) return;
  // Only the first failure counts, and only for these shortage codes; any other failed start
  // leaves resourceError_ zero, so CannotReceive stays silent.
  if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) resourceError_ = error;
}

bool ReceiveSession::CannotReceive(const char* command) const {
  if (resourceError_ == 0) return false;
  std::fprintf(stderr, "%s: cannot receive: %s\n", command,
               std::strerror(resourceError_));  // NOLINT(concurrency-mt-unsafe): main thread
  return true;
}

ReceiveSession::~ReceiveSession() { Stop(); }

void ReceiveSession::Stop() { finder_.CloseAll(); }

void ReceiveSession::Run(uint64_t seconds, const std::function<bool()>& done, const std::function<void()>& tick,
                         uint32_t tickMs) {
  const int64_t start = platform::MonotonicNs();
  // With seconds 0 the limit is never checked and the loop ends only through done.
  const int64_t limit = static_cast<int64_t>(seconds) * 1000000000LL;
  int64_t nextTick = start + static_cast<int64_t>(tickMs) * 1000000LL;
  while (!done()) {
    const int64_t now = platform::MonotonicNs();
    if (seconds != 0 && now - start >= limit) break;
    if (tick && now >= nextTick) {
      tick();
      // Advancing from the schedule rather than from now keeps ticks steady; after a long stall
      // the missed ones run on successive passes, one per pass.
      nextTick += static_cast<int64_t>(tickMs) * 1000000LL;
    }
    platform::WaitMessage(20);
    // One message at a time for at most one pass: announcements may be posted faster
    // than the handlers take them, and the session must still sweep and end on time.
    const int64_t passEnd = platform::MonotonicNs() + 20 * 1000000LL;
    // done is checked after each message, so a handler that finishes the session ends it without
    // pumping what is left.
    while (platform::PumpOne()) {
      if (done() || platform::MonotonicNs() >= passEnd) break;
    }
  }
}

// The window as the tool runs it (same start-up, dialog and shutdown as nasfinder), for
// the Escape-during-flood figure: scripts/bench floods it, presses Escape through xdotool
// and times the process's end. When the dialog closes it notes how far behind the window
// was: the messages still waiting in the user-interface thread's queue, the posts the
// queue had refused, and the records handled. Run inside scripts/private-net, on Xvfb.
// Prints one JSON object as it ends. Usage: e2e_escape

#include <atomic>
#include <cstdio>

#include "bench/e2e/CountingDlg.h"
#include "bench/e2e/E2eCommon.h"
#include "bench/e2e/WindowHarness.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

class EscapeDlg : public e2e::CountingDlg {
 public:
  using e2e::CountingDlg::CountingDlg;
  void done(int result) override {
    if (closedNs == 0) {
      closedNs = platform::MonotonicNs();
      queuedAtClose = platform::QueuedMessageCount();
      refusedAtClose = platform::RefusedPostCount();
    }
    CVarnelDlg::done(result);
  }
  int64_t closedNs = 0;
  size_t queuedAtClose = 0;
  uint64_t refusedAtClose = 0;
};

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a throw (out of memory) ends the run, as it should
int main(int /*argc*/, char** argv) {
  e2e::WindowHarness harness(argv[0]);
  auto& dialog = harness.Open<EscapeDlg>();
  dialog.exec();
  e2e::Json json;
  json["escape_handled_records"] = dialog.handled;
  json["escape_queued_at_close"] = dialog.queuedAtClose;
  json["escape_refused_posts_at_close"] = dialog.refusedAtClose;
  harness.Close();
  std::printf("%s\n", e2e::Text(json).c_str());
  std::fflush(stdout);
  return 0;
}

// The window as the tool runs it (same start-up, dialog and shutdown as nasfinder), for
// the Escape-during-flood figure: scripts/bench floods it, presses Escape through xdotool
// and times the process's end. When the dialog closes it notes how far behind the window
// was: the messages still waiting in the user-interface thread's queue, the posts the
// queue had refused, and the records handled. Run inside scripts/private-net, on Xvfb.
// Prints one JSON object as it ends. Usage: e2e_escape

#include <atomic>
#include <cstdio>

#include "bench/e2e/E2eCommon.h"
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

int main(int argc, char** argv) {
  AppFoundation foundation;
  QApplication qt(argc, argv);
  AppBindings bindings;
  e2e::Json json;
  {
    NetFinder finder(&bindings.sendV4, &bindings.sendV6);
    finder.StartRecvV4();
    finder.StartRecvV6();
    {
      MainThreadPump pump;
      auto dialog = std::make_unique<EscapeDlg>(&bindings.recvV4, &bindings.recvV6);
      dialog->exec();
      json.Num("escape_handled_records", static_cast<double>(dialog->handled));
      json.Num("escape_queued_at_close", static_cast<double>(dialog->queuedAtClose));
      json.Num("escape_refused_posts_at_close", static_cast<double>(dialog->refusedAtClose));
      dialog.reset();
    }
    finder.CloseAll();
  }
  std::printf("%s\n", json.Text().c_str());
  std::fflush(stdout);
  return 0;
}

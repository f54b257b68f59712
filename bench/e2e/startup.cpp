// Start-up: the tool's own main (foundation, application object, bindings, then the
// run with the receivers and the modal window), with an event filter that notes the
// first expose of the window, prints the time since NASFINDER_T0_NS (wall-clock ns
// taken by the launcher just before exec) and the process's memory, and closes the
// window. Takes the tool's own --source. Prints one JSON object.

#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "bench/e2e/E2eCommon.h"
#include "bench/e2e/WindowHarness.h"

namespace {

class FirstExpose : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dlg = qobject_cast<CVarnelDlg*>(watched);
    if (dlg == nullptr || done_) return false;
    if (event->type() == QEvent::Show && showNs_ == 0) showNs_ = Now();
    if (event->type() != QEvent::Expose && event->type() != QEvent::UpdateRequest && event->type() != QEvent::Paint)
      return false;
    done_ = true;
    const int64_t exposed = Now();
    const char* t0 = std::getenv("NASFINDER_T0_NS");
    const int64_t start = t0 != nullptr ? std::atoll(t0) : 0;
    e2e::Json json;
    json["startup_to_show_ms"] = e2e::Figure(start ? static_cast<double>(showNs_ - start) / 1e6 : -1);
    json["startup_to_paint_ms"] = e2e::Figure(start ? static_cast<double>(exposed - start) / 1e6 : -1);
    json["startup_rss_kb"] = e2e::StatusKb("VmRSS");
    json["startup_hwm_kb"] = e2e::StatusKb("VmHWM");
    std::printf("%s\n", e2e::Text(json).c_str());
    std::fflush(stdout);
    QTimer::singleShot(0, dlg, [dlg] { dlg->reject(); });
    return false;
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool done_ = false;
  int64_t showNs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The tool's own options (--source), as its main takes them.
  SourceChoice sources;
  int status = 0;
  if (!CVarnelApp::TakeArguments(argc, argv, sources, status)) return status;
  e2e::WindowHarness harness(argv[0]);
  FirstExpose filter;
  qApp->installEventFilter(&filter);
  harness.RunTool(sources);
  return 0;
}

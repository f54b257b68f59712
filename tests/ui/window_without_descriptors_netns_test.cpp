// The real start-up (CVarnelApp::InitInstance) in a program of its own, once as usual
// and once with no descriptor left for the receivers, as under a low `ulimit -n`: the
// second window looks exactly like the first and shows no message box, and the reason
// for its empty lists goes to standard error and the debug channel.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "app/AppObjects.h"
#include "app/ui/CVarnelApp.h"
#include "platform/Debug.h"
#include "platform/Utf.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stdout, "FAIL: %s\n", what.c_str());
  ++failures;
}

// Every widget of the modal window: class, name, geometry and visibility, one a line.
std::string Layout(QWidget* window) {
  std::string text;
  const QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    const QRect r = w->geometry();
    text += std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " " +
            std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
            std::to_string(r.height()) + (w->isVisible() ? " shown" : " hidden") + "\n";
  }
  return text;
}

// Runs the tool until its window has been shown a moment, then closes it; the layout
// it had, and whether a message box was open, come back.
struct Seen {
  std::string layout;
  bool messageBox = false;
};

Seen RunOnce(CVarnelApp& app, AppBindings& bindings) {
  Seen seen;
  QTimer::singleShot(300, [&seen] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible()) seen.messageBox = true;
    if (QWidget* window = QApplication::activeModalWidget()) {
      seen.layout = Layout(window);
      window->close();
    }
  });
  app.InitInstance(bindings);
  return seen;
}

std::vector<std::string> debugLines;

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("PRIVATE_NET") != "1") {
    std::fprintf(stderr, "runs only inside scripts/private-net\n");
    return 1;
  }
  AppFoundation foundation;
  CVarnelApp app(argc, argv);
  AppBindings bindings;
  platform::SetDebugSink([](std::u16string_view line) { debugLines.push_back(platform::Utf16ToUtf8(line)); });

  const Seen usual = RunOnce(app, bindings);
  Check(!usual.layout.empty(), "the window was shown");

  // Standard error into a file, read back after the run.
  std::FILE* captured = std::tmpfile();
  Check(captured != nullptr, "a file for standard error");
  if (captured == nullptr) return 1;
  std::fflush(stderr);
  const int savedStderr = ::dup(2);
  ::dup2(::fileno(captured), 2);
  // Every descriptor from the lowest free one on is refused while the receivers start.
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowestFree);
  rlimit lowered = old;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
  Check(lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0, "the descriptor limit lowered");
  // Back once the window's loop runs: the receivers have started (or not) by then.
  QTimer::singleShot(0, [&old] { ::setrlimit(RLIMIT_NOFILE, &old); });
  const Seen starved = RunOnce(app, bindings);
  ::setrlimit(RLIMIT_NOFILE, &old);
  std::fflush(stderr);
  ::dup2(savedStderr, 2);
  ::close(savedStderr);
  std::string errors;
  std::rewind(captured);
  for (int c = std::fgetc(captured); c != EOF; c = std::fgetc(captured)) errors += static_cast<char>(c);
  std::fclose(captured);

  Check(starved.layout == usual.layout, "the same layout:\n" + usual.layout + "---\n" + starved.layout);
  Check(!usual.messageBox && !starved.messageBox, "no message box");
  for (const char* family : {"IPv4", "IPv6"}) {
    const std::string line = std::string("nasfinder: cannot receive ") + family + " announcements: Too many open files";
    Check(errors.find(line + "\n") != std::string::npos, "on standard error: " + line + "\nwas: " + errors);
    bool inDebug = false;
    for (const std::string& l : debugLines) inDebug = inDebug || l == line;
    Check(inDebug, "on the debug channel: " + line);
  }
  std::fprintf(stdout, "%s\n", failures == 0 ? "PASS" : "FAILED");
  return failures == 0 ? 0 : 1;
}

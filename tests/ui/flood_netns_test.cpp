// The window with its real receivers under a flood of announcements and malformed
// datagrams, in a private network namespace, on the offscreen platform. The program
// builds the process-wide objects as the tool's own main does and runs the tool through
// CVarnelApp::InitInstance; a timer inspects and then closes the window.
//  - Ten seconds of mixed traffic: every valid sender is listed in its family's list,
//    in the window and in a second instance (nasfinder-cli devices) running alongside;
//  - then the window closes while the flood runs: the run ends, the receivers close,
//    and the program (the process exit status is ctest's verdict) exits with 0.
// Runs only inside scripts/private-net (PRIVATE_NET=1); elsewhere it sends nothing.

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "app/AppObjects.h"
#include "app/ui/CVarnelApp.h"
#include "app/ui/CVarnelDlg.h"
#include "tests/CliRun.h"
#include "tests/FloodTraffic.h"

namespace {

CVarnelApp* gApp = nullptr;
AppBindings* gBindings = nullptr;

bool InPrivateNet() {
  const char* v = std::getenv("PRIVATE_NET");
  return v != nullptr && std::string(v) == "1";
}

CVarnelDlg* TheWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = qobject_cast<CVarnelDlg*>(w); dlg != nullptr && dlg->isVisible()) return dlg;
  return nullptr;
}

std::set<std::string> Labels(const QListView* list) {
  std::set<std::string> labels;
  const QAbstractItemModel* rows = list->model();
  for (int i = 0; i < rows->rowCount(); ++i) labels.insert(rows->index(i, 0).data().toString().toStdString());
  return labels;
}

// Aborts the program when a run overstays `seconds`: a window that never closes or
// receivers that never stop must fail the test, not hang it.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          for (int i = 0; i < seconds * 100 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (!done_) {
            std::fprintf(stderr, "watchdog: the run did not end within %d s\n", seconds);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

class FloodWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!InPrivateNet()) QSKIP("sends multicast: runs only inside scripts/private-net");
  }

  // One run of the tool per process, as in the tool itself: the window's handlers stay
  // bound to the process-wide bindings after the window has gone.
  void mixedFloodListsEverySenderAndClosingTheWindowDuringItEndsTheRun() {
    // A rate that a sanitizer build on a busy two-core machine still keeps up with.
    flood::Flood::Options options;
    options.validPerFamily = 60;
    options.roundMs = 300;
    flood::Flood traffic(options);
    QVERIFY(traffic.Start());
    // The second instance receives for 12 s, the flood runs until it has finished.
    const std::string cli = clirun::CliPath(2);
    QVERIFY2(std::filesystem::exists(cli), cli.c_str());
    clirun::Result other;
    std::jthread second([&] { other = clirun::Run(cli, "devices --seconds 12", 60); });

    std::set<std::string> missing[2];
    bool sawWindow = false, closed = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      CVarnelDlg* dlg = TheWindow();
      if (dlg == nullptr) return;
      sawWindow = true;
      if (clock.elapsed() < 10000) return;  // ten seconds of flood first
      for (int f = 0; f < 2; ++f) {
        missing[f].clear();
        const auto labels = Labels(dlg->List(static_cast<CVarnelDlg::Family>(f)));
        for (int k = 0; k < options.validPerFamily; ++k)
          if (!labels.count(flood::ValidId(f == 1, k))) missing[f].insert(flood::ValidId(f == 1, k));
      }
      // Drops under load are repeated every round: allow a few more seconds. The flood
      // goes on while the window closes.
      if ((missing[0].empty() && missing[1].empty()) || clock.elapsed() > 20000) {
        poll.stop();
        closed = dlg->close();
      }
    });
    poll.start(100);
    {
      Watchdog watchdog(60);
      QCOMPARE(gApp->InitInstance(*gBindings), false);
    }
    // Datagrams keep coming after the receivers have closed.
    QTest::qWait(500);
    second.join();
    traffic.Stop();
    QVERIFY2(other.status == 0, other.output.substr(0, 2000).c_str());
    std::set<std::string> lists[2];
    clirun::ParseLists(other.output, lists);
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < options.validPerFamily; ++k)
        QVERIFY2(lists[f].count(flood::ValidId(f == 1, k)),
                 ("second instance misses " + flood::ValidId(f == 1, k)).c_str());
    QVERIFY(sawWindow);
    QVERIFY(closed);
    QVERIFY(TheWindow() == nullptr);
    QCOMPARE(traffic.Failed(), 0u);
    QVERIFY2(missing[0].empty(), ("IPv4 missing e.g. " + (missing[0].empty() ? "" : *missing[0].begin())).c_str());
    QVERIFY2(missing[1].empty(), ("IPv6 missing e.g. " + (missing[1].empty() ? "" : *missing[1].begin())).c_str());
  }
};

int main(int argc, char** argv) {
  // The tool's own order: foundation, application object, bindings.
  AppFoundation foundation;
  CVarnelApp app(argc, argv);
  AppBindings bindings;
  gApp = &app;
  gBindings = &bindings;
  FloodWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "flood_netns_test.moc"

#pragma once
// WindowHarness: the tool's window with its real receivers, set up and torn down in
// the order the tool's own main and CVarnelApp::InitInstance follow, so that every
// end-to-end program measures the window users run. The constructor builds the
// process-wide objects as main does (foundation, application object, bindings); Open
// starts the IPv4 and then the IPv6 receiver and makes the pump and the window, of the
// dialog class the program measures with, which the program then runs (exec); Close
// destroys the window and the pump and then stops the receivers, IPv6 first (the
// destructor closes what is still open). RunTool runs the tool's own InitInstance
// instead, with the tool's own dialog. Main thread only.

#include <memory>

#include "app/AppObjects.h"
#include "app/NetFinder.h"
#include "app/ui/CVarnelApp.h"
#include "app/ui/CVarnelDlg.h"
#include "app/ui/MainThreadPump.h"

namespace e2e {

class WindowHarness {
 public:
  // `program` is the program's own name (argv[0]); its other arguments are the
  // program's, not Qt's.
  explicit WindowHarness(char* program);
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  // The whole tool as nasfinder runs it, with the sources its --source chose; returns
  // once its window has closed.
  void RunTool(const SourceChoice& sources = SourceChoice{});

  // The receivers started and the window made, a `Dialog` (CVarnelDlg or a subclass
  // taking its constructor's arguments), not yet shown. At most one window at a time.
  template <class Dialog>
  Dialog& Open() {
    StartReceivers();
    auto dialog = std::make_unique<Dialog>(&bindings_.recvV4, &bindings_.recvV6);
    Dialog& window = *dialog;
    dialog_ = std::move(dialog);
    return window;
  }
  // The window destroyed, then the pump, then the receivers; nothing when none is open.
  void Close();

  bool ReceivingV4() const { return receivingV4_; }
  bool ReceivingV6() const { return receivingV6_; }
  AppBindings& Bindings() { return bindings_; }

 private:
  void StartReceivers();

  // Qt keeps a reference to the count: it lives as long as the application object.
  int argc_ = 1;
  char* argv_[2];
  // In main's order of construction.
  AppFoundation foundation_;
  CVarnelApp app_;
  AppBindings bindings_;
  // In InitInstance's order.
  std::unique_ptr<NetFinder> finder_;
  std::unique_ptr<MainThreadPump> pump_;
  std::unique_ptr<CVarnelDlg> dialog_;
  bool receivingV4_ = false;
  bool receivingV6_ = false;
};

}  // namespace e2e

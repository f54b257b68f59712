#include "bench/e2e/WindowHarness.h"

namespace e2e {

WindowHarness::WindowHarness(char* program) : argv_{program, nullptr}, app_(argc_, argv_) {}

WindowHarness::~WindowHarness() { Close(); }

void WindowHarness::RunTool(const SourceChoice& sources) { app_.InitInstance(bindings_, sources); }

void WindowHarness::StartReceivers() {
  Close();
  finder_ = std::make_unique<NetFinder>(&bindings_.sendV4, &bindings_.sendV6);
  receivingV4_ = finder_->StartRecvV4();
  receivingV6_ = finder_->StartRecvV6();
  // Device records reach the window through hidden windows of this thread, pumped by
  // Qt's event loop while the dialog runs.
  pump_ = std::make_unique<MainThreadPump>();
}

void WindowHarness::Close() {
  dialog_.reset();
  pump_.reset();
  // Whatever the receivers still post waits in a queue that is never pumped again.
  if (finder_ != nullptr) finder_->CloseAll();
  finder_.reset();
}

}  // namespace e2e

#pragma once
// CountingDlg: the tool's window, counting the records its handlers took and the time
// they spent in the window's own handling. User-interface thread only.

#include <cstdint>

#include "app/ui/CVarnelDlg.h"
#include "platform/Thread.h"

namespace e2e {

class CountingDlg : public CVarnelDlg {
 public:
  using CVarnelDlg::CVarnelDlg;
  bool OnRecvDevMsgV4(TQNotification* n) override {
    ++handled;
    const int64_t start = platform::MonotonicNs();
    const bool result = CVarnelDlg::OnRecvDevMsgV4(n);
    handlerNs += platform::MonotonicNs() - start;
    return result;
  }
  bool OnRecvDevMsgV6(TQNotification* n) override {
    ++handled;
    const int64_t start = platform::MonotonicNs();
    const bool result = CVarnelDlg::OnRecvDevMsgV6(n);
    handlerNs += platform::MonotonicNs() - start;
    return result;
  }

  uint64_t handled = 0;
  int64_t handlerNs = 0;
};

}  // namespace e2e

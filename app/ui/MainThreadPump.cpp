#include "app/ui/MainThreadPump.h"

#include <QSocketNotifier>

#include "platform/MessageQueue.h"

MainThreadPump::MainThreadPump(QObject* parent) : QObject(parent) {
  const int fd = platform::GetQueueWakeFd();
  if (fd < 0) return;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &MainThreadPump::OnWake);
}

MainThreadPump::~MainThreadPump() = default;

bool MainThreadPump::IsActive() const { return notifier_ != nullptr; }

void MainThreadPump::OnWake() {
  // One batch; the notifier fires again while messages wait.
  platform::PumpBatch(platform::kMaxQueuedMessages, int64_t{kBatchBudgetMs} * 1000000);
}

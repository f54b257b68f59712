/*
 * Pumps the platform message queue from Qt's event loop, one batch per wake-up. Where the queue
 * has a wake-up descriptor, a QSocketNotifier on it triggers each batch. Otherwise a precise timer
 * checks the queue every kPollMs. Exactly one of notifier_ and poll_ is set, both owned as
 * children.
 */
#include "app/ui/MainThreadPump.h"

#include <QSocketNotifier>
#include <QTimer>

#include "platform/MessageQueue.h"

MainThreadPump::MainThreadPump(QObject* parent) : QObject(parent) {
  const int fd = platform::GetQueueWakeFd();
  if (fd < 0) {
    poll_ = new QTimer(this);
    poll_->setTimerType(Qt::PreciseTimer);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] {
      if (platform::QueuedMessageCount() != 0) OnWake();
    });
    poll_->start();
    return;
  }
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &MainThreadPump::OnWake);
}

MainThreadPump::~MainThreadPump() = default;

bool MainThreadPump::IsActive() const { return notifier_ != nullptr || poll_ != nullptr; }

bool MainThreadPump::IsPolling() const { return poll_ != nullptr; }

void MainThreadPump::OnWake() {
  // One batch; the notifier fires again while messages wait.
  platform::PumpBatch(platform::kMaxQueuedMessages, int64_t{kBatchBudgetMs} * 1000000);
}

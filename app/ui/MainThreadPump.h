#pragma once
// MainThreadPump: lets Qt's event loops pump the platform message queue of the thread
// that constructs it (the user-interface thread). A QSocketNotifier watches the queue's
// wake-up descriptor; whenever it is readable, one batch of the queue is pumped: the
// messages queued at that moment, for at most kBatchBudgetMs. What is left keeps the
// descriptor readable, so the event loop paints, runs its timers and reads input and
// then comes back for the next batch: a flood of messages slows the handling down but
// never freezes the window. This works in every event loop that runs on the thread,
// nested ones included (a modal QDialog::exec, a QEventLoop), so window messages posted
// to hidden windows of this thread from any other thread are handled while the dialog
// runs.
//
// Threads: construct, use and destroy it on the thread whose queue it pumps; that thread
// must have a Qt event dispatcher (a QCoreApplication for the main thread). Handlers run
// on that thread, from the event loop, one at a time, in posting order; a handler that
// runs a nested event loop may see further messages handled inside it.
//
// A queue without a wake-up descriptor (the process had none left, as under a low
// `ulimit -n`) is looked at every kPollMs instead, as the work threads do.

#include <QObject>

class QSocketNotifier;
class QTimer;

class MainThreadPump : public QObject {
  Q_OBJECT

 public:
  // How long one batch may take before the event loop gets its turn.
  static constexpr int kBatchBudgetMs = 8;
  // How often a queue without a wake-up descriptor is looked at.
  static constexpr int kPollMs = 1;

  explicit MainThreadPump(QObject* parent = nullptr);
  ~MainThreadPump() override;

  // True once it pumps: always, by the wake-up descriptor or by polling.
  bool IsActive() const;
  // True when the queue has no wake-up descriptor and is polled.
  bool IsPolling() const;

 private:
  void OnWake();

  QSocketNotifier* notifier_ = nullptr;
  QTimer* poll_ = nullptr;
};

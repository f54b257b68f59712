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

#include <QObject>

class QSocketNotifier;

class MainThreadPump : public QObject {
  Q_OBJECT

 public:
  // How long one batch may take before the event loop gets its turn.
  static constexpr int kBatchBudgetMs = 8;

  explicit MainThreadPump(QObject* parent = nullptr);
  ~MainThreadPump() override;

  // False when the queue offers no wake-up descriptor; then nothing is pumped.
  bool IsActive() const;

 private:
  void OnWake();

  QSocketNotifier* notifier_ = nullptr;
};

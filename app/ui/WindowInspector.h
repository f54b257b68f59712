#pragma once
// WindowInspector: lets a test read the running window back and find where to point.
// Started only when the environment variable NASFINDER_INSPECT_SOCKET names a path: the
// window then listens on a local socket there and answers every request line with one
// line of JSON. Without the variable nothing listens and nothing changes.
//
//   state            the window: title, whether it is active, its size, and for every
//                    control its id, rectangle (dialog coordinates), text and check
//                    state; list items with label, rectangle, selection and the
//                    device's details text; panes with text, selection and caret; the
//                    open menu, if any, with its entries in screen coordinates
//   point ID POS     the dialog point of character position POS in pane ID
//
// Only reads: no request changes the window. User-interface thread only; it must not
// outlive the event loop that runs the dialog.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <memory>

class CVarnelDlg;
class QLocalServer;
class QLocalSocket;

class WindowInspector : public QObject {
  Q_OBJECT
 public:
  static constexpr char kEnvironmentVariable[] = "NASFINDER_INSPECT_SOCKET";

  // The inspector the environment asks for, or null.
  static std::unique_ptr<WindowInspector> FromEnvironment(CVarnelDlg* dialog);

  WindowInspector(CVarnelDlg* dialog, const QString& socketPath);
  ~WindowInspector() override;
  bool IsListening() const;

  // One request line to its answer (without the line end).
  QByteArray Answer(const QByteArray& request) const;
  QJsonObject State() const;

 private:
  void OnConnection();
  void OnReadable(QLocalSocket* socket);

  QPointer<CVarnelDlg> dialog_;
  QLocalServer* server_;
};

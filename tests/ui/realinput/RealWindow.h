#pragma once
// Drives the real window as a user does: an X server of its own (Xvfb, the display
// chosen by the server itself with -displayfd) with a window manager (openbox), the
// nasfinder program started on it, real pointer and key input through xdotool, the
// clipboard read back through xclip, and announcements sent from sockets of the test.
// Run inside scripts/private-net: the announcements never leave the namespace.
//
// What the window shows, and where, is read through its accessibility tree as a screen
// reader reads it (AT-SPI, see Accessible.h; the program runs with Qt's accessibility on,
// on the test's own session bus): labels, items, selection, check states and pane texts,
// and the screen extents of a control, an item, a character or a menu entry, never
// assumed pixels. The window's controls are the dialog's accessible children in the
// template's order. The X window is found among the windows of its process. Every wait
// is a condition with a deadline. The suite (real_input_x11_test) and the screenshots
// (window_screenshot, scripts/screenshot) share this harness; their main() calls
// RunOnOwnBus first.

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/ui/realinput/Accessible.h"

namespace realinput {

// Generous: the sanitizer builds start the window and handle input many times slower.
inline constexpr int kDeadlineMs = 20000;

// Calls `ready` every 25 ms until it holds or `ms` have passed.
bool WaitUntil(const std::function<bool()>& ready, int ms = kDeadlineMs);

// The X server with its window manager, for as long as the object lives.
class XSession {
 public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Starts Xvfb on a free display of its choosing and openbox on it; false with
  // `error` set when either does not come up.
  bool Start(QString* error, const QString& screen = QStringLiteral("1280x800x24"));
  const QString& Display() const { return display_; }
  // The environment of an X client of this session (DISPLAY set).
  QProcessEnvironment Environment() const;
  // Runs an X tool of this session (xdotool, xclip, import, xprop) to its end; its
  // standard output, or nothing when it failed.
  std::optional<QString> Run(const QString& program, const QStringList& args, int ms = 10000) const;
  // The server's key repeat: whether a held key repeats, after how many ms and then
  // every how many ms (what `xset q` shows); false when the server cannot be asked.
  bool KeyRepeat(bool* on, int* delayMs, int* intervalMs) const;

 private:
  QProcess xvfb_;
  QProcess wm_;
  QString display_;
};

// The nasfinder program on an X session.
class Tool {
 public:
  // `language` is the LANG the program sees: "zh_CN.UTF-8", "C.UTF-8", ...
  Tool(XSession& x, QString program, QString language);
  ~Tool();
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The system bus the program sees: by default none, so that it never reaches the
  // machine's avahi-daemon; a test with a daemon of its own (tests/dnssd) names its bus.
  // Before Start.
  void SetSystemBus(const QString& address) { systemBus_ = address; }

  // Starts the program with a stand-in xdg-open first on PATH and waits until its
  // window is shown, found among the X windows of its process and active.
  bool Start(QString* error);

  // The window's accessible objects, read afresh: the application, its dialog, the
  // control of template id `id` and the open popup menu (null objects when absent).
  Accessible Application();
  Accessible Window();
  Accessible Control(int id);
  Accessible Menu();

  // Reads through the tree.
  QString Title() { return Window().Name(); }
  QString Name(int controlId) { return Control(controlId).Name(); }
  QString Description(int controlId) { return Control(controlId).Description(); }
  bool Checked(int controlId) { return Control(controlId).Has(Accessible::State::Checked); }
  bool Focused(int controlId) { return Control(controlId).Has(Accessible::State::Focused); }
  QStringList Labels(int listId);
  // The accessible descriptions of a list's rows, in the rows' order.
  QStringList ItemDescriptions(int listId);
  // The selected row, -1 without one.
  int Selected(int listId);
  QString PaneText(int paneId) { return Control(paneId).Text(); }
  int Caret(int paneId) { return Control(paneId).Caret(); }
  std::pair<int, int> PaneSelection(int paneId) { return Control(paneId).Selection(); }
  QStringList MenuEntries();

  // Input. Points are on the screen.
  QPoint CenterOf(int controlId);
  QPoint ItemCenter(int listId, int row);
  // Just inside the left edge of character `position`, where a click puts the caret;
  // found with real clicks into the pane, which move its caret.
  QPoint CharPoint(int paneId, int position);
  bool Click(QPoint at, int button = 1, int count = 1);
  bool MoveTo(QPoint at);
  bool Press(int button = 1);
  bool Release(int button = 1);
  // A key (an xdotool key name, "shift+F10" for a chord) to the window with the focus.
  bool Key(const QString& keysym);
  // A key that ends the program: pressed, held until the program has ended (within
  // `ms`, with its status), then let go. Qt's accessibility bridge holds each key event
  // until the accessibility bus has seen it; a release still held when the program
  // ends would be left unfreed.
  bool KeyThatEnds(const QString& keysym, int ms, int* exitCode, bool* crashed);
  // A key held down for `ms`, then let go: the server repeats it meanwhile, as it
  // does for a hand that rests on the key.
  bool HoldKey(const QString& keysym, int ms);
  // Waits for the menu to be open and clicks its entry `index`.
  bool ChooseMenuEntry(int index);

  QString Clipboard() const;
  // What the stand-in xdg-open was called with, one line per call: the argument count,
  // then each argument after a space.
  QStringList OpenerCalls() const;

  // What the program has written so far (standard output and error together).
  QString Output() const;
  // Ends the program if it still runs; what a sanitizer reported in its output, if anything.
  QString Stop();
  // The program's end: true when it ended within `ms`, with its status.
  bool WaitForExit(int ms, int* exitCode, bool* crashed);
  qint64 ProcessId() const { return process_.processId(); }
  const QString& WindowId() const { return windowId_; }
  // Saves the window with its frame as a PNG (ImageMagick's import).
  bool Screenshot(const QString& file) const;

 private:
  QString FindWindow();
  Accessible ItemOf(int listId, int row);
  bool XDo(const QStringList& args);

  XSession& x_;
  QString program_;
  QString language_;
  QString systemBus_;
  QTemporaryDir dir_;
  QProcess process_;
  QString windowId_;
  Accessible application_;
  Accessible window_;
  std::map<int, Accessible> controls_;
  std::unique_ptr<MenuWatch> menus_;
};

// A device: a datagram socket with a fixed source port that announces a text to the
// family's group, once or every `intervalMs` until stopped. The text may change between
// announcements: it is made from the announcement's sequence number.
class Announcer {
 public:
  using Text = std::function<std::string(int sequence)>;
  // `bindText`: "198.18.0.1:40001" or "[::]:40001".
  Announcer(bool v6, const std::u16string& bindText, Text text);
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  bool Ok() const { return ok_; }
  bool Once();
  void Every(int intervalMs);
  void Stop();
  void SetText(Text text);
  int Sent() const { return sent_.load(); }

  // A fixed text.
  static Text Lines(std::string text) {
    return [text = std::move(text)](int) { return text; };
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
  std::atomic<int> sent_{0};
  std::mutex mutex_;
  Text text_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// The link-local IPv6 address of a network interface ("fe80::..."), and its index.
QString LinkLocalAddress(const QString& interface);
int InterfaceIndex(const QString& interface);

}  // namespace realinput

/*
 * Starts and stops the harness's processes: an Xvfb server with openbox (XSession), the program
 * under test on that display (Tool) and datagram announcers (Announcer). XSession::Start must
 * succeed before Tool::Start, because the program and every X tool take their environment, DISPLAY
 * included, from XSession::Environment. Tool looks up the accessible application, dialog and
 * controls once and keeps them. It turns their extents into screen points that xdotool clicks, and
 * each readiness check is a WaitUntil poll with a deadline. Announcer sends from a thread of its
 * own, and that thread shares one mutex with SetText and Stop.
 */
#include "tests/ui/realinput/RealWindow.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <iterator>

#include "app/ui/DialogTemplate.h"
#include "net/TQCommonSocket.h"

namespace realinput {

// The condition is checked before the deadline, so one that already holds returns true without
// sleeping. After the deadline the result is false even if the condition would hold a moment
// later.
bool WaitUntil(const std::function<bool()>& ready, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(25);
  }
  return true;
}

namespace {

// Only the test's own session bus (RunOnOwnBus), never the desktop's: nothing may start
// a bus that outlives the test. The machine's system bus neither: its avahi-daemon would
// browse the real network for the window's DNS-SD source.
void Isolate(QProcessEnvironment& env, const QString& display) {
  // Each child of the session gets this session's display. The Wayland and Xauthority variables
  // are removed, and the accessibility bus address is dropped.
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("XAUTHORITY"));
  env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
  // Unless NASFINDER_OWN_BUS is "1", the session bus address is replaced as well, so the child
  // reaches no session bus.
  if (env.value(QStringLiteral("NASFINDER_OWN_BUS")) != QStringLiteral("1")) {
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  }
}

// Polite first: SIGTERM, up to 5 s, then SIGKILL and up to 5 s more. A process that never started
// returns at once.
void StopProcess(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

}  // namespace

// ---- XSession

XSession::~XSession() {
  StopProcess(wm_);
  StopProcess(xvfb_);
}

// The Xvfb pipe carries only the display number. The shell's own stdout and stderr go to
// /dev/null.
bool XSession::Start(QString* error, const QString& screen) {
  // Xvfb picks a free display and writes its number to descriptor 3, which the shell
  // points at our pipe before it becomes Xvfb.
  xvfb_.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1 -nolisten tcp -br "
                                                    "3>&1 >/dev/null 2>&1")
                                         .arg(screen)});
  if (!xvfb_.waitForStarted(5000)) {
    *error = QStringLiteral("Xvfb does not start (package xvfb)");
    return false;
  }
  // Ends when a line has arrived or Xvfb has exited. In the second case readLine gives an empty
  // string, which is reported below.
  const bool numbered = WaitUntil([this] {
    xvfb_.waitForReadyRead(50);
    return xvfb_.canReadLine() || xvfb_.state() == QProcess::NotRunning;
  });
  const QString number = QString::fromUtf8(xvfb_.readLine()).trimmed();
  if (!numbered || number.isEmpty()) {
    *error = QStringLiteral("Xvfb gave no display number");
    return false;
  }
  // A written "99" becomes ":99".
  display_ = QLatin1Char(':') + number;

  // The window manager is ready once it has announced itself on the root window. One
  // that gives up at start (it happens, rarely, on a busy machine) is started again.
  wm_.setProcessEnvironment(Environment());
  wm_.setProcessChannelMode(QProcess::MergedChannels);
  QString said;
  bool started = false;
  // Each poll restarts openbox if it is not running. Before each restart after the first, its
  // merged output is added to `said`. A failed start returns false, so the next poll tries again
  // until the deadline.
  const bool managed = WaitUntil([&] {
    if (wm_.state() == QProcess::NotRunning) {
      if (started) said += QString::fromUtf8(wm_.readAll());
      started = true;
      wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
      if (!wm_.waitForStarted(5000)) return false;
    }
    // Openbox counts as ready once xprop's output for the root property contains "window id". A
    // failed xprop yields an empty string, which never matches.
    return Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .value_or(QString())
        .contains(QStringLiteral("window id"));
  });
  if (!managed) {
    *error = QStringLiteral("openbox did not take the display (package openbox); it said: ") + said;
    return false;
  }
  return true;
}

QProcessEnvironment XSession::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  Isolate(env, display_);
  return env;
}

std::optional<QString> XSession::Run(const QString& program, const QStringList& args, int ms) const {
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.start(program, args);
  // A timeout, a crash and a nonzero exit all give nullopt. A process still running is killed and
  // waited for up to 1 s, so that it ends before the QProcess goes away.
  if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(1000);
    }
    return std::nullopt;
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// ---- Tool

Tool::Tool(XSession& x, QString program, QString language)
    : x_(x), program_(std::move(program)), language_(std::move(language)) {}

Tool::~Tool() { StopProcess(process_); }

bool Tool::Start(QString* error) {
  // The desktop's opener, as a recorder: one line per call.
  const QString bin = dir_.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  QFile opener(bin + QStringLiteral("/xdg-open"));
  if (!opener.open(QIODevice::WriteOnly)) {
    *error = QStringLiteral("cannot write the stand-in xdg-open");
    return false;
  }
  opener.write("#!/bin/sh\n{ printf '%s' \"$#\"; printf ' %s' \"$@\"; printf '\\n'; } >> \"$XDG_OPEN_LOG\"\n");
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcessEnvironment env = x_.Environment();
  // The script's directory comes first on PATH, so the program finds it before the system's
  // xdg-open.
  env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  env.insert(QStringLiteral("XDG_OPEN_LOG"), dir_.filePath(QStringLiteral("opened")));
  // Qt speaks AT-SPI without waiting for a screen reader to ask for it.
  env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // The language comes from LANG alone, as on a desktop set up for one language.
  env.insert(QStringLiteral("LANG"), language_);
  // These override LANG, so they are removed for LANG to decide alone.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(QString::fromLatin1(name));
  if (!systemBus_.isEmpty()) env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus_);
  process_.setProcessEnvironment(env);
  // Created before the program starts, so that the event of a popup menu's showing cannot come
  // before the watch listens.
  menus_ = std::make_unique<MenuWatch>();
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.setStandardOutputFile(dir_.filePath(QStringLiteral("tool.log")));
  process_.start(program_, {});
  if (!process_.waitForStarted(5000)) {
    *error = QStringLiteral("cannot start ") + program_;
    return false;
  }
  // Each poll asks the bus again: Window() stays null until a dialog child exists, and a null
  // object has no state.
  if (!WaitUntil([this] { return Window().Has(Accessible::State::Showing); })) {
    QFile log(dir_.filePath(QStringLiteral("tool.log")));
    log.open(QIODevice::ReadOnly);
    *error =
        QStringLiteral("the window did not show; the program wrote:\n") + QString::fromUtf8(log.readAll().right(4000));
    return false;
  }
  // The assignment inside the condition stores the id that ends the wait.
  if (!WaitUntil([this] { return !(windowId_ = FindWindow()).isEmpty(); })) {
    *error = QStringLiteral("no X window of the process has the window's size");
    return false;
  }
  // The window manager gives a new window the focus; keys go where the focus is.
  auto active = [this] { return Window().Has(Accessible::State::Active); };
  // The window gets 5 s to become active by itself. After that, xdotool activates it explicitly
  // and the full deadline applies.
  if (!WaitUntil(active, 5000)) {
    XDo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId_});
    if (!WaitUntil(active)) {
      *error = QStringLiteral("the window never became active");
      return false;
    }
  }
  return true;
}

// The accessible extents give only a size, so the X window is matched by width and height among
// the process's visible windows. The first one whose xdotool geometry has both values is returned.
QString Tool::FindWindow() {
  const QRect size = Window().Extents();
  const QStringList ids =
      x_.Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(process_.processId())})
          .value_or(QString())
          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& id : ids) {
    const QString shell =
        x_.Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
            .value_or(QString());
    if (shell.contains(QStringLiteral("WIDTH=%1\n").arg(size.width())) &&
        shell.contains(QStringLiteral("HEIGHT=%1\n").arg(size.height()))) {
      return id;
    }
  }
  return QString();
}

Accessible Tool::Application() {
  // Looked up once: the application object stays while the program runs.
  if (application_.IsNull()) application_ = Accessible::ApplicationOf(process_.processId());
  return application_;
}

// The dialog and its controls stay the same objects while the program runs: each is
// looked up once, so that a read costs one request to the window, not a walk.
Accessible Tool::Window() {
  // Without a break, the last child with role "dialog" wins. While none is found, each call walks
  // the children again.
  if (window_.IsNull()) {
    for (const Accessible& w : Application().Children()) {
      if (w.Role() == QStringLiteral("dialog")) window_ = w;
    }
  }
  return window_;
}

Accessible Tool::Control(int id) {
  const auto known = controls_.find(id);
  if (known != controls_.end()) return known->second;
  // The control's position in kControls is its index among the dialog's accessible children. An
  // unknown id, or a dialog with fewer children, gives a null object, and such a result is not
  // cached.
  const auto* begin = std::begin(kControls);
  const auto* at = std::find_if(begin, std::end(kControls), [id](const ControlTemplate& c) { return c.id == id; });
  if (at == std::end(kControls)) return {};
  const std::vector<Accessible> children = Window().Children();
  const auto index = static_cast<size_t>(at - begin);
  if (index >= children.size()) return {};
  controls_.emplace(id, children[index]);
  return children[index];
}

Accessible Tool::Menu() { return menus_ == nullptr ? Accessible() : menus_->Current(); }

QStringList Tool::Labels(int listId) {
  QStringList labels;
  // Only children with role "list item" count, so headers or scroll bars among the children do not
  // shift rows.
  for (const Accessible& item : Control(listId).Children()) {
    if (item.Role() == QStringLiteral("list item")) labels << item.Name();
  }
  return labels;
}

QStringList Tool::ItemDescriptions(int listId) {
  QStringList descriptions;
  for (const Accessible& item : Control(listId).Children()) {
    if (item.Role() == QStringLiteral("list item")) descriptions << item.Description();
  }
  return descriptions;
}

// Rows are numbered among list items only; the first selected one is returned.
int Tool::Selected(int listId) {
  int row = 0;
  for (const Accessible& item : Control(listId).Children()) {
    if (item.Role() != QStringLiteral("list item")) continue;
    if (item.Has(Accessible::State::Selected)) return row;
    ++row;
  }
  return -1;
}

Accessible Tool::ItemOf(int listId, int row) {
  int at = 0;
  for (const Accessible& item : Control(listId).Children()) {
    if (item.Role() != QStringLiteral("list item")) continue;
    // `row` counts list items only, so row 0 is the first list item even when other children come
    // before it.
    if (at++ == row) return item;
  }
  return {};
}

QStringList Tool::MenuEntries() {
  QStringList entries;
  for (const Accessible& e : Menu().Children()) {
    if (e.Role() == QStringLiteral("menu item")) entries << e.Name();
  }
  return entries;
}

namespace {
// (-1, -1) for an unreadable rectangle. MoveTo rejects negative points, so a click then fails
// instead of landing at the screen's origin.
QPoint CenterOrNone(const QRect& r) { return r.isEmpty() ? QPoint(-1, -1) : r.center(); }
}  // namespace

QPoint Tool::CenterOf(int controlId) { return CenterOrNone(Control(controlId).Extents()); }

QPoint Tool::ItemCenter(int listId, int row) { return CenterOrNone(ItemOf(listId, row).Extents()); }

QPoint Tool::CharPoint(int paneId, int position) {
  const Accessible pane = Control(paneId);
  const QRect c = pane.CharacterExtents(position);
  const QRect area = pane.Extents();
  const QRect first = pane.CharacterExtents(0);
  if (c.isEmpty() || area.isEmpty() || first.isEmpty()) return QPoint(-1, -1);
  const int x = c.left() + std::min(1, c.width() / 4);
  // Qt's plain text edit places every character on the first line and finds none at a
  // point, so the height is found by clicking: from the line's estimated place, up and
  // down until the caret lands on `position`.
  const int line = static_cast<int>(pane.Text().left(position).count(QLatin1Char('\n')));
  const int margin = first.left() - area.left();
  const int estimate = area.top() + margin + line * first.height() + first.height() / 2;
  const int step = std::max(2, first.height() / 3);
  for (int i = 0; i < 16; ++i) {
    // Offsets alternate around the estimate: 0, -1, +1, -2, +2 … steps, ending at -8. With the
    // example above, the tries are 141, 136, 146, 131 and so on.
    const int y = estimate + (i % 2 == 0 ? 1 : -1) * ((i + 1) / 2) * step;
    // Points on or outside the pane's top and bottom edges are skipped and cost no click.
    if (y <= area.top() || y >= area.bottom()) continue;
    const int before = Caret(paneId);
    // Each try is a real click, so the caret is left wherever the last try put it.
    if (!Click(QPoint(x, y))) return QPoint(-1, -1);
    // A click on the caret's own place changes nothing: the wait ends without a change.
    WaitUntil([&] { return Caret(paneId) != before; }, 500);
    if (Caret(paneId) == position) return QPoint(x, y);
  }
  return QPoint(-1, -1);
}

bool Tool::XDo(const QStringList& args) { return x_.Run(QStringLiteral("xdotool"), args).has_value(); }

// No --sync: this xdotool waits for ever when the pointer is already there. The X server
// handles one client's requests in order, so a click after the move lands on the point.
bool Tool::MoveTo(QPoint at) {
  if (at.x() < 0 || at.y() < 0) return false;
  return XDo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

// Nothing is clicked unless the move succeeded. `count` clicks are sent 40 ms apart, so a count of
// 2 makes a double click.
bool Tool::Click(QPoint at, int button, int count) {
  return MoveTo(at) && XDo({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                            QStringLiteral("--delay"), QStringLiteral("40"), QString::number(button)});
}

bool Tool::Press(int button) { return XDo({QStringLiteral("mousedown"), QString::number(button)}); }
bool Tool::Release(int button) { return XDo({QStringLiteral("mouseup"), QString::number(button)}); }
// Without --window: a key sent to a window that closes on its press would stay held.
bool Tool::Key(const QString& keysym) { return XDo({QStringLiteral("key"), keysym}); }

// The key is released even when the program has not ended in time. The result reports only whether
// it ended.
bool Tool::KeyThatEnds(const QString& keysym, int ms, int* exitCode, bool* crashed) {
  if (!XDo({QStringLiteral("keydown"), keysym})) return false;
  const bool ended = WaitForExit(ms, exitCode, crashed);
  XDo({QStringLiteral("keyup"), keysym});
  return ended;
}

bool Tool::HoldKey(const QString& keysym, int ms) {
  if (!XDo({QStringLiteral("keydown"), keysym})) return false;
  // Blocks the calling thread for the whole hold.
  QThread::msleep(static_cast<unsigned long>(ms));
  return XDo({QStringLiteral("keyup"), keysym});
}

bool Tool::ChooseMenuEntry(int index) {
  QPoint entry;
  // Polls until the menu exists, has an `index`-th menu item and that item's extents can be read.
  // Menu items are counted the way MenuEntries counts them.
  const bool open = WaitUntil([&] {
    int at = 0;
    for (const Accessible& e : Menu().Children()) {
      if (e.Role() != QStringLiteral("menu item")) continue;
      if (at++ == index) {
        entry = CenterOrNone(e.Extents());
        return entry.x() >= 0;
      }
    }
    return false;
  });
  return open && Click(entry);
}

QString Tool::Clipboard() const {
  // Empty when xclip fails or takes longer than Run's 10 s.
  return x_
      .Run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
      .value_or(QString());
}

// One entry per call of the recording xdg-open script. A program that never called it has no log
// file and gets an empty list.
QStringList Tool::OpenerCalls() const {
  QFile log(dir_.filePath(QStringLiteral("opened")));
  if (!log.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Tool::Output() const {
  QFile log(dir_.filePath(QStringLiteral("tool.log")));
  if (!log.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(log.readAll());
}

// The whole output is returned only when it carries a sanitizer's mark. Otherwise the result is
// empty, whatever the program wrote.
QString Tool::Stop() {
  StopProcess(process_);
  const QString output = Output();
  const bool reported =
      output.contains(QStringLiteral("Sanitizer")) || output.contains(QStringLiteral("runtime error:"));
  return reported ? output : QString();
}

bool Tool::WaitForExit(int ms, int* exitCode, bool* crashed) {
  // A program that has already ended gives its status at once, without waiting.
  if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(ms)) return false;
  *exitCode = process_.exitCode();
  *crashed = process_.exitStatus() == QProcess::CrashExit;
  return true;
}

bool Tool::Screenshot(const QString& file) const {
  return x_.Run(QStringLiteral("import"), {QStringLiteral("-window"), windowId_, QStringLiteral("-frame"), file})
      .has_value();
}

// ---- Announcer

struct Announcer::Impl {
  // The destination is fixed per family at construction. The condition variable wakes the thread
  // of Every early when Stop is called.
  TQCommonSocket socket;
  std::u16string to;
  std::condition_variable wake;
};

Announcer::Announcer(bool v6, const std::u16string& bindText, Text text)
    : impl_(std::make_unique<Impl>()), text_(std::move(text)) {
  impl_->socket.SetType(platform::kSockDgram);
  if (v6) impl_->socket.SetFamily(platform::kAfInet6);
  // Ok() is true only when the socket was both created and bound. Without that, Once never sends.
  ok_ = impl_->socket.CreateSocket() && impl_->socket.Bind(bindText);
  impl_->to = v6 ? u"[ff12::2115]:30001" : u"239.255.0.1:30001";
}

Announcer::~Announcer() {
  // The thread is joined before the socket closes, so no send reaches a closed socket.
  Stop();
  impl_->socket.CloseSocket();
}

bool Announcer::Once() {
  std::string bytes;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The sequence number is the count of announcements sent so far, so the first one is made with
    // 0. text_ is read under the mutex because SetText may replace it at the same moment.
    bytes = text_(sent_.load());
  }
  const bool sent = ok_ && impl_->socket.SendTo(bytes.data(), static_cast<int32_t>(bytes.size()), impl_->to, 0) ==
                               static_cast<int32_t>(bytes.size());
  // Only a datagram sent whole counts, so a failed send leaves the next sequence number unchanged.
  if (sent) ++sent_;
  return sent;
}

void Announcer::Every(int intervalMs) {
  // Stop joins any earlier thread before stop_ is cleared. Without it, two threads would send at
  // once, and assigning to a joinable thread_ would terminate the process.
  Stop();
  stop_ = false;
  thread_ = std::thread([this, intervalMs] {
    while (!stop_) {
      Once();
      std::unique_lock<std::mutex> lock(mutex_);
      // Waits out the interval, but returns as soon as stop_ is set. The lock is released at the
      // end of each pass, so Once can take the mutex again.
      impl_->wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop_.load(); });
    }
  });
}

void Announcer::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the thread cannot check stop_, miss the notify and then sleep a full
    // interval.
    stop_ = true;
  }
  impl_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Announcer::SetText(Text text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  text_ = std::move(text);
}

namespace {
QString IpOutput(const QStringList& args) {
  QProcess ip;
  ip.start(QStringLiteral("ip"), args);
  // Empty when ip does not finish within 5 s.
  if (!ip.waitForFinished(5000)) return QString();
  return QString::fromUtf8(ip.readAllStandardOutput());
}
}  // namespace

QString LinkLocalAddress(const QString& interface) {
  const QString line =
      IpOutput({QStringLiteral("-6"), QStringLiteral("-o"), QStringLiteral("addr"), QStringLiteral("show"),
                QStringLiteral("dev"), interface, QStringLiteral("scope"), QStringLiteral("link")});
  const qsizetype at = line.indexOf(QStringLiteral("inet6 "));
  // The text after the first "inet6 " up to the prefix slash: "inet6 fe80::1/64 scope link" gives
  // "fe80::1". Empty without a link-local address.
  return at < 0 ? QString() : line.mid(at + 6).section(QLatin1Char('/'), 0, 0);
}

int InterfaceIndex(const QString& interface) {
  // "3: mc0@mc1: <...": the number before the first colon.
  const QString line = IpOutput(
      {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"), interface});
  bool ok = false;
  // Empty or unexpected output fails toInt, which gives -1.
  const int index = line.section(QLatin1Char(':'), 0, 0).toInt(&ok);
  return ok ? index : -1;
}

}  // namespace realinput

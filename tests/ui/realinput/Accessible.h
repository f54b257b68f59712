#pragma once
// One object of a program's accessibility tree as assistive technology reads it: AT-SPI
// over the accessibility bus (libatspi). Every read asks the program again (nothing is
// cached, since no event loop of libatspi runs here), so a read sees the window as it is
// now; an object that has gone reads as empty. The process must be on the same session
// bus as the program (see RunOnOwnBus).

#include <QRect>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// libatspi's own struct names, declared here so that users need not include GLib.
// NOLINTBEGIN(bugprone-reserved-identifier)
struct _AtspiAccessible;
struct _AtspiEvent;
struct _AtspiEventListener;
// NOLINTEND(bugprone-reserved-identifier)

namespace realinput {

class Accessible {
 public:
  enum class State { Showing, Active, Focused, Checked, Selected };

  Accessible() = default;
  ~Accessible();
  Accessible(const Accessible& other);
  Accessible& operator=(const Accessible& other);

  // The accessible application of process `pid`, or a null object when none is on the bus.
  static Accessible ApplicationOf(qint64 pid);

  bool IsNull() const { return object_ == nullptr; }
  // The role's name as AT-SPI spells it: "list", "list item", "check box", "text", ...
  QString Role() const;
  QString Name() const;
  // What a screen reader says after the name (Qt's accessible description).
  QString Description() const;
  bool Has(State state) const;
  std::vector<Accessible> Children() const;
  // The first descendant (depth first, this one included) with `role`, and `name` unless empty.
  Accessible Find(const QString& role, const QString& name = QString()) const;
  // The names of the objects this one is labelled by.
  QStringList LabelledBy() const;
  // On the screen; empty when it cannot be read.
  QRect Extents() const;

  // The text interface: the whole text, the caret, the first selected range and where
  // the character at `offset` lies on the screen.
  QString Text() const;
  int Caret() const;
  std::pair<int, int> Selection() const;
  QRect CharacterExtents(int offset) const;
  // The offset of the character at a point of the screen, -1 for none.
  int OffsetAtPoint(QPoint at) const;

 private:
  friend class MenuWatch;
  explicit Accessible(_AtspiAccessible* adopted) : object_(adopted) {}
  _AtspiAccessible* object_ = nullptr;
};

// Popup menus are no children of their application in Qt's tree: a screen reader learns
// of one from the event of its showing, and so does this watch, from its construction on.
class MenuWatch {
 public:
  MenuWatch();
  ~MenuWatch();
  MenuWatch(const MenuWatch&) = delete;
  MenuWatch& operator=(const MenuWatch&) = delete;

  // Takes in the events that have arrived; the menu shown last while it still shows,
  // else a null object.
  Accessible Current();

 private:
  static void OnEvent(_AtspiEvent* event, void* self);
  _AtspiEventListener* listener_ = nullptr;
  Accessible last_;
};

// Runs this program again under dbus-run-session unless it already runs on a bus of its
// own: the window and the test then share a session bus, and with it an accessibility
// bus, that nothing else uses and that ends with the test. Call first in main().
void RunOnOwnBus(int argc, char** argv);

}  // namespace realinput

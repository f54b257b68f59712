/*
 * Wraps libatspi accessibility objects in a reference-counted value type, so tests can walk a
 * running application's accessible tree and read roles, names, states, text, caret, selection and
 * screen geometry. Every query checks for a null object first and answers with an empty value, -1
 * or false on failure, with libatspi errors dropped by the scoped Error holder. MenuWatch listens
 * for showing-state changes and remembers the last menu that appeared, pumping the default GLib
 * main context to deliver queued events. RunOnOwnBus re-executes the program under a private D-Bus
 * session in a fresh runtime folder, and on that second pass asks the session bus for the
 * accessibility bus address and exports it for libatspi.
 */
#include "tests/ui/realinput/Accessible.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace realinput {

namespace {

// Frees a libatspi result at the end of the scope; errors are dropped, a failed read is
// an empty result.
struct Error {
  GError* e = nullptr;
  ~Error() {
    if (e != nullptr) g_error_free(e);
  }
  // Overloading unary & lets an Error be passed straight where libatspi wants a GError**, so the
  // call writes into e and the destructor frees it.
  GError** operator&() { return &e; }
};

// Takes ownership of a GLib-allocated string, converts it from UTF-8 and frees it; a null pointer
// gives a null QString.
QString TakeString(gchar* s) {
  const QString text = s == nullptr ? QString() : QString::fromUtf8(s);
  g_free(s);
  return text;
}

// Copies and frees an AtspiRect; a null pointer yields an empty QRect, which callers pass on as
// "no extents".
QRect TakeRect(AtspiRect* r) {
  if (r == nullptr) return {};
  const QRect rect(r->x, r->y, r->width, r->height);
  g_free(r);
  return rect;
}

// The function-local static runs atspi_init once per process, however often Init is called.
void Init() {
  static const bool done = [] {
    atspi_init();
    return true;
  }();
  (void)done;
}

AtspiStateType StateType(Accessible::State s) {
  switch (s) {
    case Accessible::State::Showing: return ATSPI_STATE_SHOWING;
    case Accessible::State::Active: return ATSPI_STATE_ACTIVE;
    case Accessible::State::Focused: return ATSPI_STATE_FOCUSED;
    case Accessible::State::Checked: return ATSPI_STATE_CHECKED;
    case Accessible::State::Selected: return ATSPI_STATE_SELECTED;
  }
  // Reached only for a value outside the enum's listed states.
  return ATSPI_STATE_INVALID;
}

}  // namespace

Accessible::~Accessible() {
  if (object_ != nullptr) g_object_unref(object_);
}

// Copies share the object and each adds its own reference, so every copy's destructor unrefs
// exactly once.
Accessible::Accessible(const Accessible& other) : object_(other.object_) {
  if (object_ != nullptr) g_object_ref(object_);
}

Accessible& Accessible::operator=(const Accessible& other) {
  if (this == &other) return *this;
  // The new object is referenced before the old one is dropped, so two wrappers sharing one object
  // never take its count to zero in between.
  if (other.object_ != nullptr) g_object_ref(other.object_);
  if (object_ != nullptr) g_object_unref(object_);
  object_ = other.object_;
  return *this;
}

// Searches only the desktop's direct children, comparing each one's process id with pid cast to
// guint; no match gives a null Accessible.
Accessible Accessible::ApplicationOf(qint64 pid) {
  Init();
  const Accessible desktop(atspi_get_desktop(0));
  if (desktop.IsNull()) return {};
  for (const Accessible& app : desktop.Children()) {
    Error error;
    if (atspi_accessible_get_process_id(app.object_, &error) == static_cast<guint>(pid)) return app;
  }
  return {};
}

QString Accessible::Role() const {
  if (object_ == nullptr) return {};
  Error error;
  return TakeString(atspi_accessible_get_role_name(object_, &error));
}

QString Accessible::Name() const {
  if (object_ == nullptr) return {};
  Error error;
  return TakeString(atspi_accessible_get_name(object_, &error));
}

QString Accessible::Description() const {
  if (object_ == nullptr) return {};
  Error error;
  return TakeString(atspi_accessible_get_description(object_, &error));
}

bool Accessible::Has(State state) const {
  if (object_ == nullptr) return false;
  // A fresh state set is fetched on each call, so the answer reflects the object's current state.
  AtspiStateSet* set = atspi_accessible_get_state_set(object_);
  if (set == nullptr) return false;
  const bool has = atspi_state_set_contains(set, StateType(state));
  g_object_unref(set);
  return has;
}

std::vector<Accessible> Accessible::Children() const {
  std::vector<Accessible> children;
  if (object_ == nullptr) return children;
  Error error;
  const gint count = atspi_accessible_get_child_count(object_, &error);
  for (gint i = 0; i < count; ++i) {
    Error childError;
    Accessible child(atspi_accessible_get_child_at_index(object_, i, &childError));
    // Children that fail to load are skipped, so positions in the result can differ from the
    // object's own child indices.
    if (!child.IsNull()) children.push_back(child);
  }
  return children;
}

Accessible Accessible::Find(const QString& role, const QString& name) const {
  if (object_ == nullptr) return {};
  // Depth-first pre-order search that includes this object itself, so the first match reached
  // wins; an empty name matches any name, e.g. Find("menu", "") returns the first menu found.
  if (Role() == role && (name.isEmpty() || Name() == name)) return *this;
  for (const Accessible& child : Children()) {
    Accessible found = child.Find(role, name);
    if (!found.IsNull()) return found;
  }
  return {};
}

// Collects, in order, the names of all targets of every labelled-by relation; each relation is
// unreffed in the loop and the array is freed afterwards.
QStringList Accessible::LabelledBy() const {
  QStringList names;
  if (object_ == nullptr) return names;
  Error error;
  GArray* relations = atspi_accessible_get_relation_set(object_, &error);
  if (relations == nullptr) return names;
  for (guint i = 0; i < relations->len; ++i) {
    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
    if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) {
      for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
        names << Accessible(atspi_relation_get_target(relation, t)).Name();
      }
    }
    g_object_unref(relation);
  }
  g_array_free(relations, TRUE);
  return names;
}

QRect Accessible::Extents() const {
  if (object_ == nullptr) return {};
  AtspiComponent* component = atspi_accessible_get_component_iface(object_);
  if (component == nullptr) return {};
  Error error;
  // Screen coordinates; an object without a component interface gives an empty rect.
  const QRect rect = TakeRect(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error));
  g_object_unref(component);
  return rect;
}

QString Accessible::Text() const {
  if (object_ == nullptr) return {};
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) return {};
  Error error;
  // An end offset of -1 asks for the text through to its end.
  const QString all = TakeString(atspi_text_get_text(text, 0, -1, &error));
  g_object_unref(text);
  return all;
}

int Accessible::Caret() const {
  if (object_ == nullptr) return -1;
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) return -1;
  Error error;
  const int caret = atspi_text_get_caret_offset(text, &error);
  g_object_unref(text);
  // The error check tells a real caret at offset 0 apart from a failed read; every failure path
  // returns -1.
  return error.e == nullptr ? caret : -1;
}

// Gives the first selection's start and end offsets; {0, 0} when the count was read and nothing is
// selected, and {-1, -1} when there is no object or text interface or a read failed.
std::pair<int, int> Accessible::Selection() const {
  std::pair<int, int> range{-1, -1};
  if (object_ == nullptr) return range;
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) return range;
  Error countError;
  if (atspi_text_get_n_selections(text, &countError) > 0) {
    Error error;
    if (AtspiRange* r = atspi_text_get_selection(text, 0, &error)) {
      range = {r->start_offset, r->end_offset};
      g_free(r);
    }
  } else if (countError.e == nullptr) {
    range = {0, 0};
  }
  g_object_unref(text);
  return range;
}

QRect Accessible::CharacterExtents(int offset) const {
  if (object_ == nullptr) return {};
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) return {};
  Error error;
  const QRect rect = TakeRect(atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &error));
  g_object_unref(text);
  return rect;
}

MenuWatch::MenuWatch() {
  Init();
  // This object is passed as listener data, so the watch must stay at its address while the
  // listener is registered.
  listener_ = atspi_event_listener_new(&MenuWatch::OnEvent, this, nullptr);
  Error error;
  atspi_event_listener_register(listener_, "object:state-changed:showing", &error);
}

MenuWatch::~MenuWatch() {
  Error error;
  atspi_event_listener_deregister(listener_, "object:state-changed:showing", &error);
  g_object_unref(listener_);
  // Events still queued for this watch find no listener any more.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void MenuWatch::OnEvent(AtspiEvent* event, void* self) {
  auto* watch = static_cast<MenuWatch*>(self);
  // detail1 is 1 when the state became set, so only objects that started showing are kept.
  if (event->detail1 == 1 && event->source != nullptr) {
    // event->source belongs to the event, which is freed below, so an extra reference is taken for
    // the wrapper to own.
    const Accessible source(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    const QString role = source.Role();
    if (role == QStringLiteral("popup menu") || role == QStringLiteral("menu")) watch->last_ = source;
  }
  // The callback owns the event and must free it.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Dispatches pending events without blocking, then returns the last menu seen only while it is
// still showing; a menu that has closed gives null.
Accessible MenuWatch::Current() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (last_.IsNull() || !last_.Has(Accessible::State::Showing)) return {};
  return last_;
}

int Accessible::OffsetAtPoint(QPoint at) const {
  if (object_ == nullptr) return -1;
  AtspiText* text = atspi_accessible_get_text_iface(object_);
  if (text == nullptr) return -1;
  Error error;
  const int offset = atspi_text_get_offset_at_point(text, at.x(), at.y(), ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(text);
  // -1 on a failed read, the same as for a missing object or text interface.
  return error.e == nullptr ? offset : -1;
}

void RunOnOwnBus(int argc, char** argv) {
  // The variable marks the second pass: unset means this process has not yet been re-executed
  // under its own bus.
  if (qgetenv("NASFINDER_OWN_BUS") != "1") {
    // The accessibility bus's socket goes into the runtime folder: one of its own, so
    // that runs side by side never share it, removed when the bus has ended.
    char runtime[] = "/tmp/nasfinder-bus-XXXXXX";
    // mkdtemp replaces the Xs in place, so runtime then holds the created folder's path.
    if (mkdtemp(runtime) == nullptr) {
      std::fprintf(stderr, "%s: cannot make a runtime folder: %m\n", argv[0]);
      std::exit(2);
    }
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("NASFINDER_OWN_BUS", "1", 1);
    // Drops any inherited address so the re-executed program cannot reach an outside accessibility
    // bus.
    unsetenv("AT_SPI_BUS_ADDRESS");
    // sh -c takes "sh" as $0 and the original argv as "$@"; e.g. "./tests -v" becomes sh -c script
    // sh ./tests -v, and the script removes the runtime folder and exits with the program's
    // status.
    std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>("-c"),
                            const_cast<char*>("dbus-run-session -- \"$@\"; s=$?; rm -rf \"$XDG_RUNTIME_DIR\"; exit $s"),
                            const_cast<char*>("sh")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // execvp returns only on failure.
    execvp(args[0], args.data());
    std::fprintf(stderr, "%s: cannot run sh: %m\n", argv[0]);
    std::exit(2);
  }
  // The session bus starts the accessibility bus on the first request. This process reads
  // it by its address, never through a display; the window finds it through the session
  // bus (Qt does not register its application when given the address).
  QProcess send;
  send.start(QStringLiteral("dbus-send"),
             {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
              QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
  // Waits up to 20 seconds; on timeout the output may be empty and the match below fails.
  send.waitForFinished(20000);
  // The reply prints the address as a quoted string, which the capture group extracts.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("string \"([^\"]+)\"")).match(QString::fromUtf8(send.readAllStandardOutput()));
  if (!m.hasMatch()) {
    std::fprintf(stderr, "%s: no accessibility bus (package at-spi2-core): %s\n", argv[0],
                 send.readAllStandardError().constData());
    std::exit(2);
  }
  qputenv("AT_SPI_BUS_ADDRESS", m.captured(1).toUtf8());
}

}  // namespace realinput

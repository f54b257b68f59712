// XSession::KeyRepeat, apart from the rest of the harness: Xlib's headers define macros
// (None, Bool, Status) that Qt's headers must come before.
#include "tests/ui/realinput/RealWindow.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
// clang-format on

namespace realinput {

bool XSession::KeyRepeat(bool* on, int* delayMs, int* intervalMs) const {
  ::Display* display = XOpenDisplay(display_.toLocal8Bit().constData());
  if (display == nullptr) return false;
  XKeyboardState state{};
  XGetKeyboardControl(display, &state);
  unsigned delay = 0, interval = 0;
  const bool read = XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval) != 0;
  XCloseDisplay(display);
  if (!read) return false;
  *on = state.global_auto_repeat == AutoRepeatModeOn;
  *delayMs = static_cast<int>(delay);
  *intervalMs = static_cast<int>(interval);
  return true;
}

}  // namespace realinput

/*
 * Gives the base delegate, which handles nothing, its single default body.
 */
#include "runtime/TQEventsWindowDelegate.h"

platform::LResult TQEventsWindowDelegate::OnWindowMessage(TQEventsWindow*, platform::WindowHandle, uint32_t,
                                                          platform::WParam, platform::LParam, bool*) {
  return 0;
}

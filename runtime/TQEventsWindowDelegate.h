#pragma once
// TQEventsWindowDelegate: the handler an events window offers each of its messages to.
//
// Called only on the thread that created the window, from that thread's pump. A delegate
// that handles a message sets *handled to true and returns the result the window is to
// give; otherwise the window gives the message default processing. Not owned by the
// window: the owner keeps it alive while the window exists.

#include "platform/MessageQueue.h"

class TQEventsWindow;

class TQEventsWindowDelegate {
 public:
  virtual ~TQEventsWindowDelegate() = default;

  // The base handles nothing: it returns 0 and leaves *handled as it is.
  virtual platform::LResult OnWindowMessage(TQEventsWindow* window, platform::WindowHandle handle, uint32_t message,
                                            platform::WParam wParam, platform::LParam lParam, bool* handled);
};

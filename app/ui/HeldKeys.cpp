/*
 * Tracks, per X key code, whether the key's latest press came from the server's auto-repeat. A
 * release records its time, and a press carrying exactly that time counts as a repeat. Every event
 * is passed on to Qt unchanged.
 */
#include "app/ui/HeldKeys.h"

#include <QByteArray>
#include <xcb/xcb.h>

bool HeldKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != QByteArrayLiteral("xcb_generic_event_t") || message == nullptr) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The high bit only marks an event sent by another client, so masking it keeps such events too.
  const uint8_t type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  // A press and a release share one layout.
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  const uint8_t code = key->detail;
  if (type == XCB_KEY_RELEASE) {
    releasedAt_[code] = key->time;
    released_[code] = true;
  } else {
    // A fresh press after a release at another time, or with no release since the last press,
    // clears the mark.
    repeating_[code] = released_[code] && releasedAt_[code] == key->time;
    released_[code] = false;
  }
  return false;  // Qt goes on to handle every event
}

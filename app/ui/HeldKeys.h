#pragma once
// HeldKeys: which keys the X server is repeating because they are held down. The server
// repeats a held key as a release and a press of the same time; Qt marks such a press as
// a repeat only when it read both together, and the accessibility bridge hands the
// window copies of key events without their time. This filter reads the server's own
// events, before Qt, in their order. Other platforms mark repeats themselves (see
// QKeyEvent::isAutoRepeat). User-interface thread only.

#include <QAbstractNativeEventFilter>
#include <array>
#include <cstdint>

class HeldKeys : public QAbstractNativeEventFilter {
 public:
  // True from a repeated press of the key (by its X key code, QKeyEvent::nativeScanCode)
  // until its next fresh press.
  bool Repeating(quint32 keyCode) const { return keyCode < repeating_.size() && repeating_[keyCode]; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::array<uint32_t, 256> releasedAt_{};  // the time of each key's last release
  std::array<bool, 256> released_{};        // released since its last press
  std::array<bool, 256> repeating_{};
};

#pragma once
// TQNotificationReceiver / TQNotificationObserver: what the notification center calls.
//
// OnNotification runs synchronously on the posting thread, inside the dispatch of the
// name's observer list, with that list's reentrant lock held: an observer may post,
// register or unregister from inside it on the same thread. An observer that must act on
// another thread retains the notification and hands it over (see CGNotification).
//
// Virtual operations in slot order: OnNotification, StartObserving, StopObserving.
// Observers are not deleted through these bases.

#include <cstdint>

class TQNotification;
class TQNotificationCenter;

class TQNotificationReceiver {
 public:
  virtual void OnNotification(TQNotification* notification) = 0;

 protected:
  ~TQNotificationReceiver() = default;
};

class TQNotificationObserver : public TQNotificationReceiver {
 public:
  // Does nothing here.
  void OnNotification(TQNotification* notification) override;
  // Registers this observer for `name` with `context` on `center` (the process-wide
  // center when null); the name's id, 0 on failure.
  virtual uint32_t StartObserving(const char16_t* name, uintptr_t context = 0, TQNotificationCenter* center = nullptr);
  // Removes the registration with `context` under `name`, or under every name when
  // `name` is null.
  virtual void StopObserving(const char16_t* name, uintptr_t context = 0, TQNotificationCenter* center = nullptr);

 protected:
  ~TQNotificationObserver() = default;
};

#pragma once
// TQObserverInfo / TQNotificationObserverList: the registrations of one name, in
// registration order, with the name's id and text.
//
// Threads: every operation takes the list's reentrant spin lock (TQAtomLockerV), and a
// dispatch holds it while the observers run. An observer may therefore add or remove
// registrations of this list from inside its OnNotification on the same thread; another
// thread waits until the dispatch has finished.
// Deferred removal: a removal during a dispatch only marks the registration inactive
// (it is skipped from then on); the outermost dispatch frees the marked ones when it
// ends. Registrations appended during a dispatch are reached in the same pass.
// Lock order: this list's lock may be held while the center's gate is taken, never the
// reverse.
//
// Virtual operations in slot order: the destructor, then Clear (the list's remove-all).

#include <cstdint>
#include <string>

#include "base/TQAtomLocker.h"
#include "base/TQCLoopList.h"

class TQNotification;
class TQNotificationObserver;

struct TQObserverInfo {
  TQNotificationObserver* observer = nullptr;  // not owned
  uintptr_t context = 0;
  // 0 = removed while a dispatch ran, waiting to be purged.
  int32_t active = 0;
};

class TQNotificationObserverList : public TQCLoopList<TQObserverInfo> {
 public:
  explicit TQNotificationObserverList(std::u16string listName = {});
  ~TQNotificationObserverList() override;

  // Registers `observer`, or, when it is registered already, replaces its context and
  // makes it active again (the context is not compared).
  void Add(TQNotificationObserver* observer, uintptr_t context);
  // With an observer: the first registration of that observer with that context. With
  // null: every registration. Freed at once, or made inactive during a dispatch.
  void Remove(TQNotificationObserver* observer, uintptr_t context);
  // Calls every active registration with context 0, in order, on the calling thread.
  // Registrations with another context stay registered but are never called.
  void Dispatch(TQNotification* notification);

  // Takes and gives back the list's lock (reentrant on the holding thread).
  void Lock() { locker->Lock(); }
  void Unlock() { locker->Unlock(); }
  // True when at least one registration exists; under the list's lock.
  bool HasRegistrations();

  int32_t id = 0;
  const std::u16string name;
  TQAtomLockerV* const locker;  // owned
  // Dispatches of this list running (nested on the holding thread).
  int32_t depth = 0;
  // Registrations made inactive during a dispatch and not yet purged.
  int32_t deactivated = 0;

 private:
  void PurgeInactive();
};

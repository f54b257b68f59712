#pragma once
// TQNotificationCenter: the process-wide publish/subscribe hub.
//
// Names are wide texts; the center gives each name a small id once (1, 2, 3 ... in
// order, never reused, never removed) and keeps per id the list of its observers.
// Post(id, payload) makes a TQNotification and delivers it synchronously, on the
// posting thread, to every active observer of that id registered with context 0; the
// center never changes threads by itself.
//
// One center per process: the library may be linked into several modules, each with
// its own static storage. The first module to ask publishes its own center and its
// memory service in the environment ("TQNotificationCenter_P<pid>",
// "TQNotificationMem_P<pid>", signed decimal addresses); later modules use that center.
// What allocates or frees the center's memory (making a name's list, adding or removing
// a registration) is then done by the owner module's memory service thread on behalf of
// the caller, one request at a time, and is complete when the call returns. A module
// that finds the center but no memory service cannot register new names or change
// registrations (those calls give 0 or do nothing).
//
// Threads: every operation may be called from any thread. The gate (a writer-preferring
// read/write lock) guards the table of names; it is never held while observers run,
// while a list's lock is taken (order: list lock, then gate) or while waiting for the
// memory service.
// Ownership: the center lives in static storage until process exit and is never
// released; observers are not owned.

#include <cstdint>

#include "base/TQObject.h"

class TQNotification;
class TQNotificationObserver;
class TQNotificationObserverList;
class TQReadWriteLocker;

class TQNotificationCenter : public TQObject {
 public:
  static constexpr uint32_t kCapacityStep = 256;

  // An empty center: capacity 256, next id 1, its own gate. Usable on its own (tests);
  // the module's center comes from GetCenter.
  TQNotificationCenter();
  ~TQNotificationCenter() override;

  // The module's own center when `local`, otherwise the process-wide one. The module's
  // first call finds or publishes the process-wide center (and, in the owner module,
  // starts the memory service).
  static TQNotificationCenter* GetCenter(bool local = false);

  // The id of `name` (exact, case-sensitive), 0 when unknown or null.
  uint32_t FindName(const char16_t* name);
  // The name of `id`, or null; the text lives as long as the center.
  const char16_t* GetNameText(uint32_t id);
  // The id of `name`, registering it when new; 0 when it cannot be registered.
  uint32_t RegisterName(const char16_t* name);
  // Registers `observer` for `name` with `context` (an observer already registered
  // there only gets the new context); the name's id, 0 on failure.
  uint32_t AddObserver(TQNotificationObserver* observer, const char16_t* name, uintptr_t context);
  // Removes the observer's registration with `context` under `name`, or under every
  // name when `name` is null. During a dispatch on the calling thread the registration
  // is only made inactive and freed when the dispatch ends.
  void RemoveObserver(TQNotificationObserver* observer, const char16_t* name, uintptr_t context);
  // Delivers a new notification of `id` carrying `payload` (retained) to the id's
  // observers on the calling thread. False for an id never given out; true otherwise,
  // observed or not (no notification is made when nobody observes).
  bool Post(uint32_t id, TQObject* payload);
  // Delivers a notification the caller made (nameId set, center set or null) the same
  // way; the caller keeps its own reference. False for an id never given out.
  bool PostNotification(TQNotification* notification);

  // The size of the id table (ids 1 .. capacity fit without growing).
  uint32_t Capacity();
  // The next id to give out.
  uint32_t NextId();

 private:
  TQNotificationObserverList* ListOf(uint32_t id);
  // A new list for `name`, from the memory service when marshalled; null on failure.
  TQNotificationObserverList* MakeList(const char16_t* name);
  // Gives back a list from MakeList that was not used.
  void FreeList(TQNotificationObserverList* list);
  void RemoveFromList(TQNotificationObserverList* list, TQNotificationObserver* observer, uintptr_t context);

  // Indexed by id; entry 0 unused; capacity + 1 entries.
  TQNotificationObserverList** lists_;
  uint32_t capacity_ = kCapacityStep;
  uint32_t count_ = 1;
  TQReadWriteLocker* const gate_;
};

#pragma once
// ITQSocketObserver: the interface under which socket readiness observers are
// registered and reached, and the process-wide observer registry.
//
// The registry is a list of observers, made on first use and never owning them; an
// observer is entered once per name. Sockets reach their observer through it by name
// (TQSocketObserverTarget's observer name; an empty name adopts the first registered
// observer's). All registry functions may be called from any thread; they call into
// observers without holding the registry's own lock, so an observer's notice handler
// may use the registry too.

#include <string>

class TQSocketObserverTarget;

class ITQSocketObserver {
 public:
  ITQSocketObserver(const ITQSocketObserver&) = delete;
  ITQSocketObserver& operator=(const ITQSocketObserver&) = delete;

  // Virtual operations in slot order.
  virtual bool AddTarget(TQSocketObserverTarget* target) = 0;
  virtual bool RemoveTarget(TQSocketObserverTarget* target) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual std::u16string GetName() const = 0;
  virtual bool IsRunning() const = 0;

 protected:
  ITQSocketObserver() = default;
  // Observers are destroyed by their owner, never through this interface.
  ~ITQSocketObserver() = default;
};

// Enters `observer` unless an observer of the same name is registered; true when it
// was entered.
bool RegisterSocketObserver(ITQSocketObserver* observer);

// Takes `observer` out of the registry (its owner does so before destroying it).
void UnregisterSocketObserver(ITQSocketObserver* observer);

// The registered observer of that name (exact, case-sensitive), or null.
ITQSocketObserver* FindSocketObserver(const std::u16string& name);

// Adds `target` to the observer named by its observer name; an empty name first adopts
// the name of the first registered observer. False when there is no such observer.
bool AddTargetToSocketObserver(TQSocketObserverTarget* target);

// RemoveTarget(target) on every registered observer.
void RemoveTargetFromSocketObservers(TQSocketObserverTarget* target);

/*
 * Keeps one process-wide, mutex-guarded list of observer pointers and resolves targets to
 * observers by exact name. Registration rejects a name already listed. Lookups and target calls
 * walk a copy taken under the lock, so each observer runs unlocked and may change the registry
 * meanwhile.
 */
#include "net/ITQSocketObserver.h"

#include <mutex>
#include <vector>

#include "base/TQCLoopList.h"
#include "net/TQSocketObserverTarget.h"

namespace {

struct Registry {
  std::mutex lock;
  TQCLoopList<ITQSocketObserver*> observers;
};

Registry& TheRegistry() {
  // Made on first use; never destroyed, so sockets closed during process exit still
  // find it.
  static Registry* registry = new Registry;
  return *registry;
}

// A copy of the list, so that observers are called without the registry's lock.
std::vector<ITQSocketObserver*> Snapshot() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return std::vector<ITQSocketObserver*>(r.observers.begin(), r.observers.end());
}

}  // namespace

bool RegisterSocketObserver(ITQSocketObserver* observer) {
  if (observer == nullptr) return false;
  // The new observer's name is read before locking, but each registered observer's name is read
  // under the lock, so GetName must not call back into the registry.
  const std::u16string name = observer->GetName();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (ITQSocketObserver* known : r.observers)
    if (known->GetName() == name) return false;
  r.observers.Append(observer);
  return true;
}

void UnregisterSocketObserver(ITQSocketObserver* observer) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.observers.RemoveNode(r.observers.Find(observer));
}

ITQSocketObserver* FindSocketObserver(const std::u16string& name) {
  for (ITQSocketObserver* observer : Snapshot())
    if (observer->GetName() == name) return observer;
  return nullptr;
}

bool AddTargetToSocketObserver(TQSocketObserverTarget* target) {
  if (target == nullptr) return false;
  const std::vector<ITQSocketObserver*> observers = Snapshot();
  if (target->GetObserverName().empty()) {
    if (observers.empty()) return false;
    // The adopted name stays in the target even when AddTarget then fails.
    target->SetObserverName(observers.front()->GetName());
  }
  for (ITQSocketObserver* observer : observers)
    if (observer->GetName() == target->GetObserverName()) return observer->AddTarget(target);
  return false;
}

void RemoveTargetFromSocketObservers(TQSocketObserverTarget* target) {
  for (ITQSocketObserver* observer : Snapshot()) observer->RemoveTarget(target);
}

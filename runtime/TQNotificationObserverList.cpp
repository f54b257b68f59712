/*
 * Keeps one name's registrations under the list's own reentrant lock. Dispatch raises depth while
 * observers run, so Remove then only marks entries inactive and counts them in deactivated; the
 * outermost Dispatch unlinks the marked ones when it ends. Add reuses the node of an observer
 * already present.
 */
#include "runtime/TQNotificationObserverList.h"

#include <utility>

#include "base/TQAutoLocker.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationObserver.h"

TQNotificationObserverList::TQNotificationObserverList(std::u16string listName)
    : name(std::move(listName)), locker(new TQAtomLockerV) {}

TQNotificationObserverList::~TQNotificationObserverList() {
  delete locker;
  // The nodes go with the base list.
}

bool TQNotificationObserverList::HasRegistrations() {
  Lock();
  const bool any = !IsEmpty();
  Unlock();
  return any;
}

void TQNotificationObserverList::Add(TQNotificationObserver* observer, uintptr_t context) {
  TQAutoLockerT<TQAtomLockerV> hold(locker);
  Node* found = nullptr;
  for (Node* node = First(); !IsEnd(node); node = node->next) {
    if (node->value.observer == observer) {
      found = node;
      break;
    }
  }
  // A new registration starts active. An existing one keeps its place in the order and only takes
  // the new context.
  if (found == nullptr) found = Append(TQObserverInfo{observer, context, 1});
  found->value.context = context;
  found->value.active = 1;
}

void TQNotificationObserverList::Remove(TQNotificationObserver* observer, uintptr_t context) {
  TQAutoLockerT<TQAtomLockerV> hold(locker);
  if (observer != nullptr) {
    for (Node* node = First(); !IsEnd(node); node = node->next) {
      if (node->value.observer != observer || node->value.context != context) continue;
      if (depth == 0) {
        RemoveNode(node);
      } else if (node->value.active != 0) {
        node->value.active = 0;
        ++deactivated;
      }
      break;
    }
  } else if (depth == 0) {
    Clear();
    deactivated = 0;
  } else {
    for (Node* node = First(); !IsEnd(node); node = node->next) {
      if (node->value.active != 0) {
        node->value.active = 0;
        ++deactivated;
      }
    }
  }
}

void TQNotificationObserverList::Dispatch(TQNotification* notification) {
  TQAutoLockerT<TQAtomLockerV> hold(locker);
  ++depth;
  notification->scratch = 0;
  // Nodes are never unlinked while depth > 0, so following `next` stays valid even
  // when observers add or remove registrations on this thread meanwhile.
  for (Node* node = First(); !IsEnd(node); node = node->next) {
    if (node->value.context == 0 && node->value.active != 0) node->value.observer->OnNotification(notification);
  }
  // Only the outermost dispatch purges, because an enclosing loop on this thread still holds node
  // pointers. Example: an observer posts again, making depth 2; the inner pass ends at depth 2 and
  // purges nothing; the outer pass then purges at depth 1.
  if (deactivated != 0 && depth == 1) PurgeInactive();
  --depth;
}

void TQNotificationObserverList::PurgeInactive() {
  Node* node = First();
  while (!IsEnd(node)) {
    // next is read before RemoveNode frees the node.
    Node* next = node->next;
    if (node->value.active == 0) RemoveNode(node);
    node = next;
  }
  deactivated = 0;
}

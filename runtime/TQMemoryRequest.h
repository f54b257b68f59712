#pragma once
// TQMemoryRequest: one operation on the notification center's memory that a module
// which does not own the center hands to the owner's memory service
// (NotificationCenterMemeryHelper), which carries it out on its own thread with the
// owner module's heap.
//
// Ownership: the requester keeps the request (on its stack) until the service has
// answered; the service only reads and fills it meanwhile. Lists and observers named
// in it are not owned by the request.

#include <cstdint>

class TQNotificationObserver;
class TQNotificationObserverList;

enum class TQMemoryRequestKind : int32_t {
  // Make a new observer list named `name` (empty when null); the result goes to `list`.
  kCreateList = 1,
  // Add (observer, context) to `list`.
  kAddObserver = 2,
  // Remove (observer, context) from `list`.
  kRemoveObserver = 3,
  // Free `list`, one the service made that its requester did not use.
  kFreeList = 4,
};

struct TQMemoryRequest {
  TQMemoryRequestKind kind = TQMemoryRequestKind::kCreateList;
  const char16_t* name = nullptr;
  TQNotificationObserverList* list = nullptr;
  TQNotificationObserver* observer = nullptr;
  uintptr_t context = 0;
  // Set by the service once it has carried the request out.
  bool done = false;
};

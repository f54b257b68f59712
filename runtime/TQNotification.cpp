#include "runtime/TQNotification.h"

#include <new>
#include <string_view>

#include "runtime/TQNotificationCenter.h"

TQNotification::~TQNotification() {
  if (payload != nullptr) {
    TQObject* p = payload;
    payload = nullptr;
    p->Release(true);
  }
}

TQNotificationCenter* TQNotification::CenterOrDefault() const {
  return center != nullptr ? center : TQNotificationCenter::GetCenter(false);
}

const char16_t* TQNotification::GetName() { return CenterOrDefault()->GetNameText(static_cast<uint32_t>(nameId)); }

bool TQNotification::IsName(const char16_t* name) {
  if (nameId == 0) return false;
  return CenterOrDefault()->FindName(name) == static_cast<uint32_t>(nameId);
}

int32_t TQNotification::GetSize() { return 116 + 4 * sizeCode; }

void InitHeapNotification(TQNotification* n) {
  n->SetLocker(nullptr);
  n->SetHeapOwned(true);
  // The notification is its own allocation context, so the module that made it
  // disposes of it, whichever module drops the last reference.
  n->SetAllocation(n, TQObjectTypeFn<TQNotification>::Instance());
}

TQNotification* NewNotification() {
  auto* n = new (std::nothrow) TQNotification;
  if (n == nullptr) return nullptr;
  InitHeapNotification(n);
  return n;
}

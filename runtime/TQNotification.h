#pragma once
// TQNotification: one posted notification, a reference-counted object that carries the
// name id it was posted with, one reference to its payload and the center that posted it.
//
// Ownership: NewNotification gives a heap object with count 0 and its own spin lock; the
// creator retains it. Every holder retains before keeping it and calls Release(true) when
// done; the last release, on whatever thread, destroys it through the type functor of the
// module that created it, and the destructor gives the payload reference back.
// Threads: counting is safe from any thread; the fields are written by the poster before
// the notification is shared and are read-only afterwards (scratch excepted, which the
// dispatch clears and observers of one dispatch may use on the posting thread).
//
// Virtual operations after TQObject's: GetName, IsName, GetSize.

#include <cstdint>

#include "base/TQObject.h"

class TQNotificationCenter;

class TQNotification : public TQObject {
 public:
  // Size code of this class; GetSize derives the size in bytes from it.
  static constexpr int32_t kSizeCode = 3;

  TQNotification() = default;
  // Releases the payload reference (Release(true)), then the object part goes.
  ~TQNotification() override;

  // The name the notification was posted under; null when the id is unknown. The
  // text belongs to the center and lives as long as it.
  virtual const char16_t* GetName();
  // True when `name` is the name of nameId (exact, case-sensitive); false for id 0.
  virtual bool IsName(const char16_t* name);
  // 116 + 4 x size code: 128 for this class.
  virtual int32_t GetSize();

  int32_t nameId = 0;
  // Cleared by the dispatch before any observer runs; the library sets nothing else.
  uintptr_t scratch = 0;
  // One reference owned; may be null.
  TQObject* payload = nullptr;
  // The center that posted it (the process-wide center when null).
  TQNotificationCenter* center = nullptr;
  int32_t sizeCode = kSizeCode;
  // Free for the poster; copied when a notification is duplicated, read nowhere else.
  uintptr_t user[3] = {0, 0, 0};

 private:
  TQNotificationCenter* CenterOrDefault() const;
};

// A new heap notification: every field zero, size code 3, its own TQAtomLocker, the
// heap-owned flag, and disposal through this module's type functor. Count 0: the caller
// retains it. Null when memory runs out.
TQNotification* NewNotification();

// Gives a notification made by the caller (a derived type) the ownership set-up that
// NewNotification gives its own: own spin lock, heap-owned flag, disposal through this
// module's type functor. Call once, before the object is shared.
void InitHeapNotification(TQNotification* n);

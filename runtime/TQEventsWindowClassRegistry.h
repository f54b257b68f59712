#pragma once
// TQEventsWindowClassRegistry: the module's events-window classes, one record per class
// name, with the number of windows currently created with each.
//
// One instance per module (Instance()), built on first use. The start-up sequence calls
// Instance() before it constructs any object that owns events windows, so that the
// registry is destroyed after all of them at exit. Records are never removed while the
// process runs; a record's address stays valid until the registry is destroyed.
//
// Threads: every operation may be called from any thread. The registry's locker guards
// the index, the record list and every record's windowCount; TQEventsWindow holds it for
// the whole of Create and Destroy. The locker is reentrant, so RegisterWindowClass may be
// called while holding it.

#include <string_view>

#include "base/TQAtomLocker.h"
#include "base/TQBitIndex.h"
#include "base/TQCLoopList.h"
#include "runtime/TQEventsWindowRegInfo.h"

class TQEventsWindowClassRegistry {
 public:
  static TQEventsWindowClassRegistry& Instance();
  // True once the module's instance has been destroyed (process exit).
  static bool IsGone();

  TQEventsWindowClassRegistry(const TQEventsWindowClassRegistry&) = delete;
  TQEventsWindowClassRegistry& operator=(const TQEventsWindowClassRegistry&) = delete;

  // The record of the class, made and appended on the first call for the name. Null for
  // an empty name: a class needs a name to be found again.
  TQEventsWindowRegInfo* RegisterWindowClass(std::u16string_view className);

  // The record of an already registered class, or null.
  TQEventsWindowRegInfo* Find(std::u16string_view className);

  TQAtomLockerV& Locker() { return locker_; }

 private:
  TQEventsWindowClassRegistry() = default;
  ~TQEventsWindowClassRegistry();

  TQAtomLockerV locker_;
  TQBitIndex index_;                            // class name's UTF-16 code units as bytes -> record
  TQCLoopList<TQEventsWindowRegInfo> records_;  // owns the records, in registration order
};

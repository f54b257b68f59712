/*
 * Keeps one record per class name in an owning list and finds it through an index keyed by the
 * name's UTF-16 bytes. Registration and lookup both hold the reentrant locker, and the destructor
 * raises a flag that windows check at exit.
 */
#include "runtime/TQEventsWindowClassRegistry.h"

#include <atomic>
#include <limits>

#include "base/TQAutoLocker.h"

namespace {

// Trivially destructible, so it stays readable after the registry itself is gone.
std::atomic<bool> gRegistryGone{false};

// Longer names cannot be keys (the key length is a signed 32-bit byte count).
bool IsUsableName(std::u16string_view name) {
  // A name of 5 units is a 10-byte key; the bound keeps size times 2 within INT32_MAX.
  return !name.empty() && name.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) / sizeof(char16_t);
}

int32_t KeyLength(std::u16string_view name) { return static_cast<int32_t>(name.size() * sizeof(char16_t)); }

}  // namespace

TQEventsWindowClassRegistry& TQEventsWindowClassRegistry::Instance() {
  static TQEventsWindowClassRegistry registry;
  return registry;
}

bool TQEventsWindowClassRegistry::IsGone() { return gRegistryGone.load(); }

TQEventsWindowClassRegistry::~TQEventsWindowClassRegistry() { gRegistryGone.store(true); }

TQEventsWindowRegInfo* TQEventsWindowClassRegistry::RegisterWindowClass(std::u16string_view className) {
  if (!IsUsableName(className)) return nullptr;
  TQAutoLockerT<TQLockerBase> hold(&locker_);
  // Find takes the same locker again, which its reentrancy allows.
  if (TQEventsWindowRegInfo* found = Find(className)) return found;
  auto* node = records_.Append(TQEventsWindowRegInfo{std::u16string(className), 0});
  // The key points at the record's own copy of the name, which lives as long as the record, not at
  // the caller's view.
  index_.Set(node->value.className.data(), KeyLength(className), &node->value, false);
  return &node->value;
}

TQEventsWindowRegInfo* TQEventsWindowClassRegistry::Find(std::u16string_view className) {
  if (!IsUsableName(className)) return nullptr;
  TQAutoLockerT<TQLockerBase> hold(&locker_);
  return static_cast<TQEventsWindowRegInfo*>(index_.Get(className.data(), KeyLength(className)));
}

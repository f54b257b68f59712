#include "runtime/TQNotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include "base/FileUtil.h"
#include "base/TQAtomLocker.h"
#include "base/TQAutoLocker.h"
#include "base/TQReadWriteLocker.h"
#include "platform/Env.h"
#include "platform/Memory.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/NotificationCenterMemeryHelper.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationObserver.h"
#include "runtime/TQNotificationObserverList.h"

namespace {

// Module-wide: the process-wide center and the memory service serving it (null when
// this module found a center without one). Set once, under the one-time guard; the
// service pointer is published before the center pointer.
std::atomic<TQNotificationCenter*> gProcessCenter{nullptr};
std::atomic<NotificationCenterMemeryHelper*> gService{nullptr};
constinit TQAtomLocker gOnce;

TQNotificationCenter& OwnCenter() {
  static TQNotificationCenter center;
  return center;
}

// Made after the center, so destroyed (its thread stopped) before it.
NotificationCenterMemeryHelper& OwnService() {
  static NotificationCenterMemeryHelper service;
  return service;
}

std::u16string VariableName(const char* prefix) {
  return platform::Utf8ToUtf16(prefix + std::to_string(platform::GetCurrentProcessId()));
}

// The signed decimal text of a published address; 0 for anything else.
int64_t ParseAddress(const std::u16string& text) {
  const std::string digits = platform::Utf16ToUtf8(text);
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

std::u16string AddressText(const void* address) {
  return platform::Utf8ToUtf16(std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(address))));
}

template <class T>
T* AddressFrom(int64_t value) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(value));
}

void FindOrPublishCenter(TQNotificationCenter* own) {
  const std::u16string centerVar = VariableName("TQNotificationCenter_P");
  const std::u16string serviceVar = VariableName("TQNotificationMem_P");
  const int64_t found = ParseAddress(GetEnvironmentText(centerVar, u""));
  // The variables outlive the program that set them when it execs another (the process
  // id stays): a published address is used only when it holds a live center other than
  // this module's own, which this module has not published yet. Read through the
  // kernel, a stale address fails instead of faulting.
  const uintptr_t address = static_cast<uintptr_t>(found);
  if (found != 0 && AddressFrom<TQNotificationCenter>(found) != own &&
      platform::HoldsObjectOfType(address, typeid(TQNotificationCenter))) {
    gService.store(AddressFrom<NotificationCenterMemeryHelper>(ParseAddress(GetEnvironmentText(serviceVar, u"0"))),
                   std::memory_order_release);
    gProcessCenter.store(AddressFrom<TQNotificationCenter>(found), std::memory_order_release);
    return;
  }
  // No (usable) center published: this module owns the process-wide center. The
  // pointer is set before the service thread starts, because that thread registers
  // its name with the process-wide center before Start returns.
  gProcessCenter.store(own, std::memory_order_release);
  platform::SetEnv(centerVar, AddressText(own));
  NotificationCenterMemeryHelper& service = OwnService();
  gService.store(&service, std::memory_order_release);
  platform::SetEnv(serviceVar, AddressText(&service));
  service.thread.Start();
}

// Operations that allocate or free the center's memory go through the owner's
// memory service when this module does not own the process-wide center.
bool Marshalled() { return TQNotificationCenter::GetCenter(true) != TQNotificationCenter::GetCenter(false); }

// A request made while the calling thread already holds the list's lock (an observer
// changing registrations from inside a dispatch of that list) cannot wait for the
// service thread, which would need the same lock; the caller then does it itself.
bool HoldsListLock(TQNotificationObserverList* list) { return list->locker->Owner() == platform::GetCurrentThreadId(); }

}  // namespace

TQNotificationCenter::TQNotificationCenter()
    : lists_(new TQNotificationObserverList*[kCapacityStep + 1]()), gate_(new TQReadWriteLocker) {}

TQNotificationCenter::~TQNotificationCenter() {
  gate_->WriteLock();
  for (uint32_t id = 1; id < count_; ++id) delete lists_[id];
  delete[] lists_;
  lists_ = nullptr;
  count_ = 1;
  gate_->WriteUnlock();
  delete gate_;
}

TQNotificationCenter* TQNotificationCenter::GetCenter(bool local) {
  TQNotificationCenter* own = &OwnCenter();
  TQNotificationCenter* process = gProcessCenter.load(std::memory_order_acquire);
  if (process == nullptr) {
    gOnce.Lock();
    if (gProcessCenter.load(std::memory_order_acquire) == nullptr) FindOrPublishCenter(own);
    gOnce.Unlock();
    process = gProcessCenter.load(std::memory_order_acquire);
  }
  return local ? own : process;
}

uint32_t TQNotificationCenter::FindName(const char16_t* name) {
  if (name == nullptr) return 0;
  gate_->ReadLock();
  uint32_t id = 0;
  for (uint32_t i = 1; i < count_; ++i) {
    if (lists_[i] != nullptr && lists_[i]->name == name) {
      id = i;
      break;
    }
  }
  gate_->ReadUnlock();
  return id;
}

const char16_t* TQNotificationCenter::GetNameText(uint32_t id) {
  if (id == 0) return nullptr;
  gate_->ReadLock();
  const char16_t* text = id < count_ && lists_[id] != nullptr ? lists_[id]->name.c_str() : nullptr;
  gate_->ReadUnlock();
  return text;
}

TQNotificationObserverList* TQNotificationCenter::MakeList(const char16_t* name) {
  if (Marshalled()) {
    NotificationCenterMemeryHelper* service = gService.load(std::memory_order_acquire);
    return service != nullptr ? service->RequestCreate(name) : nullptr;
  }
  return new (std::nothrow) TQNotificationObserverList(name);
}

void TQNotificationCenter::FreeList(TQNotificationObserverList* list) {
  if (Marshalled()) {
    // A service that has stopped cannot take it back; the list is then left alone.
    NotificationCenterMemeryHelper* service = gService.load(std::memory_order_acquire);
    if (service != nullptr) service->RequestFree(list);
    return;
  }
  delete list;
}

uint32_t TQNotificationCenter::RegisterName(const char16_t* name) {
  if (name == nullptr) return 0;
  if (uint32_t id = FindName(name)) return id;
  // A list that must come from the owner's memory service is asked for before the
  // gate is taken: the service thread looks names up itself (it observes the
  // current-thread query when it starts and ends), so waiting for it under the write
  // lock can leave both waiting for ever. Losing a race for the same name costs a
  // spare list, given back below.
  TQNotificationObserverList* made = nullptr;
  const bool marshalled = Marshalled();
  if (marshalled) {
    made = MakeList(name);
    if (made == nullptr) return 0;
  }
  gate_->WriteLock();
  uint32_t id = 0;
  for (uint32_t i = 1; i < count_; ++i) {
    if (lists_[i] != nullptr && lists_[i]->name == name) {
      id = i;
      break;
    }
  }
  if (id == 0 && count_ > capacity_) {
    auto** grown = new (std::nothrow) TQNotificationObserverList*[capacity_ + kCapacityStep + 1]();
    if (grown != nullptr) {
      std::copy(lists_, lists_ + capacity_ + 1, grown);
      delete[] lists_;
      lists_ = grown;
      capacity_ += kCapacityStep;
    }
  }
  if (id == 0 && count_ <= capacity_) {
    if (!marshalled) made = MakeList(name);
    if (made != nullptr) {
      id = count_;
      lists_[id] = made;
      made->id = static_cast<int32_t>(id);
      ++count_;
      made = nullptr;
    }
  }
  gate_->WriteUnlock();
  if (made != nullptr) FreeList(made);
  return id;
}

TQNotificationObserverList* TQNotificationCenter::ListOf(uint32_t id) {
  gate_->ReadLock();
  TQNotificationObserverList* list = id != 0 && id < count_ ? lists_[id] : nullptr;
  gate_->ReadUnlock();
  return list;
}

uint32_t TQNotificationCenter::AddObserver(TQNotificationObserver* observer, const char16_t* name, uintptr_t context) {
  if (observer == nullptr || name == nullptr) return 0;
  const uint32_t id = RegisterName(name);
  if (id == 0) return 0;
  TQNotificationObserverList* list = ListOf(id);
  if (list == nullptr) return 0;
  if (Marshalled() && !HoldsListLock(list)) {
    NotificationCenterMemeryHelper* service = gService.load(std::memory_order_acquire);
    if (service == nullptr) return 0;
    // A service that is not running registers nothing, yet the id is known.
    service->RequestAdd(list, observer, context);
    return id;
  }
  list->Add(observer, context);
  return id;
}

void TQNotificationCenter::RemoveFromList(TQNotificationObserverList* list, TQNotificationObserver* observer,
                                          uintptr_t context) {
  if (list == nullptr) return;
  if (Marshalled() && !HoldsListLock(list)) {
    NotificationCenterMemeryHelper* service = gService.load(std::memory_order_acquire);
    if (service != nullptr) service->RequestRemove(list, observer, context);
    return;
  }
  list->Remove(observer, context);
}

void TQNotificationCenter::RemoveObserver(TQNotificationObserver* observer, const char16_t* name, uintptr_t context) {
  if (name != nullptr) {
    const uint32_t id = FindName(name);
    if (id == 0) return;
    RemoveFromList(ListOf(id), observer, context);
    return;
  }
  gate_->WriteLock();
  const uint32_t count = count_;
  gate_->WriteUnlock();
  for (uint32_t id = 1; id < count; ++id) RemoveFromList(ListOf(id), observer, context);
}

bool TQNotificationCenter::Post(uint32_t id, TQObject* payload) {
  TQNotificationObserverList* list = ListOf(id);
  if (list == nullptr) return false;
  // The list's lock is taken (not under the gate) to look at its registrations and
  // kept, reentrantly, through the dispatch.
  TQAutoLockerT<TQAtomLockerV> hold(list->locker);
  if (list->IsEmpty()) return true;
  TQNotification* n = NewNotification();
  if (n == nullptr) return true;
  n->Retain();
  n->nameId = static_cast<int32_t>(id);
  if (payload != nullptr) n->payload = payload->Retain();
  n->center = this;
  list->Dispatch(n);
  hold.Unlock();
  n->Release(true);
  return true;
}

bool TQNotificationCenter::PostNotification(TQNotification* notification) {
  if (notification == nullptr) return false;
  TQNotificationObserverList* list = ListOf(static_cast<uint32_t>(notification->nameId));
  if (list == nullptr) return false;
  if (notification->center == nullptr) notification->center = this;
  list->Dispatch(notification);
  return true;
}

uint32_t TQNotificationCenter::Capacity() {
  gate_->ReadLock();
  const uint32_t capacity = capacity_;
  gate_->ReadUnlock();
  return capacity;
}

uint32_t TQNotificationCenter::NextId() {
  gate_->ReadLock();
  const uint32_t count = count_;
  gate_->ReadUnlock();
  return count;
}

// --- observer ---------------------------------------------------------------------

void TQNotificationObserver::OnNotification(TQNotification*) {}

uint32_t TQNotificationObserver::StartObserving(const char16_t* name, uintptr_t context, TQNotificationCenter* center) {
  if (center == nullptr) center = TQNotificationCenter::GetCenter(false);
  return center->AddObserver(this, name, context);
}

void TQNotificationObserver::StopObserving(const char16_t* name, uintptr_t context, TQNotificationCenter* center) {
  if (center == nullptr) center = TQNotificationCenter::GetCenter(false);
  center->RemoveObserver(this, name, context);
}

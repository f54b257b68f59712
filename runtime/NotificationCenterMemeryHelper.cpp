#include "runtime/NotificationCenterMemeryHelper.h"

#include <new>

#include "base/TQAutoLocker.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "runtime/TQNotificationObserverList.h"

NotificationCenterMemeryHelper::NotificationCenterMemeryHelper() { thread.delegate = this; }

NotificationCenterMemeryHelper::~NotificationCenterMemeryHelper() { thread.Stop(500); }

bool NotificationCenterMemeryHelper::OnThreadStart(TQWorkThread*) {
  std::lock_guard hold(mutex_);
  open_ = true;
  return true;
}

int32_t NotificationCenterMemeryHelper::OnThreadExit(TQWorkThread*) {
  // Closing and the last serve under one lock: a request taken in between would wait
  // for a thread that no longer pumps, and its wake-up would not reach the next one.
  std::lock_guard hold(mutex_);
  ServePendingLocked();
  open_ = false;
  return 0;
}

bool NotificationCenterMemeryHelper::OnThreadStep(TQWorkThread*, int32_t*) {
  // Every request and every stop posts a wake-up, which stays queued until pumped here:
  // one that comes before this wait ends it at once.
  if (platform::GetQueueWakeFd() >= 0)
    platform::WaitMessage(platform::kInfinite);
  else
    platform::Sleep(1);  // no descriptor to wait on: poll
  platform::PumpAll();
  ServePending();
  return true;
}

void NotificationCenterMemeryHelper::ServePending() {
  std::lock_guard hold(mutex_);
  ServePendingLocked();
}

void NotificationCenterMemeryHelper::ServePendingLocked() {
  TQMemoryRequest* request = pending_;
  if (request == nullptr) return;
  switch (request->kind) {
    case TQMemoryRequestKind::kCreateList:
      request->list = new (std::nothrow) TQNotificationObserverList(request->name != nullptr ? request->name : u"");
      break;
    case TQMemoryRequestKind::kAddObserver: request->list->Add(request->observer, request->context); break;
    case TQMemoryRequestKind::kRemoveObserver: request->list->Remove(request->observer, request->context); break;
    case TQMemoryRequestKind::kFreeList:
      delete request->list;
      request->list = nullptr;
      break;
  }
  request->done = true;
  pending_ = nullptr;
  answered_.notify_all();
}

bool NotificationCenterMemeryHelper::Submit(TQMemoryRequest& request) {
  if (!IsRunning()) return false;
  // One request at a time; the mutex is given back first on every way out.
  TQAutoLockerT<TQCreticalSection> serial(&lock);
  std::unique_lock hold(mutex_);
  // Closed while running: the thread is about to open (it has started but not reached
  // OnThreadStart) or about to end (past OnThreadExit). Both last only a moment; the
  // second ends in "not running".
  while (!open_) {
    if (!IsRunning()) return false;
    hold.unlock();
    platform::Sleep(1);
    hold.lock();
  }
  pending_ = &request;
  platform::PostThreadMessage(thread.ThreadId(), platform::kWmNull, 0, 0);
  answered_.wait(hold, [&] { return pending_ != &request; });
  return request.done;
}

TQNotificationObserverList* NotificationCenterMemeryHelper::RequestCreate(const char16_t* name) {
  TQMemoryRequest request{.kind = TQMemoryRequestKind::kCreateList, .name = name};
  return Submit(request) ? request.list : nullptr;
}

void NotificationCenterMemeryHelper::RequestAdd(TQNotificationObserverList* list, TQNotificationObserver* observer,
                                                uintptr_t context) {
  TQMemoryRequest request{
      .kind = TQMemoryRequestKind::kAddObserver, .list = list, .observer = observer, .context = context};
  Submit(request);
}

void NotificationCenterMemeryHelper::RequestRemove(TQNotificationObserverList* list, TQNotificationObserver* observer,
                                                   uintptr_t context) {
  TQMemoryRequest request{
      .kind = TQMemoryRequestKind::kRemoveObserver, .list = list, .observer = observer, .context = context};
  Submit(request);
}

void NotificationCenterMemeryHelper::RequestFree(TQNotificationObserverList* list) {
  if (list == nullptr) return;
  TQMemoryRequest request{.kind = TQMemoryRequestKind::kFreeList, .list = list};
  Submit(request);
}

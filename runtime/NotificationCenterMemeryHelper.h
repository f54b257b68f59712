#pragma once
// NotificationCenterMemeryHelper: the memory service of the module that owns the
// process-wide notification center. Other modules hand it the operations that allocate
// or free the center's memory; its work thread carries them out and signals completion.
//
// Threads: a requesting module holds `lock` for the whole of one request (one request
// at a time in the process), fills the request's fields, publishes `request` and polls
// with Sleep(1) until the service thread has cleared it. A requester holds no lock of
// the center while it waits: the service thread takes the center's gate itself when
// its thread starts and ends. OnThreadStep runs on the service thread only. The object
// lives in the owner module's static storage; its thread is stopped when it is
// destroyed.

#include <atomic>
#include <cstdint>

#include "base/TQCreticalSection.h"
#include "runtime/TQWorkThread.h"

class TQNotificationObserver;
class TQNotificationObserverList;

class NotificationCenterMemeryHelper : public TQWorkThreadDelegate {
 public:
  NotificationCenterMemeryHelper();
  // Stops the service thread (500 ms steps) before anything of the service goes.
  ~NotificationCenterMemeryHelper();

  bool OnThreadStart(TQWorkThread* thread) override;
  // Carries out the pending request, if any; otherwise sleeps 1 ms. Always true.
  bool OnThreadStep(TQWorkThread* thread, int32_t* spare) override;
  int32_t OnThreadExit(TQWorkThread* thread) override;

  // Requests, made by a module that does not own the center. Each waits until done;
  // none is made when the service thread is not running (create then gives null).
  TQNotificationObserverList* RequestCreate(const char16_t* name);
  void RequestAdd(TQNotificationObserverList* list, TQNotificationObserver* observer,
                  uintptr_t context);
  void RequestRemove(TQNotificationObserverList* list, TQNotificationObserver* observer,
                     uintptr_t context);
  // Frees a list the service made that its requester did not use (it lost a race to
  // register the same name).
  void RequestFree(TQNotificationObserverList* list);

  bool IsRunning() const { return thread.IsRunning(); }

  TQCreticalSection lock;
  TQWorkThread thread;
  // The slot of the pending request (&createResult, &addList, &removeList or
  // &freeList), or null.
  std::atomic<void*> request{nullptr};
  TQNotificationObserverList* createResult = nullptr;
  const char16_t* createName = nullptr;
  TQNotificationObserverList* addList = nullptr;
  TQNotificationObserverList* removeList = nullptr;
  TQNotificationObserverList* freeList = nullptr;
  TQNotificationObserver* observer = nullptr;
  uintptr_t context = 0;

 private:
  void Submit(void* slot);
};

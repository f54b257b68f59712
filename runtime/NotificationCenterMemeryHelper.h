#pragma once
// NotificationCenterMemeryHelper: the memory service of the module that owns the
// process-wide notification center. Other modules hand it the operations that allocate
// or free the center's memory (TQMemoryRequest); its work thread carries them out and
// answers.
//
// Threads: a requesting module holds `lock` for the whole of one request (one request
// at a time in the process), hands the request over, wakes the service thread (a
// kWmNull thread message) and sleeps until it is answered. The service thread sleeps on
// its message queue while nothing is asked, so an idle service costs nothing; Stop
// wakes it like a request does. A request taken before the thread stops is still
// carried out; once the service has stopped (or before it has started), requests are
// refused at once. A requester holds no lock of the center while it waits: the service
// thread takes the center's gate itself when its thread starts and ends.
// OnThreadStart/Step/Exit run on the service thread only. The object lives in the owner
// module's static storage and is used by the code of every module of the process; its
// thread is stopped when it is destroyed.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/TQCreticalSection.h"
#include "runtime/TQMemoryRequest.h"
#include "runtime/TQWorkThread.h"

class TQNotificationObserver;
class TQNotificationObserverList;

class NotificationCenterMemeryHelper : public TQWorkThreadDelegate {
 public:
  NotificationCenterMemeryHelper();
  // Stops the service thread (500 ms rounds) before anything of the service goes.
  ~NotificationCenterMemeryHelper();

  // Opens the service for requests. True.
  bool OnThreadStart(TQWorkThread* thread) override;
  // Sleeps until a request or a wake-up arrives, then carries out the request, if
  // any. Always true.
  bool OnThreadStep(TQWorkThread* thread, int32_t* spare) override;
  // Carries out a request still waiting, then refuses further ones. 0.
  int32_t OnThreadExit(TQWorkThread* thread) override;

  // Requests, made by a module that does not own the center. Each returns once the
  // service has carried it out; none is made when the service thread is not running
  // (create then gives null).
  TQNotificationObserverList* RequestCreate(const char16_t* name);
  void RequestAdd(TQNotificationObserverList* list, TQNotificationObserver* observer, uintptr_t context);
  void RequestRemove(TQNotificationObserverList* list, TQNotificationObserver* observer, uintptr_t context);
  // Frees a list the service made that its requester did not use (it lost a race to
  // register the same name).
  void RequestFree(TQNotificationObserverList* list);

  bool IsRunning() const { return thread.IsRunning(); }

  TQCreticalSection lock;
  TQWorkThread thread;

 private:
  // Hands `request` to the service thread and waits for the answer; false when the
  // service did not take it.
  bool Submit(TQMemoryRequest& request);
  // Carries out the waiting request, if any, and wakes its requester.
  void ServePending();
  // The same with mutex_ held.
  void ServePendingLocked();

  std::mutex mutex_;
  std::condition_variable answered_;
  // Guarded by mutex_: the request handed over and not yet answered, and whether the
  // service thread takes requests.
  TQMemoryRequest* pending_ = nullptr;
  bool open_ = false;
};

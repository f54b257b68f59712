#include "app/AppObjects.h"

#include "platform/Socket.h"
#include "runtime/TQEventsWindowClassRegistry.h"
#include "runtime/TQWorkThread.h"

AppFoundation::AppFoundation() {
  TQEventsWindowClassRegistry::Instance();
  uint16_t granted = 0;
  if (platform::WSAStartup(0x0202, &granted) == 0) {
    socketsStarted_ = granted == 0x0202;
    if (!socketsStarted_) platform::WSACleanup();
  }
  RegisterSocketObserver(&observer_);
  TQWorkThread::MainThreadObject();
}

AppFoundation::~AppFoundation() {
  if (socketsStarted_) platform::WSACleanup();
}

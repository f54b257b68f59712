#include "app/AppObjects.h"

#include "platform/Socket.h"
#include "runtime/TQEventsWindowClassRegistry.h"
#include "runtime/TQWorkThread.h"

// The registry is made on first use and lives to process exit: made here, it outlives
// every window of the application.
AppFoundation::ClassRegistry::ClassRegistry() { TQEventsWindowClassRegistry::Instance(); }

AppFoundation::SocketLibrary::SocketLibrary() {
  uint16_t granted = 0;
  if (platform::WSAStartup(0x0202, &granted) == 0) {
    started = granted == 0x0202;
    if (!started) platform::WSACleanup();
  }
}

AppFoundation::SocketLibrary::~SocketLibrary() {
  if (started) platform::WSACleanup();
}

// The observer leaves the registry when it is destroyed.
AppFoundation::RegisteredObserver::RegisteredObserver() { RegisterSocketObserver(&observer); }

AppFoundation::MainThread::MainThread() { TQWorkThread::MainThreadObject(); }

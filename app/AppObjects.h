#pragma once
// The application's process-wide objects, built explicitly in a fixed order so that they
// are destroyed in the reverse order (C++ leaves the order of static initialisation
// across files open, so nothing here is a namespace-scope static).
//
//   AppFoundation  the events-window class registry, the socket library, the select
//                  observer (entered in the observer registry), the main thread object;
//   (the application object, in the program that has one);
//   AppBindings    the receiving bindings "Nt_OnRecvDevMsgV4" and "Nt_OnRecvDevMsgV6"
//                  (the first creates and publishes the notification center), then the
//                  two sending bindings.
//
// Threads: build and destroy both on the main thread, before any other thread of the
// application starts and after every one of them has stopped.

#include <cstdint>

#include "app/CGNotification.h"
#include "net/TQSocketSelectObserver.h"

class AppFoundation {
 public:
  AppFoundation() = default;
  AppFoundation(const AppFoundation&) = delete;
  AppFoundation& operator=(const AppFoundation&) = delete;

  // False when the socket library was not granted version 2.2: the receivers then fail.
  bool SocketsReady() const { return sockets_.started; }

 private:
  struct ClassRegistry {
    ClassRegistry();
  };
  struct SocketLibrary {
    SocketLibrary();
    ~SocketLibrary();
    bool started = false;
  };
  struct RegisteredObserver {
    RegisteredObserver();
    // Registered under "TQSocketSelectObserver"; its thread runs while sockets observe.
    TQSocketSelectObserver observer;
  };
  struct MainThread {
    MainThread();
  };

  // In construction order.
  ClassRegistry registry_;
  SocketLibrary sockets_;
  RegisteredObserver observer_;
  MainThread mainThread_;
};

struct AppBindings {
  static constexpr const char16_t* kNameV4 = u"Nt_OnRecvDevMsgV4";
  static constexpr const char16_t* kNameV6 = u"Nt_OnRecvDevMsgV6";

  CGNotification recvV4{kNameV4};
  CGNotification recvV6{kNameV6};
  CGNotification sendV4{kNameV4};
  CGNotification sendV6{kNameV6};
};

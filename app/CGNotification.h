#pragma once
// CGNotification: ties one notification name to member operations of application
// objects, and runs each operation on the thread that bound it.
//
// The binding is itself the observer registered with the center, under its name with
// context 0. Each AddHandler makes a CGNotification::Observer: the bound operation plus
// a hidden events window created on the calling thread. When a notification arrives
// (synchronously, on the posting thread):
//   - a handler bound on the posting thread is called directly, inside Post;
//   - for a handler bound on another thread the binding retains the notification and
//     posts it as message kMessage (1034) to that handler's window; the owning thread
//     calls the handler when it pumps its queue, then releases that reference.
// So the notification (and its payload) lives until every handler has returned; one
// reference travels with each message.
//
// Posting through a binding:  binding.Center()->Post(binding.NameId(), payload);
//
// Threads: Register, Unregister and destruction belong to the thread that set the
// binding up (the main thread for the application's bindings; checked where checks are
// on, base/Check.h). AddHandler may be called
// on any thread, also from inside a handler running directly. Handlers are never
// removed one by one; they live as long as the binding. Destroy a binding only when no
// thread will pump a message for it any more (its handlers' threads have stopped
// pumping, or it is destroyed on the only handler thread).
// Ownership: targets are not owned. Messages still queued when a handler's window is
// destroyed (or its thread ends) are never handled; their reference is released then.

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/TQAtomLocker.h"
#include "base/TQCLoopList.h"
#include "platform/MessageQueue.h"
#include "runtime/TQEventsWindow.h"
#include "runtime/TQEventsWindowDelegate.h"
#include "runtime/TQNotificationObserver.h"

class TQNotification;
class TQNotificationCenter;

class CGNotification : public TQNotificationObserver, public TQEventsWindowDelegate {
 public:
  // The window message that carries one notification to a handler's thread:
  // wParam = the Observer, lParam = the TQNotification (one reference).
  static constexpr uint32_t kMessage = platform::kWmUser + 10;
  // The class name of every handler window.
  static constexpr const char16_t* kWindowClass = u"TQDefaultEventsWindow";

  // One bound operation and the window of the thread that bound it.
  class Observer : public TQEventsWindow {
   public:
    Observer() = default;
    // Drops the handler, then the window.
    ~Observer() override;

    // The object whose operation is called; not owned.
    void* target = nullptr;
    // The thread that added the handler; 0 would mean a direct call on any thread.
    uint32_t ownerThread = 0;
    std::function<bool(TQNotification*)> handler;
  };

  // Unbound without a name; otherwise the same as Register(name, null).
  explicit CGNotification(const char16_t* name = nullptr);
  // Unregister; then every handler and its window go.
  ~CGNotification() override;
  CGNotification(const CGNotification&) = delete;
  CGNotification& operator=(const CGNotification&) = delete;

  // Hands the notification to every handler: directly when bound on the calling thread,
  // otherwise as kMessage to the handler's window.
  void OnNotification(TQNotification* notification) override;
  // Unbinds, then registers `name` with `center` (this module's own center when null)
  // and observes it with context 0, remembering the calling thread.
  virtual void Register(const char16_t* name, TQNotificationCenter* center = nullptr);
  // When bound: removes this observer under every name of its center, and unbinds.
  virtual void Unregister();

  // Binds target->*member (a virtual member runs the target's own override) on the
  // calling thread. Always true.
  template <class T>
  bool AddHandler(T* target, bool (T::*member)(TQNotification*)) {
    return AddBoundHandler(target, [target, member](TQNotification* n) { return (target->*member)(n); });
  }

  // kMessage: calls the handler of the Observer in wParam with the notification in
  // lParam, then releases the message's reference. Other messages are left unhandled.
  platform::LResult OnWindowMessage(TQEventsWindow* window, platform::WindowHandle handle, uint32_t message,
                                    platform::WParam wParam, platform::LParam lParam, bool* handled) override;

  // The center the name is registered with; null while unbound.
  TQNotificationCenter* Center() const { return center_.load(std::memory_order_acquire); }
  // The name's id with that center; 0 while unbound or when the name failed.
  uint32_t NameId() const { return nameId_.load(std::memory_order_acquire); }
  // The thread that registered the name; 0 while unbound.
  uint32_t RegisteringThread() const { return registeringThread_.load(std::memory_order_acquire); }

 private:
  static void ReleaseDroppedNotification(const platform::Message& message);
  bool AddBoundHandler(void* target, std::function<bool(TQNotification*)> handler);

  std::atomic<TQNotificationCenter*> center_{nullptr};
  std::atomic<uint32_t> nameId_{0};
  std::atomic<uint32_t> registeringThread_{0};
  // Guards the handler list; reentrant, so a handler called directly may add another.
  TQAtomLockerV lock_;
  TQCLoopList<Observer> observers_;
};

#pragma once
// TQEventsWindow: a hidden window that belongs to the thread that created it. Anything
// posted to it (platform::PostMessage(GetWindow(), ...)) from any thread is handled later
// on the creating thread, when that thread pumps its queue: the library's way of moving
// work onto a chosen thread. The window interprets no message itself; it offers each one
// to its delegate, and what the delegate does not handle gets default processing.
//
// Threads: Create, Destroy and the destructor run on the owning thread (Create makes the
// owner); they are serialised with every other window's Create and Destroy by the class
// registry's locker. GetWindow may be called from any thread. WindowProc, and so the
// delegate, runs only on the owning thread, one message at a time, in posting order.
// The delegate is set through DelegateSlot before the window is shared.
//
// Lifetime: a poster keeps whatever a message refers to alive until the owner has handled
// it. Messages still queued when the window is destroyed, or posted after that, are
// dropped without reaching the delegate. The object must outlive its window; the
// destructor destroys the window.
//
// Window classes are bookkeeping only: each class name has one record in the registry,
// whose windowCount is the number of windows currently created with it.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/MessageQueue.h"
#include "runtime/TQEventsWindowDelegate.h"
#include "runtime/TQEventsWindowRegInfo.h"

class TQEventsWindow {
 public:
  TQEventsWindow() = default;
  TQEventsWindow(const TQEventsWindow&) = delete;
  TQEventsWindow& operator=(const TQEventsWindow&) = delete;
  // Destroys the window, as Destroy does.
  virtual ~TQEventsWindow();

  // Registers the class when needed and creates the window on the calling thread. False
  // when the object already has a live window (nothing changes), for an empty class
  // name, or when the window cannot be made.
  virtual bool Create(std::u16string_view className);
  // Destroys the window; false when there is none. The class record stays.
  virtual bool Destroy();
  // Null while there is no window.
  virtual platform::WindowHandle GetWindow();
  // The class of the last successful Create; kept by Destroy. Null before any.
  virtual TQEventsWindowRegInfo* GetRegInfo();
  // The delegate pointer, assignable; not owned, may be null.
  virtual TQEventsWindowDelegate*& DelegateSlot();
  // Offers the message to the delegate; returns the delegate's result when it set
  // handled, and default processing's result otherwise.
  virtual platform::LResult WindowProc(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                       platform::LParam lParam);

 private:
  // Called with the registry's locker held (or after the registry has gone at exit).
  bool DestroyHeld();

  std::atomic<platform::WindowHandle> window_{};
  TQEventsWindowRegInfo* regInfo_ = nullptr;
  TQEventsWindowDelegate* delegate_ = nullptr;
  // True while the current window is counted in regInfo_'s windowCount.
  bool counted_ = false;
};

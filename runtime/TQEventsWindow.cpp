/*
 * Creates hidden windows whose one shared procedure sends each message to the TQEventsWindow
 * stored in the window's user slot, which offers it to its delegate. Create and Destroy hold the
 * class registry's locker and keep each class record's windowCount in step with the live windows.
 * counted_ records whether the current window has been counted, so DestroyHeld decrements only
 * once for it. Once the registry has been destroyed at exit, the destructor and Destroy skip both
 * the locker and the count.
 */
#include "runtime/TQEventsWindow.h"

#include "base/Check.h"
#include "base/TQAutoLocker.h"
#include "platform/Thread.h"
#include "runtime/TQEventsWindowClassRegistry.h"

namespace {

// The procedure of every events window: the window's user slot holds its object once
// Create has stored it; before that (and without it) default processing.
platform::LResult SharedWindowProc(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                   platform::LParam lParam) {
  // Null until Create has stored the object, so messages that arrive while the window is being
  // made get default processing.
  auto* object = reinterpret_cast<TQEventsWindow*>(platform::GetWindowUserData(window));
  if (object != nullptr) return object->WindowProc(window, message, wParam, lParam);
  return platform::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

TQEventsWindow::~TQEventsWindow() {
  // At exit the registry and its locker may already be gone, so the window is destroyed without
  // them.
  if (TQEventsWindowClassRegistry::IsGone()) {
    DestroyHeld();
    return;
  }
  TQAutoLockerT<TQLockerBase> hold(&TQEventsWindowClassRegistry::Instance().Locker());
  DestroyHeld();
}

bool TQEventsWindow::Create(std::u16string_view className) {
  if (TQEventsWindowClassRegistry::IsGone()) return false;
  TQEventsWindowClassRegistry& registry = TQEventsWindowClassRegistry::Instance();
  TQAutoLockerT<TQLockerBase> hold(&registry.Locker());
  if (window_.load()) {
    if (platform::IsWindow(window_.load())) return false;
    // The window went away without Destroy (its thread ended): count it out first.
    DestroyHeld();
  }
  // Registration comes first, so an empty class name fails before any window is made.
  TQEventsWindowRegInfo* info = registry.RegisterWindowClass(className);
  if (info == nullptr) return false;
  const platform::WindowHandle window = platform::CreateHiddenWindow(&SharedWindowProc);
  if (!window) return false;
  // Stored before the user slot is set: if setting the slot fails, window_ still holds the window
  // uncounted, and Destroy still removes it.
  window_.store(window);
  if (!platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(this))) return false;
  regInfo_ = info;
  ++info->windowCount;
  counted_ = true;
  return true;
}

bool TQEventsWindow::Destroy() {
  if (TQEventsWindowClassRegistry::IsGone()) return DestroyHeld();
  TQAutoLockerT<TQLockerBase> hold(&TQEventsWindowClassRegistry::Instance().Locker());
  return DestroyHeld();
}

bool TQEventsWindow::DestroyHeld() {
  // The exchange hands the handle to one caller only, so every Destroy after the first returns
  // false.
  const platform::WindowHandle window = window_.exchange(platform::WindowHandle{});
  if (!window) return false;
  platform::DestroyWindow(window);
  // After the registry has gone its records have gone with it.
  if (counted_ && regInfo_ != nullptr && !TQEventsWindowClassRegistry::IsGone()) {
    --regInfo_->windowCount;
  }
  counted_ = false;
  return true;
}

platform::WindowHandle TQEventsWindow::GetWindow() { return window_.load(); }

TQEventsWindowRegInfo* TQEventsWindow::GetRegInfo() { return regInfo_; }

TQEventsWindowDelegate*& TQEventsWindow::DelegateSlot() { return delegate_; }

platform::LResult TQEventsWindow::WindowProc(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                             platform::LParam lParam) {
  // The delegate runs on the window's own thread only.
  NF_CHECK(
      platform::GetWindowThreadId(window) == 0 || platform::GetWindowThreadId(window) == platform::GetCurrentThreadId(),
      "a window's delegate runs on the window's thread");
  // With no delegate, or a delegate that leaves handled false, the message gets default
  // processing.
  if (delegate_ != nullptr) {
    bool handled = false;
    const platform::LResult result = delegate_->OnWindowMessage(this, window, message, wParam, lParam, &handled);
    if (handled) return result;
  }
  return platform::DefWindowProc(window, message, wParam, lParam);
}

#include "app/CGNotification.h"

#include <utility>

#include "base/Check.h"
#include "base/TQAutoLocker.h"
#include "platform/Thread.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"

CGNotification::Observer::~Observer() {
  handler = nullptr;
  Destroy();
}

CGNotification::CGNotification(const char16_t* name) {
  if (name != nullptr) Register(name, nullptr);
}

CGNotification::~CGNotification() {
  Unregister();
  lock_.Lock();
  observers_.Clear();
  lock_.Unlock();
}

void CGNotification::Register(const char16_t* name, TQNotificationCenter* center) {
  Unregister();
  if (center == nullptr) center = TQNotificationCenter::GetCenter(true);
  const uint32_t id = center->RegisterName(name);
  center->AddObserver(this, name, 0);
  center_.store(center, std::memory_order_release);
  nameId_.store(id, std::memory_order_release);
  registeringThread_.store(platform::GetCurrentThreadId(), std::memory_order_release);
}

void CGNotification::Unregister() {
  TQNotificationCenter* center = center_.load(std::memory_order_acquire);
  if (center == nullptr) return;
  NF_CHECK(RegisteringThread() == platform::GetCurrentThreadId(),
           "a binding is unregistered and destroyed on the thread that registered it");
  center->RemoveObserver(this, nullptr, 0);
  center_.store(nullptr, std::memory_order_release);
  nameId_.store(0, std::memory_order_release);
  registeringThread_.store(0, std::memory_order_release);
}

void CGNotification::ReleaseDroppedNotification(const platform::Message& message) {
  if (message.message != kMessage || message.lParam == 0) return;
  reinterpret_cast<TQNotification*>(message.lParam)->Release(true);
}

bool CGNotification::AddBoundHandler(void* target, std::function<bool(TQNotification*)> handler) {
  // The observer is made in its node, so the window keeps one address for its life.
  auto* node = new TQCLoopList<Observer>::Node;
  Observer& observer = node->value;
  observer.handler = std::move(handler);
  observer.target = target;
  observer.ownerThread = platform::GetCurrentThreadId();
  observer.DelegateSlot() = this;
  // A window that cannot be made leaves a handler that posts reach no more.
  if (observer.Create(kWindowClass)) {
    // Notifications still queued when the window goes (at shutdown, once the thread no
    // longer pumps) give their reference back instead of leaking it with their payload.
    platform::SetWindowDropProcedure(observer.GetWindow(), &ReleaseDroppedNotification);
  }
  lock_.Lock();
  observers_.AttachNode(node);
  lock_.Unlock();
  return true;
}

void CGNotification::OnNotification(TQNotification* n) {
  if (n == nullptr) return;
  TQAutoLockerT<TQAtomLockerV> hold(&lock_);
  TQNotification* m = n;
  const bool copied = !n->IsHeapOwned();
  if (copied) {
    // A notification that is not on the heap cannot travel: hand on a heap copy.
    m = NewNotification();
    if (m == nullptr) return;
    m->nameId = n->nameId;
    m->scratch = n->scratch;
    m->center = n->center;
    m->sizeCode = n->sizeCode;
    for (int i = 0; i < 3; ++i) m->user[i] = n->user[i];
    if (n->payload != nullptr) m->payload = n->payload->Retain();
    m->Retain();
  }
  const uint32_t self = platform::GetCurrentThreadId();
  for (auto* node = observers_.First(); !observers_.IsEnd(node); node = node->next) {
    Observer& observer = node->value;
    if (observer.ownerThread != 0 && observer.ownerThread != self) {
      m->Retain();
      // A message that cannot be queued (the thread or its window has gone) would
      // never give its reference back.
      if (!platform::PostMessage(observer.GetWindow(), kMessage, reinterpret_cast<platform::WParam>(&observer),
                                 reinterpret_cast<platform::LParam>(m)))
        m->Release(true);
    } else if (observer.handler) {
      observer.handler(m);
    }
  }
  if (copied) m->Release(true);
}

platform::LResult CGNotification::OnWindowMessage(TQEventsWindow* window, platform::WindowHandle, uint32_t message,
                                                  platform::WParam wParam, platform::LParam lParam, bool*) {
  if (message != kMessage) return 0;
  auto* observer = reinterpret_cast<Observer*>(wParam);
  auto* n = reinterpret_cast<TQNotification*>(lParam);
  NF_CHECK(observer == window, "the message names the window it was posted to");
  NF_CHECK(observer == nullptr || observer->ownerThread == platform::GetCurrentThreadId(),
           "a handler runs on the thread that added it");
  if (observer != nullptr && observer->handler) observer->handler(n);
  if (n != nullptr) n->Release(true);
  return 0;
}

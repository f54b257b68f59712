#include "platform/MessageQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Thread.h"

namespace platform {
namespace {

struct Queue {
  explicit Queue(uint32_t owner)
      : threadId(owner), wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  // Both are called with `mutex` held; they keep the descriptor readable exactly while
  // `messages` is not empty.
  void Signal() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  void Unsignal() {
    if (wakeFd < 0) return;
    uint64_t value = 0;
    while (::read(wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

  const uint32_t threadId;
  std::mutex mutex;
  std::deque<Message> messages;  // guarded by mutex
  bool closed = false;           // guarded by mutex
  int wakeFd;                    // closed (and -1) once `closed` is set
};

struct Window {
  WindowProcedure procedure;
  std::shared_ptr<Queue> queue;
  std::atomic<intptr_t> userData{0};
};

// Lock order: Registry::mutex, then a Queue::mutex. Procedures run with neither held.
struct Registry {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;    // by owning thread id
  std::unordered_map<uint64_t, std::shared_ptr<Window>> windows;  // by handle id
  uint64_t nextWindowId = 1;

  std::mutex namesMutex;
  std::unordered_map<std::u16string, uint32_t> names;
  uint32_t nextName = kFirstRegisteredMessage;
};

// Never destroyed: windows are destroyed and queues torn down from static destructors
// and thread exits in no fixed order relative to this object.
Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

// Called with the registry's mutex and the queue's mutex held.
bool Enqueue(Queue& queue, const Message& message) {
  if (queue.closed || queue.messages.size() >= kMaxQueuedMessages) return false;
  queue.messages.push_back(message);
  if (queue.messages.size() == 1) queue.Signal();
  return true;
}

void TearDown(const std::shared_ptr<Queue>& queue) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queues.find(queue->threadId);
  if (it != registry.queues.end() && it->second == queue) registry.queues.erase(it);
  std::erase_if(registry.windows, [&](const auto& entry) { return entry.second->queue == queue; });
  std::lock_guard queueLock(queue->mutex);
  queue->closed = true;
  queue->messages.clear();
  if (queue->wakeFd >= 0) {
    ::close(queue->wakeFd);
    queue->wakeFd = -1;
  }
}

// The calling thread's queue lives in a thread_local owner whose destructor runs when the
// thread ends. The plain pointers below stay readable after that destructor, so late
// callers (static destructors on the main thread) see "no queue" instead of touching a
// destroyed object.
struct QueueOwner {
  std::shared_ptr<Queue> queue;
  ~QueueOwner();
};

thread_local QueueOwner* tlsOwner = nullptr;
thread_local bool tlsQueueGone = false;

QueueOwner::~QueueOwner() {
  tlsOwner = nullptr;
  tlsQueueGone = true;
  TearDown(queue);
}

// The calling thread's queue, made on first use unless `create` is false; null once the
// thread's queue has gone.
const std::shared_ptr<Queue>* CurrentQueue(bool create) {
  if (tlsOwner != nullptr) return &tlsOwner->queue;
  if (!create || tlsQueueGone) return nullptr;
  thread_local QueueOwner owner;
  auto queue = std::make_shared<Queue>(GetCurrentThreadId());
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.queues[queue->threadId] = queue;
  }
  owner.queue = std::move(queue);
  tlsOwner = &owner;
  return &owner.queue;
}

std::shared_ptr<Window> FindWindow(Registry& registry, WindowHandle window) {
  auto it = registry.windows.find(window.id);
  return it == registry.windows.end() ? nullptr : it->second;
}

}  // namespace

uint32_t RegisterWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.namesMutex);
  auto [it, inserted] = registry.names.try_emplace(std::u16string(name), 0);
  if (inserted) {
    if (registry.nextName > 0xFFFF) {
      registry.names.erase(it);
      return 0;
    }
    it->second = registry.nextName++;
  }
  return it->second;
}

WindowHandle CreateHiddenWindow(WindowProcedure procedure) {
  const std::shared_ptr<Queue>* queue = CurrentQueue(true);
  if (queue == nullptr) return {};
  auto window = std::make_shared<Window>();
  window->procedure = procedure;
  window->queue = *queue;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const WindowHandle handle{registry.nextWindowId++};
  registry.windows.emplace(handle.id, std::move(window));
  return handle;
}

bool DestroyWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.windows.find(window.id);
  if (it == registry.windows.end()) return false;
  Queue& queue = *it->second->queue;
  registry.windows.erase(it);
  std::lock_guard queueLock(queue.mutex);
  if (std::erase_if(queue.messages, [&](const Message& m) { return m.window == window; }) > 0 &&
      queue.messages.empty()) {
    queue.Unsignal();
  }
  return true;
}

bool IsWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.windows.contains(window.id);
}

uint32_t GetWindowThreadId(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = FindWindow(registry, window);
  return found ? found->queue->threadId : 0;
}

bool SetWindowUserData(WindowHandle window, intptr_t value) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = FindWindow(registry, window);
  if (!found) return false;
  found->userData.store(value, std::memory_order_release);
  return true;
}

intptr_t GetWindowUserData(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = FindWindow(registry, window);
  return found ? found->userData.load(std::memory_order_acquire) : 0;
}

bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
  if (!window) return false;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = FindWindow(registry, window);
  if (!found) return false;
  std::lock_guard queueLock(found->queue->mutex);
  return Enqueue(*found->queue, Message{window, message, wParam, lParam});
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queues.find(threadId);
  if (it == registry.queues.end()) return false;
  std::lock_guard queueLock(it->second->mutex);
  return Enqueue(*it->second, Message{WindowHandle{}, message, wParam, lParam});
}

void EnsureThreadQueue() { CurrentQueue(true); }

bool PeekMessage(Message& out) {
  const std::shared_ptr<Queue>* queue = CurrentQueue(true);
  if (queue == nullptr) return false;
  Queue& q = **queue;
  std::lock_guard lock(q.mutex);
  if (q.messages.empty()) return false;
  out = q.messages.front();
  q.messages.pop_front();
  if (q.messages.empty()) q.Unsignal();
  return true;
}

LResult DispatchMessage(const Message& message) {
  if (!message.window) return 0;
  const std::shared_ptr<Queue>* queue = CurrentQueue(false);
  if (queue == nullptr) return 0;
  WindowProcedure procedure = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = FindWindow(registry, message.window);
    if (!found || found->queue != *queue) return 0;
    procedure = found->procedure;
  }
  if (procedure == nullptr) return 0;
  return procedure(message.window, message.message, message.wParam, message.lParam);
}

LResult DefWindowProc(WindowHandle, uint32_t, WParam, LParam) { return 0; }

bool PumpOne() {
  Message message;
  if (!PeekMessage(message)) return false;
  DispatchMessage(message);
  return true;
}

std::size_t PumpAll() {
  std::size_t taken = 0;
  while (PumpOne()) ++taken;
  return taken;
}

bool WaitMessage(uint32_t timeoutMs) {
  const int fd = GetQueueWakeFd();
  if (fd < 0) return false;
  const uint32_t start = GetTickCount();
  for (;;) {
    const uint32_t elapsed = GetTickCount() - start;
    if (elapsed > timeoutMs) return false;
    pollfd entry{fd, POLLIN, 0};
    const uint32_t remaining = std::min<uint32_t>(timeoutMs - elapsed, 0x7FFFFFFF);
    const int ready = ::poll(&entry, 1, static_cast<int>(remaining));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

int GetQueueWakeFd() {
  const std::shared_ptr<Queue>* queue = CurrentQueue(true);
  if (queue == nullptr) return -1;
  std::lock_guard lock((*queue)->mutex);
  return (*queue)->wakeFd;
}

}  // namespace platform

#include "platform/MessageQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Env.h"
#include "platform/Interrupted.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"

namespace platform {
namespace {

struct Queue {
  explicit Queue(uint32_t owner) : threadId(owner), wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Both keep the descriptor readable exactly while `messages` is not empty.
  void Signal() {
    if (!wakeFd) return;
    const uint64_t one = 1;
    RetryInterrupted([&] { return ::write(wakeFd.Get(), &one, sizeof one); });
  }
  void Unsignal() {
    if (!wakeFd) return;
    uint64_t value = 0;
    RetryInterrupted([&] { return ::read(wakeFd.Get(), &value, sizeof value); });
  }

  const uint32_t threadId;
  const UniqueFd wakeFd;
  std::deque<Message> messages;
};

struct WindowRecord {
  WindowProcedure procedure;
  Queue* queue;
  intptr_t userData;
  DropProcedure onDrop = nullptr;
};

// A message that will never be handled, with what its window wants done about it.
struct Dropped {
  DropProcedure onDrop;
  Message message;
};

// Called without the registry's mutex: a drop procedure may release objects, and their
// destruction may post or destroy windows.
void RunDropProcedures(const std::vector<Dropped>& dropped) {
  for (const Dropped& d : dropped) d.onDrop(d.message);
}

// The queues, windows and message names of the whole process. Like the window manager it
// stands for, it is shared by every module of the process that carries its own copy of
// this code: the first module publishes its address in the environment and the others
// adopt it. It therefore holds no virtual functions and no pointers to one module's code
// apart from window procedures, and it is never destroyed (static destructors and thread
// exits of any module may still use it).
//
// One mutex guards everything; window procedures run without it.
struct Registry {
  static constexpr uint64_t kMagic = 0x5451'4D51'0002'0000ULL + sizeof(Queue) * 256 + sizeof(WindowRecord);
  const uint64_t magic = kMagic;
  const uint64_t size = sizeof(Registry);

  std::mutex mutex;
  std::unordered_map<uint32_t, Queue*> queues;         // owned, by owning thread id
  std::unordered_map<uint64_t, WindowRecord> windows;  // by handle id
  uint64_t nextWindowId = 1;
  std::unordered_map<std::u16string, uint32_t> names;
  uint32_t nextName = kFirstRegisteredMessage;
  uint64_t refusedPosts = 0;
};

std::u16string PublishedName() { return WidenAscii("TQMessageQueues_P" + std::to_string(GetCurrentProcessId())); }

// The registry another module of this process published, when it is one this code can
// use. The variable may also have been inherited or set by hand, so the address is only
// read through the kernel (a bad one fails instead of faulting), and its header must match.
Registry* FindPublished() {
  const std::optional<std::u16string> value = GetEnv(PublishedName());
  if (!value || value->empty()) return nullptr;
  const std::string digits = Utf16ToUtf8(*value);
  long long address = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address);
  if (error != std::errc() || end != digits.data() + digits.size() || address == 0) return nullptr;
  uint64_t header[2] = {0, 0};
  iovec local{header, sizeof header};
  iovec remote{reinterpret_cast<void*>(static_cast<intptr_t>(address)), sizeof header};
  if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != sizeof header) return nullptr;
  if (header[0] != Registry::kMagic || header[1] != sizeof(Registry)) return nullptr;
  return reinterpret_cast<Registry*>(static_cast<intptr_t>(address));
}

Registry* MakeRegistry() {
  if (Registry* published = FindPublished()) return published;
  auto* registry = new Registry;
  SetEnv(PublishedName(), Utf8ToUtf16(std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(registry)))));
  return registry;
}

Registry& TheRegistry() {
  static Registry* const registry = MakeRegistry();
  return *registry;
}

// Made while the module loads (before main, or under the loader's lock for a module
// loaded later), so two modules never race to publish.
[[maybe_unused]] Registry& gLoadTimeRegistry = TheRegistry();

// Called with the registry's mutex held.
bool Enqueue(Registry& registry, Queue& queue, const Message& message) {
  if (queue.messages.size() >= kMaxQueuedMessages) {
    ++registry.refusedPosts;
    return false;
  }
  queue.messages.push_back(message);
  if (queue.messages.size() == 1) queue.Signal();
  return true;
}

// Ends the thread's queue: its messages are dropped, its windows destroyed.
void TearDown(uint32_t threadId, Queue* queue) {
  std::vector<Dropped> dropped;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.queues.find(threadId);
    if (it == registry.queues.end() || it->second != queue) return;
    registry.queues.erase(it);
    for (const Message& m : queue->messages) {
      auto window = registry.windows.find(m.window.id);
      if (window != registry.windows.end() && window->second.onDrop != nullptr)
        dropped.push_back({window->second.onDrop, m});
    }
    std::erase_if(registry.windows, [&](const auto& entry) { return entry.second.queue == queue; });
    delete queue;
  }
  RunDropProcedures(dropped);
}

// The module that makes a thread's queue ends it when the thread ends, through this
// thread_local owner. The flag below stays readable after the owner's destructor, so
// late callers on the ending thread (the main thread's static destructors) find no queue
// instead of making one nobody would end.
struct QueueOwner {
  uint32_t threadId = 0;
  Queue* queue = nullptr;
  ~QueueOwner();
};

thread_local bool tlsQueueGone = false;

QueueOwner::~QueueOwner() {
  tlsQueueGone = true;
  if (queue != nullptr) TearDown(threadId, queue);
}

// The calling thread's queue, made when `create` is set and the thread has none yet.
// Called with the registry's mutex held.
Queue* CurrentQueue(Registry& registry, bool create) {
  const uint32_t self = GetCurrentThreadId();
  auto it = registry.queues.find(self);
  if (it != registry.queues.end()) return it->second;
  if (!create || tlsQueueGone) return nullptr;
  thread_local QueueOwner owner;
  auto* queue = new Queue(self);
  registry.queues.emplace(self, queue);
  owner.threadId = self;
  owner.queue = queue;
  return queue;
}

WindowRecord* FindWindow(Registry& registry, WindowHandle window) {
  auto it = registry.windows.find(window.id);
  return it == registry.windows.end() ? nullptr : &it->second;
}

}  // namespace

uint32_t RegisterWindowMessage(std::u16string_view name) {
  if (name.empty()) return 0;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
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
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  Queue* queue = CurrentQueue(registry, true);
  if (queue == nullptr) return {};
  const WindowHandle handle{registry.nextWindowId++};
  registry.windows.emplace(handle.id, WindowRecord{procedure, queue, 0});
  return handle;
}

bool DestroyWindow(WindowHandle window) {
  std::vector<Dropped> dropped;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(window.id);
    if (it == registry.windows.end()) return false;
    Queue& queue = *it->second.queue;
    const DropProcedure onDrop = it->second.onDrop;
    registry.windows.erase(it);
    const size_t removed = std::erase_if(queue.messages, [&](const Message& m) {
      if (m.window != window) return false;
      if (onDrop != nullptr) dropped.push_back({onDrop, m});
      return true;
    });
    if (removed > 0 && queue.messages.empty()) queue.Unsignal();
  }
  RunDropProcedures(dropped);
  return true;
}

bool SetWindowDropProcedure(WindowHandle window, DropProcedure onDrop) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.windows.find(window.id);
  if (it == registry.windows.end()) return false;
  it->second.onDrop = onDrop;
  return true;
}

bool IsWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return FindWindow(registry, window) != nullptr;
}

uint32_t GetWindowThreadId(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const WindowRecord* found = FindWindow(registry, window);
  return found != nullptr ? found->queue->threadId : 0;
}

bool SetWindowUserData(WindowHandle window, intptr_t value) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  WindowRecord* found = FindWindow(registry, window);
  if (found == nullptr) return false;
  found->userData = value;
  return true;
}

intptr_t GetWindowUserData(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const WindowRecord* found = FindWindow(registry, window);
  return found != nullptr ? found->userData : 0;
}

bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  WindowRecord* found = FindWindow(registry, window);
  if (found == nullptr) return false;
  return Enqueue(registry, *found->queue, Message{window, message, wParam, lParam});
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.queues.find(threadId);
  if (it == registry.queues.end()) return false;
  return Enqueue(registry, *it->second, Message{WindowHandle{}, message, wParam, lParam});
}

void EnsureThreadQueue() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  CurrentQueue(registry, true);
}

bool PeekMessage(Message& out) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  Queue* queue = CurrentQueue(registry, true);
  if (queue == nullptr || queue->messages.empty()) return false;
  out = queue->messages.front();
  queue->messages.pop_front();
  if (queue->messages.empty()) queue->Unsignal();
  return true;
}

LResult DispatchMessage(const Message& message) {
  WindowProcedure procedure = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const WindowRecord* found = FindWindow(registry, message.window);
    if (found == nullptr || found->queue != CurrentQueue(registry, false)) return 0;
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

std::size_t QueuedMessageCount() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const Queue* queue = CurrentQueue(registry, false);
  return queue != nullptr ? queue->messages.size() : 0;
}

uint64_t RefusedPostCount() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.refusedPosts;
}

std::size_t PumpBatch(std::size_t maxMessages, int64_t budgetNs) {
  const std::size_t present = QueuedMessageCount();
  const std::size_t limit = std::min(present, maxMessages);
  const int64_t start = budgetNs >= 0 ? MonotonicNs() : 0;
  std::size_t taken = 0;
  while (taken < limit && PumpOne()) {
    ++taken;
    if (budgetNs >= 0 && MonotonicNs() - start >= budgetNs) break;
  }
  return taken;
}

std::size_t PumpAll() { return PumpBatch(kMaxQueuedMessages, -1); }

bool WaitMessage(uint32_t timeoutMs) {
  const int fd = GetQueueWakeFd();
  const uint32_t start = GetTickCount();
  if (fd < 0) {
    // Nothing to sleep on: look at the queue every millisecond until the time is up.
    for (;;) {
      if (QueuedMessageCount() != 0) return true;
      const uint32_t elapsed = GetTickCount() - start;
      if (timeoutMs != kInfinite && elapsed >= timeoutMs) return false;
      Sleep(1);
    }
  }
  for (;;) {
    const uint32_t elapsed = GetTickCount() - start;
    if (timeoutMs != kInfinite && elapsed > timeoutMs) return false;
    pollfd entry{fd, POLLIN, 0};
    const int wait =
        timeoutMs == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs - elapsed, 0x7FFFFFFF));
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

int GetQueueWakeFd() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  Queue* queue = CurrentQueue(registry, true);
  return queue != nullptr ? queue->wakeFd.Get() : -1;
}

}  // namespace platform

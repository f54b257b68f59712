#pragma once
// Per-thread message queues and hidden windows: the way work is moved onto a chosen
// thread. A message is a 32-bit id and two pointer-sized values, addressed either to a
// window or to a thread.
//
// Queues. A thread gets its queue from the first call that needs one on that thread
// (EnsureThreadQueue, PeekMessage, PumpOne, PumpAll, GetQueueWakeFd, CreateHiddenWindow)
// and keeps it until the thread ends. Posting to a thread that has no queue fails.
// Once a thread's queue has gone (while the thread ends, including the main thread's
// static destructors) those calls find no queue: peeking finds nothing, creating a window
// fails, the descriptor is -1.
// When a thread ends, its queue goes with it: the messages still queued are dropped and
// never handled (the values they carry are never seen again), and every window the thread
// still owns is destroyed. A queue holds at most kMaxQueuedMessages; posting to a full
// queue fails and is counted (RefusedPostCount), so a poster that carries a reference
// gives it back instead of leaking it.
//
// Windows. A hidden window belongs to the thread that created it; its procedure runs only
// on that thread, from that thread's pump. A window carries one pointer-sized user slot
// (0 at creation). Window handles are never reused while the process runs, so a stale
// handle can never reach a newer window. DestroyWindow drops the messages still queued
// for the window; a message posted to a destroyed window is refused.
//
// Modules. Like the window manager it stands for, this service is process-wide: a shared
// object that carries its own copy of this code finds the queues, windows and message
// names of the process (published under "TQMessageQueues_P<pid>") and adds to them, so a
// window made by one module is pumped by another module's loop on the same thread.
//
// Threads. Every function may be called from any thread. Posting needs no lock on the
// caller's side. Messages are taken from a queue in the order they were posted to it
// (one FIFO per thread, window and thread messages together), one at a time, so
// handlers that run through one thread's queue never run concurrently with each other.
// PeekMessage, PumpOne, PumpAll and GetQueueWakeFd act on the calling thread's queue;
// DispatchMessage hands a window message only to a window of the calling thread.
//
// Wake-up descriptor. Each queue has an eventfd that is readable exactly while the queue
// holds messages: posting to an empty queue makes it readable, taking the last message
// out makes it unreadable again. A loop that waits with poll/select (or QSocketNotifier)
// on it pumps a batch (PumpAll takes only what was queued when it began), returns to its
// own work, and waits again: what is left keeps the descriptor readable, so nothing is
// lost and the order holds. It never reads the descriptor itself. Where the process has
// no descriptor left to make one, the queue has none (GetQueueWakeFd is -1) and still
// works; WaitMessage then looks at it every millisecond instead.
// A thread message kWmNull carries nothing: it only wakes a thread that waits on its
// queue, and pumping drops it like every thread message.
//
// The procedure and the user slot are called and read without any of the queues' locks
// held, so a procedure may post, create and destroy windows, and pump.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// An opaque window id; the null handle (id 0) is never a window.
struct WindowHandle {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(WindowHandle, WindowHandle) = default;
};

// The window procedure: called on the window's thread for each message dispatched to it.
using WindowProcedure = LResult (*)(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

struct Message {
  WindowHandle window;  // null for a thread message
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
};

// The first id of the application's private window messages.
inline constexpr uint32_t kWmUser = 0x0400;
// Registered message ids lie in [kFirstRegisteredMessage, 0xFFFF].
inline constexpr uint32_t kFirstRegisteredMessage = 0xC001;
inline constexpr std::size_t kMaxQueuedMessages = 10000;
// The message that only wakes a waiting thread.
inline constexpr uint32_t kWmNull = 0;
// A wait without time-out.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The same name always gives the same id, different names (compared exactly,
// case-sensitive) different ids. 0 for an empty name or when the id range is used up.
uint32_t RegisterWindowMessage(std::u16string_view name);

// Called, on whichever thread drops them, for messages of a window that will never be
// handled: those still queued when the window is destroyed or its thread ends. It lets a
// message that carries a reference give it back; it must not call into the window.
using DropProcedure = void (*)(const Message& message);

// Creates a hidden window owned by the calling thread (giving the thread its queue).
// A null procedure gives a window whose messages are all dropped on dispatch.
WindowHandle CreateHiddenWindow(WindowProcedure procedure);

// Destroys the window; false when it is no window (any more). Callable from any thread:
// after it returns no further message is handed to the window's procedure; a call of the
// procedure already running on the owning thread is not waited for.
bool DestroyWindow(WindowHandle window);

bool IsWindow(WindowHandle window);

// Sets the window's drop procedure (null: dropped messages are simply forgotten). False
// when it is no window.
bool SetWindowDropProcedure(WindowHandle window, DropProcedure onDrop);

// The id of the thread that owns the window; 0 when it is no window.
uint32_t GetWindowThreadId(WindowHandle window);

// The window's pointer-sized user slot. Set returns false when it is no window;
// Get returns 0 for no window.
bool SetWindowUserData(WindowHandle window, intptr_t value);
intptr_t GetWindowUserData(WindowHandle window);

// Queues the message to the window's thread. False for a null or destroyed window or a
// full queue.
bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// Queues a thread message (no window) to the thread with that id. False when that thread
// has no queue (it never made one, or it has ended) or its queue is full.
bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam);

// Gives the calling thread its queue, so that posts to the thread that follow are kept.
void EnsureThreadQueue();

// Removes the oldest message of the calling thread's queue into `out`; false at once
// when the queue is empty. Never blocks.
bool PeekMessage(Message& out);

// Hands a window message to its window's procedure and returns the procedure's result.
// Does nothing and returns 0 for a thread message, a destroyed window, a window without
// procedure, or a window of another thread.
LResult DispatchMessage(const Message& message);

// Default processing: these windows have no behaviour of their own, so it has no effect.
LResult DefWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// PeekMessage + DispatchMessage once; false when the queue was empty. Thread messages
// taken this way are dropped: a loop that handles thread messages peeks them itself.
bool PumpOne();

// Pumps the messages that were queued when it began, and no more: messages posted
// meanwhile (by the handlers too) wait for the next call, so a queue that fills as fast
// as it is pumped never keeps the caller from the rest of its loop. Returns how many
// messages were taken.
std::size_t PumpAll();

// As PumpAll, but stops after `maxMessages` or once `budgetNs` nanoseconds have passed
// (checked after each message; negative: no time limit), whichever comes first.
std::size_t PumpBatch(std::size_t maxMessages, int64_t budgetNs);

// How many messages wait in the calling thread's queue.
std::size_t QueuedMessageCount();

// Posts refused in this process because the target queue was full.
uint64_t RefusedPostCount();

// Blocks the calling thread until its queue holds a message or `timeoutMs` have passed
// (kInfinite: no time-out); true when there is a message. A queue without a wake-up
// descriptor is looked at every millisecond meanwhile, so a loop around this call never
// spins.
bool WaitMessage(uint32_t timeoutMs);

// The calling thread's wake-up descriptor (see above); owned by the queue and closed
// when the thread ends. Callers only wait on it; they never read or close it. -1 when
// the descriptor could not be made.
int GetQueueWakeFd();

}  // namespace platform

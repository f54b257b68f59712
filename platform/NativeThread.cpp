/*
 * Wraps pthreads in a heap record shared by the handle and the running thread. Trampoline
 * publishes the thread's id, runs the entry and records its exit code. CreateThread,
 * GetExitCodeThread and CloseThreadHandle act on the same record, and whichever side lets go of it
 * last frees it.
 */
#include "platform/NativeThread.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/Thread.h"

namespace platform {

struct NativeThread {
  pthread_t thread{};
  ThreadEntry entry = nullptr;
  void* arg = nullptr;
  std::atomic<uint32_t> id{0};
  std::atomic<bool> finished{false};
  uint32_t exitCode = 0;
  // One reference for the handle, one for the running thread.
  std::atomic<int> refs{2};
};

namespace {

void Unref(NativeThread* t) {
  // The last of the two references deletes the record, so it stays valid whether the thread ends
  // first or the handle is closed first.
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
}

void* Trampoline(void* p) {
  auto* t = static_cast<NativeThread*>(p);
  t->id.store(GetCurrentThreadId(), std::memory_order_release);
  t->id.notify_all();
  const uint32_t code = t->entry(t->arg);
  // exitCode is written before the release store of finished, so a reader that sees finished
  // through an acquire load also sees the code.
  t->exitCode = code;
  t->finished.store(true, std::memory_order_release);
  Unref(t);
  return nullptr;
}

}  // namespace

NativeThread* CreateThread(ThreadEntry entry, void* arg, uint32_t* threadId) {
  if (entry == nullptr) return nullptr;
  auto* t = new (std::nothrow) NativeThread;
  if (t == nullptr) return nullptr;
  t->entry = entry;
  t->arg = arg;
  if (::pthread_create(&t->thread, nullptr, &Trampoline, t) != 0) {
    delete t;
    return nullptr;
  }
  // The id is published first thing on the new thread.
  t->id.wait(0, std::memory_order_acquire);
  if (threadId != nullptr) *threadId = t->id.load(std::memory_order_acquire);
  return t;
}

bool GetExitCodeThread(NativeThread* thread, uint32_t* code) {
  if (thread == nullptr) return false;
  const bool done = thread->finished.load(std::memory_order_acquire);
  if (code != nullptr) *code = done ? thread->exitCode : kStillActive;
  return true;
}

bool IsCurrentThread(const NativeThread* thread) {
  return thread != nullptr && ::pthread_equal(thread->thread, ::pthread_self()) != 0;
}

void CloseThreadHandle(NativeThread* thread) {
  if (thread == nullptr) return;
  // A pthread must be joined or detached once. Joining happens only when the thread has already
  // finished and is not the caller, so it neither waits long nor waits on itself.
  if (!IsCurrentThread(thread) && thread->finished.load(std::memory_order_acquire))
    ::pthread_join(thread->thread, nullptr);
  else
    ::pthread_detach(thread->thread);
  Unref(thread);
}

}  // namespace platform

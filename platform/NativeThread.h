#pragma once
// Platform threads with the life cycle the work threads rely on: a thread is created
// running, its kernel id is known when CreateThread returns, and its exit code can be
// read for as long as the handle is open. There is no forced termination: a thread
// always ends by returning from its entry.
//
// A handle belongs to one owner at a time; CreateThread, GetExitCodeThread and
// CloseThreadHandle may be called from any thread, but not concurrently on one handle.

#include <cstdint>

namespace platform {

struct NativeThread;

using ThreadEntry = uint32_t (*)(void* arg);

// The exit status that GetExitCodeThread reports while the thread still runs.
constexpr uint32_t kStillActive = 259;

// Starts entry(arg) on a new thread with the default stack. Null when the system
// refuses; otherwise *threadId (when given) holds the new thread's id.
NativeThread* CreateThread(ThreadEntry entry, void* arg, uint32_t* threadId);

// The thread's exit code, or kStillActive while it runs; false for a null handle.
bool GetExitCodeThread(NativeThread* thread, uint32_t* code);

// The thread runs the calling code.
bool IsCurrentThread(const NativeThread* thread);

// Gives the handle up. A thread that has finished is joined; one that still runs (or
// the calling thread's own) is detached and its state goes when it ends. Null is ignored.
void CloseThreadHandle(NativeThread* thread);

}  // namespace platform

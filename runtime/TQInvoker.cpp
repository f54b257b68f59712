/*
 * Keeps entries sorted by due time under a read-write lock. Queue walks back from the tail to
 * place each entry, and RunDue checks the head and runs one entry at a time until none is due.
 */
#include "runtime/TQInvoker.h"

#include "platform/Thread.h"
#include "runtime/TQInvokeInfo.h"

namespace {
// Tick values are compared by wrapping difference: a is not later than b.
bool NotLater(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }
}  // namespace

TQInvoker::~TQInvoker() {
  TQInvokeInfo* info = nullptr;
  while (queue_.TakeFirst(info)) info->Release(true);
}

void TQInvoker::Queue(TQInvokeInfo* info) {
  if (info == nullptr) return;
  gate_.WriteLock();
  info->Retain();
  using Node = TQCLoopList<TQInvokeInfo*>::Node;
  Node* pos = queue_.Last();
  while (!queue_.IsEnd(pos) && !NotLater(pos->value->dueTime, info->dueTime)) pos = pos->prev;
  // Insert right after `pos` (after the sentinel = at the front).
  queue_.InsertBefore(pos->next, info);
  gate_.WriteUnlock();
}

bool TQInvoker::HasDue() {
  gate_.ReadLock();
  // Because the comparison wraps, a due time of 0xFFFFFFF0 counts as passed when the tick count
  // reads 0x10.
  const bool due = !queue_.IsEmpty() && NotLater(queue_.First()->value->dueTime, platform::GetTickCount());
  gate_.ReadUnlock();
  return due;
}

bool TQInvoker::RunOne() {
  gate_.WriteLock();
  TQInvokeInfo* info = nullptr;
  if (!queue_.TakeFirst(info)) {
    gate_.WriteUnlock();
    return false;
  }
  info->Invoke();
  info->Release(true);
  gate_.WriteUnlock();
  return true;
}

bool TQInvoker::RunDue() {
  if (!HasDue() || !RunOne()) return false;
  while (HasDue()) RunOne();
  return true;
}

bool TQInvoker::EarliestDue(uint32_t* due) {
  gate_.ReadLock();
  const bool any = !queue_.IsEmpty();
  if (any && due != nullptr) *due = queue_.First()->value->dueTime;
  gate_.ReadUnlock();
  return any;
}

#pragma once
// TQReadWriteLocker: a writer-preferring read/write lock built from counters under a
// TQCreticalSection guard. Waiting polls the counters every 1 ms (Sleep(1)).
//
// Threads: any thread. Order: a writer announces itself (writers + 1) before it waits,
// and readers enter only while no writer is announced, so one waiting writer holds off
// every new reader; it enters once the last reader has left and no other writer is
// inside. Several writers enter in no particular order. Not reentrant in either mode:
// a thread that holds it as reader or writer must not ask for it again, and must give
// one mode back before taking the other. No operation can fail.

#include <cstdint>

#include "base/TQCreticalSection.h"

class TQReadWriteLocker {
 public:
  TQReadWriteLocker();
  ~TQReadWriteLocker();
  TQReadWriteLocker(const TQReadWriteLocker&) = delete;
  TQReadWriteLocker& operator=(const TQReadWriteLocker&) = delete;

  void ReadLock();
  void ReadUnlock();
  void WriteLock();
  void WriteUnlock();

  // Snapshots of the counters, for diagnostics and tests.
  int32_t Readers() const;
  int32_t Writers() const;
  bool WriterActive() const;

 private:
  int32_t readers_ = 0;       // threads inside as readers
  int32_t writers_ = 0;       // writers waiting plus the writer inside
  int32_t writerActive_ = 0;  // a writer is inside
  TQCreticalSection* guard_;  // owned
};

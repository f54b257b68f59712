/*
 * Tests ByteBuffer::Resize and TQByteBufferManager, a pool that sorts buffers into size classes
 * from a minimum up to a maximum in fixed steps. A buffer from GetBuffer has a retain count of 0,
 * so each caller retains it once. The Release that brings the count to zero returns the buffer to
 * its class's free list in first-in, first-out order. If the buffer no longer fits a class or a
 * pool limit, that Release destroys it instead and prints a diagnostic line. GetBuffer can also
 * lend a locker, which comes back to the pool on that final Release. Later tests cover
 * reconfiguration, several threads, the shared instance and a release after the exit cleanup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/TQByteBuffer.h"
#include "base/TQByteBufferManager.h"
#include "tests/Deadline.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testwait::WaitOrDie;

// ---- ByteBuffer::Resize -------------------------------------------------------------

bool AllZero(const uint8_t* p, size_t n) {
  // Tests that the first n bytes are all zero.
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Resize(16, false) gives 18 zeroed bytes: the 16 of the capacity plus two more after it. It
// resets position and freeSize to the new capacity but leaves the length alone.
TEST(ByteBuffer, NewStorageIsZeroFilledWithTwoBytesBehindTheCapacity) {
  ByteBuffer b;
  b.length = 5;
  ASSERT_TRUE(b.Resize(16, false));
  ASSERT_NE(b.data, nullptr);
  EXPECT_TRUE(AllZero(b.data, 16 + 2));
  EXPECT_EQ(b.capacity, 16u);
  EXPECT_EQ(b.freeSize, 16u);
  EXPECT_EQ(b.position, b.data);
  EXPECT_EQ(b.length, 5) << "the user's length survives a resize";
}

// With keep set, the first min(from, to) bytes survive and the rest are zero: 6 to 10 keeps
// "abcdef" plus four zeros, and 6 to 4 keeps "abcd". Without keep, everything is zero.
TEST(ByteBuffer, ResizeKeepsTheOldBytesOnlyWhenAsked) {
  struct Case {
    uint32_t from, to;
    bool keep;
    std::string expected;  // the first `to` bytes afterwards
  };
  const Case cases[] = {
      {6, 10, true, std::string("abcdef\0\0\0\0", 10)},
      {6, 4, true, "abcd"},
      {6, 10, false, std::string(10, '\0')},
      {0, 3, true, std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << "->" << c.to << " keep=" << c.keep);
    ByteBuffer b;
    if (c.from > 0) {
      ASSERT_TRUE(b.Resize(c.from, false));
      std::memcpy(b.data, "abcdefgh", c.from);
    }
    ASSERT_TRUE(b.Resize(c.to, c.keep));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), c.to), c.expected);
    // The two bytes after the capacity are zero whether the buffer grew, shrank or kept its old
    // bytes.
    EXPECT_EQ(b.data[c.to], 0);
    EXPECT_EQ(b.data[c.to + 1], 0);
  }
}

// Shrinking clamps the length to the new capacity (8 to 4 gives a length of 4), and Resize(0)
// frees the storage and zeroes every field.
TEST(ByteBuffer, ResizeToZeroFreesAndLengthNeverExceedsTheCapacity) {
  ByteBuffer b;
  ASSERT_TRUE(b.Resize(8, false));
  b.length = 8;
  ASSERT_TRUE(b.Resize(4, true));
  EXPECT_EQ(b.length, 4);
  ASSERT_TRUE(b.Resize(0, true));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.position, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.freeSize, 0u);
  EXPECT_EQ(b.length, 0);
}

// ---- The pool -----------------------------------------------------------------------

// A small pool: classes of 1024, 2048, 3072 and 4096 bytes.
class Pool : public ::testing::Test {
 protected:
  // The arguments are minimum 1024, step 1024 and maximum 4096, which gives the four classes named
  // above.
  TQByteBufferManager pool{1024, 1024, 4096};

  // Takes a buffer and holds one reference, as every user does.
  TQByteBuffer* Take(uint32_t size, bool withLocker = true) {
    TQByteBuffer* b = pool.GetBuffer(size, withLocker);
    if (b != nullptr) b->Retain();
    return b;
  }
};

// Boundary sizes: 0 and 1 land in the 1024 class, 1024 fills it exactly, and 1025 moves up to
// 2048.
TEST_F(Pool, RequestGetsTheSmallestClassThatHoldsIt) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1024},    {1, 1024},    {1024, 1024}, {1025, 2048},
                                                 {2048, 2048}, {2049, 3072}, {4096, 4096}};
  for (auto [size, capacity] : cases) {
    SCOPED_TRACE(size);
    TQByteBuffer* b = Take(size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, capacity);
    EXPECT_EQ(b->RetainCount(), 1);
    b->Release(true);
  }
}

// A refused request takes nothing from the pool: no buffer and no locker are counted as out.
TEST_F(Pool, RequestBeyondTheLastClassGetsNull) {
  for (uint32_t size : {4097u, 0xffffffffu}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(pool.GetBuffer(size, true), nullptr);
  }
  EXPECT_EQ(pool.BuffersOut(), 0u);
  EXPECT_EQ(pool.LockersOut(), 0u);
}

// Maximum 2147483647 rounds up to a last class of 2^31 bytes, which is class 2097152 of 1024-byte
// steps. ClassIndexOf is one-based and gives 0 past the last class. Free lists are made only when
// FindBufferList first asks for one, under Lock. Asking for 0xffffffff makes a list with class
// size 0, but GetBuffer still refuses that size.
TEST(TQByteBufferManager, ApplicationConfigurationReachesTwoGigabytesAndMakesListsLazily) {
  TQByteBufferManager pool(1024, 1024, 2147483647u);
  EXPECT_EQ(pool.ClassCount(), 2097152u);
  EXPECT_EQ(pool.LastClassSize(), 2147483648u);
  EXPECT_EQ(pool.ClassIndexOf(2147483647u), 2097152u);
  EXPECT_EQ(pool.ClassIndexOf(2147483648u), 2097152u);
  EXPECT_EQ(pool.ClassIndexOf(2147483649u), 0u);
  EXPECT_EQ(pool.ListsMade(), 0u);

  pool.Lock();
  auto* last = pool.FindBufferList(2147483647u);
  auto* extra = pool.FindBufferList(0xffffffffu);
  pool.Unlock();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ClassSize(), 2147483648u);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->ClassSize(), 0u);
  EXPECT_EQ(pool.ListsMade(), 2u);
  EXPECT_EQ(pool.GetBuffer(0xffffffffu, false), nullptr);
}

// The first Release returns the buffer because a holder remains, and the second pools it. The
// request for 2000 bytes picks the same 2048 class and gets the same buffer back: its length,
// position and freeSize are reset, its recycleCount goes up and its count is 0, but its old bytes
// stay.
TEST_F(Pool, ReleasedBufferComesBackEmptiedButWithItsOldBytes) {
  TQByteBuffer* b = Take(2048);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->recycleCount, 0);
  std::memcpy(b->data, "payload", 7);
  b->length = 7;
  b->position = b->data + 7;
  b->freeSize = 2048 - 7;
  b->Retain();  // a second holder
  EXPECT_EQ(b->Release(true), b);
  EXPECT_EQ(b->Release(true), nullptr);
  EXPECT_EQ(pool.PooledCount(), 1u);
  EXPECT_EQ(pool.PooledBytes(), 2048u);
  EXPECT_EQ(pool.BuffersOut(), 0u);
  EXPECT_EQ(pool.LockersOut(), 0u);

  TQByteBuffer* again = pool.GetBuffer(2000, true);
  ASSERT_EQ(again, b);
  EXPECT_EQ(again->length, 0);
  EXPECT_EQ(again->position, again->data);
  EXPECT_EQ(again->freeSize, 2048u);
  EXPECT_EQ(again->recycleCount, 1);
  EXPECT_EQ(again->RetainCount(), 0);
  EXPECT_EQ(std::memcmp(again->data, "payload", 7), 0);
  EXPECT_EQ(pool.PooledCount(), 0u);
  // Retaining and releasing puts the buffer back so that nothing is left out when the fixture is
  // destroyed.
  again->Retain();
  again->Release(true);
}

// Buffers come out of the free list in the order they were released: b, released first, is handed
// out first.
TEST_F(Pool, FreeListHandsBuffersOutInTheOrderTheyCameBack) {
  TQByteBuffer* a = Take(1024);
  TQByteBuffer* b = Take(1024);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->recycleCount + b->recycleCount, 0);
  b->Release(true);
  a->Release(true);
  EXPECT_EQ(Take(1024), b);
  EXPECT_EQ(Take(1024), a);
  a->Release(true);
  b->Release(true);
}

// Each refused buffer is destroyed and prints one line with the thread id. In the bytes case, the
// total already pooled is compared with the limit before the buffer is added. So 1024 and then
// 2048 are both pooled, reaching 3072, and the final 1024 is refused.
TEST_F(Pool, LimitsDestroyWhatNoLongerFits) {
  struct Case {
    const char* name;
    uint32_t maxCount, maxBytes;
    std::vector<uint32_t> sizes;  // taken, then released in this order
    uint32_t pooledAfter;
    int refused;
  };
  const Case cases[] = {
      {"count 1", 1, TQByteBufferManager::kUnlimited, {1024, 1024}, 1, 1},
      {"bytes checked before adding", TQByteBufferManager::kUnlimited, 2048, {1024, 2048, 1024}, 2, 1},
      {"count 0", 0, TQByteBufferManager::kUnlimited, {4096}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQByteBufferManager limited(1024, 1024, 4096);
    limited.SetMaxPooledCount(c.maxCount);
    limited.SetMaxPooledBytes(c.maxBytes);
    std::vector<TQByteBuffer*> out;
    for (uint32_t size : c.sizes) {
      TQByteBuffer* b = limited.GetBuffer(size, true);
      b->Retain();
      out.push_back(b);
    }
    CaptureStdout();
    for (TQByteBuffer* b : out) EXPECT_EQ(b->Release(true), nullptr);
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(limited.PooledCount(), c.pooledAfter);
    std::string expected;
    for (int i = 0; i < c.refused; ++i)
      expected +=
          "TQByteBufferManager 1-1, pid is " + std::to_string(static_cast<int>(platform::GetCurrentThreadId())) + "\n";
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(limited.LockersOut(), 0u);
  }
}

// FreeAllBuffers drops the classes as well as the pooled buffers. After that, GetBuffer gives
// null, a buffer still out is destroyed silently when released but its locker still comes back,
// and preallocating does nothing.
TEST_F(Pool, UnconfiguredPoolGivesNothingAndLetsReturningBuffersGo) {
  TQByteBuffer* out = Take(1024);
  TQByteBuffer* pooled = Take(1024);
  pooled->Release(true);
  pool.FreeAllBuffers();
  EXPECT_EQ(pool.ClassCount(), 0u);
  EXPECT_EQ(pool.PooledCount(), 0u);
  EXPECT_EQ(pool.GetBuffer(1024, true), nullptr);
  CaptureStdout();
  EXPECT_EQ(out->Release(true), nullptr);  // destroyed; LeakSanitizer checks the storage
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(pool.LockersOut(), 0u) << "the buffer's locker came back";
  pool.PreallocateBuffers(1024, 2);
  EXPECT_EQ(pool.PooledCount(), 0u);
}

// Flushing destroys only the pooled buffers; a recycleCount of 0 shows that the next buffer of the
// same class is newly made.
TEST_F(Pool, FlushEmptiesTheFreeListsButKeepsTheClasses) {
  TQByteBuffer* b = Take(3000);
  b->Release(true);
  pool.FlushBuffers();
  EXPECT_EQ(pool.PooledCount(), 0u);
  EXPECT_EQ(pool.PooledBytes(), 0u);
  EXPECT_EQ(pool.ClassCount(), 4u);
  TQByteBuffer* fresh = Take(3000);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->recycleCount, 0);
  fresh->Release(true);
}

// The 1500 request is rounded up to the 2048 class, so three 2048-byte buffers are pooled, and a
// taken buffer comes from them.
TEST_F(Pool, PreallocatedBuffersServeTheirClass) {
  pool.PreallocateBuffers(1500, 3);
  pool.PreallocateBuffers(5000, 3);  // beyond the last class: nothing
  EXPECT_EQ(pool.PooledCount(), 3u);
  EXPECT_EQ(pool.PooledBytes(), 3u * 2048u);
  TQByteBuffer* b = Take(2048);
  EXPECT_EQ(b->capacity, 2048u);
  EXPECT_EQ(pool.PooledCount(), 2u);
  b->Release(true);
}

// A 1024 buffer resized before its last Release is judged by its new capacity. 5000 is past the 4
// classes (index 5), 100 and 0 are below the minimum, and 1500 lies between classes; each of these
// prints a line and destroys the buffer. 3072 matches a class exactly and is pooled there.
TEST_F(Pool, ResizedBufferIsNotPooledInAClassItDoesNotFit) {
  const std::string tid = std::to_string(static_cast<int>(platform::GetCurrentThreadId()));
  struct Case {
    uint32_t resizeTo;
    std::string printed;
  };
  const Case cases[] = {
      {5000, "BufferManager error max buffer list,  pid is " + tid + ", count is 4, find is 5\n"},
      {100, "BufferManager error min buffer list, pid is " + tid + ", value is -1\n"},
      {0, "BufferManager error min buffer list, pid is " + tid + ", value is -1\n"},
      {1500, "BufferManager error buffer size, pid is " + tid + ", size is 1500\n"},
      {3072, ""},  // exactly another class: pooled there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resizeTo);
    // Flushing first means the pooled count reflects only this iteration's buffer.
    pool.FlushBuffers();
    TQByteBuffer* b = Take(1024);
    ASSERT_TRUE(b->Resize(c.resizeTo, true));
    CaptureStdout();
    b->Release(true);
    EXPECT_EQ(GetCapturedStdout(), c.printed);
    EXPECT_EQ(pool.PooledCount(), c.printed.empty() ? 1u : 0u);
  }
  TQByteBuffer* b = Take(3000);
  EXPECT_EQ(b->recycleCount, 1) << "the buffer resized to 3072 serves that class";
  b->Release(true);
}

// An extra Release on a buffer already pooled prints a diagnostic and leaves the free list
// unchanged: two entries in the order a, b, with a third Take making a new buffer.
TEST_F(Pool, ExtraReleaseOfAPooledBufferLeavesItLinkedOnce) {
  TQByteBuffer* a = Take(1024);
  TQByteBuffer* b = Take(1024);
  a->Release(true);
  b->Release(true);
  CaptureStdout();
  EXPECT_EQ(a->Release(true), nullptr);  // one release too many
  const std::string printed = GetCapturedStdout();
  EXPECT_EQ(printed.rfind("TQByteBufferManager find error node p =", 0), 0u) << printed;
  EXPECT_EQ(pool.PooledCount(), 2u);
  TQByteBuffer* first = Take(1024);
  TQByteBuffer* second = Take(1024);
  TQByteBuffer* third = Take(1024);
  EXPECT_EQ(first, a);
  EXPECT_EQ(second, b);
  EXPECT_NE(third, a);
  EXPECT_NE(third, b);
  for (TQByteBuffer* x : {first, second, third}) x->Release(true);
}

// Configure returns true in each case. The pool is kept when the step, the maximum and the class
// count come out the same, and then the old minimum of 1024 also stays. A step of 0 is taken as
// 1024. A maximum below the minimum is raised to it, which gives one class of 2048.
TEST_F(Pool, ReconfigureKeepsOrDropsThePooledBuffers) {
  struct Case {
    uint32_t minimum, step, maximum;
    bool kept;
  };
  const Case cases[] = {
      // clang-format off
      {1024, 1024, 4096, true},
      {1025, 1024, 4096, true},  // same maximum, step and class count: not applied
      {1024, 0, 4096, true},     // step 0 means 1024
      {1024, 512, 4096, false},
      {2048, 1024, 1024, false},  // maximum raised to the minimum: one class
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.minimum << "," << c.step << "," << c.maximum);
    TQByteBufferManager p(1024, 1024, 4096);
    // Retain returns the buffer, so the chained Release pools exactly one buffer.
    p.GetBuffer(1024, true)->Retain()->Release(true);
    ASSERT_EQ(p.PooledCount(), 1u);
    EXPECT_TRUE(p.Configure(c.minimum, c.step, c.maximum));
    EXPECT_EQ(p.PooledCount(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(p.MinimumSize(), 1024u);
    }
  }
  TQByteBufferManager p(1024, 1024, 4096);
  p.Configure(2048, 1024, 1024);
  EXPECT_EQ(p.ClassCount(), 1u);
  EXPECT_EQ(p.MaximumSize(), 2048u);
}

// Whatever locker the buffer ends with, its final Release returns the lent locker to the spare
// list, which each iteration reuses so the count stays at 1. It also clears the buffer's locker
// and leaves a supplied locker unlocked.
TEST_F(Pool, LentLockerComesBackWhateverLockerTheBufferEndsWith) {
  TQAtomLocker own;
  struct Case {
    const char* name;
    void (*change)(TQByteBuffer*, TQAtomLocker*);
  };
  const Case cases[] = {
      {"unchanged", [](TQByteBuffer*, TQAtomLocker*) {}},
      {"own locker made", [](TQByteBuffer* b, TQAtomLocker*) { b->SetLocker(nullptr); }},
      {"locker supplied", [](TQByteBuffer* b, TQAtomLocker* l) { b->SetLocker(l); }},
      {"locker cleared", [](TQByteBuffer* b, TQAtomLocker*) { b->ClearLocker(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQByteBuffer* b = Take(1024);
    ASSERT_EQ(pool.LockersOut(), 1u);
    c.change(b, &own);
    b->Release(true);
    EXPECT_EQ(pool.LockersOut(), 0u);
    EXPECT_EQ(pool.SpareLockerCount(), 1);
    EXPECT_EQ(b->Locker(), nullptr);
  }
  EXPECT_TRUE(own.TryLock()) << "a supplied locker is left alone";
}

// GiveBackBuffer does nothing with null, and otherwise releases the caller's reference, which
// pools the buffer here.
TEST_F(Pool, GiveBackBufferReleasesAndIgnoresNull) {
  pool.GiveBackBuffer(nullptr);
  TQByteBuffer* b = Take(1024);
  pool.GiveBackBuffer(b);
  EXPECT_EQ(pool.PooledCount(), 1u);
}

// ---- Threads ------------------------------------------------------------------------

TEST_F(Pool, OneBufferRetainedAndReleasedFromSeveralThreadsReturnsOnce) {
  // The test's own reference keeps the count at 1 or more during 4 × 300 retain-and-release pairs
  // on four threads. So no thread pools the buffer, and only the final Release below does, once.
  TQByteBuffer* b = Take(2048);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([b] {
      for (int i = 0; i < 300; ++i) {
        b->Retain();
        b->Release(true);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(b->RetainCount(), 1);
  EXPECT_EQ(pool.PooledCount(), 0u);
  EXPECT_EQ(b->Release(true), nullptr);
  EXPECT_EQ(pool.PooledCount(), 1u);
  EXPECT_EQ(b->recycleCount, 1);
}

// Buffers of 1024, 2048 and 3072 bytes are taken here, each tagged with i modulo 256 in its first
// byte. The consumer thread checks the tags in order and releases the buffers. Pooled buffers get
// reused, so the pooled count ends equal to the distinct buffers seen, not to 400.
TEST_F(Pool, BuffersTakenOnOneThreadAndReleasedOnAnother) {
  std::mutex m;
  std::deque<TQByteBuffer*> handed;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    int seen = 0;
    while (seen < 400) {
      TQByteBuffer* b = nullptr;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!handed.empty()) {
          b = handed.front();
          handed.pop_front();
        }
      }
      if (b == nullptr) {
        // When the queue is empty, the consumer waits until a buffer is handed over and then tries
        // again.
        WaitOrDie(
            [&] {
              std::lock_guard<std::mutex> lock(m);
              return !handed.empty();
            },
            "a handed-over buffer");
        continue;
      }
      EXPECT_EQ(b->data[0], static_cast<uint8_t>(seen));
      b->Release(true);
      ++seen;
    }
    done = true;
  });
  std::set<TQByteBuffer*> distinct;
  for (int i = 0; i < 400; ++i) {
    TQByteBuffer* b = Take(1024 * (1 + i % 3));
    ASSERT_NE(b, nullptr);
    distinct.insert(b);
    b->data[0] = static_cast<uint8_t>(i);
    std::lock_guard<std::mutex> lock(m);
    handed.push_back(b);
  }
  WaitOrDie([&] { return done.load(); }, "consumer finished");
  consumer.join();
  EXPECT_EQ(pool.BuffersOut(), 0u);
  EXPECT_EQ(pool.LockersOut(), 0u);
  EXPECT_EQ(pool.PooledCount(), distinct.size());
}

// Two threads asking at once get one instance. It is configured like the application, with 2097152
// classes, and serves a 2048 request from the 2048 class.
TEST(TQByteBufferManager, SharedPoolIsOneApplicationConfiguredInstance) {
  TQByteBufferManager* seen[2] = {};
  std::thread other([&] { seen[1] = TQByteBufferManager::Shared(); });
  seen[0] = TQByteBufferManager::Shared();
  other.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->ClassCount(), 2097152u);
  TQByteBuffer* b = seen[0]->GetBuffer(2048, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 2048u);
  b->Retain();
  b->Release(true);
}

// Holds a buffer past the end of main, as a static object of the application may.
struct LateHolder {
  TQByteBuffer* buffer = nullptr;
  // Runs after main returns and drops the last reference to a buffer from the shared pool.
  ~LateHolder() {
    if (buffer != nullptr) buffer->Release(true);
  }
};

// The threadsafe style re-runs the test in a fresh process, so the shared pool is first made
// inside it, after the holder. Exit code 0 means that the holder's release, which comes after the
// pool's exit cleanup, finished without a crash.
TEST(TQByteBufferManagerDeathTest, BufferReleasedAfterTheExitCleanupIsFreedSafely) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no pool yet
  EXPECT_EXIT(
      {
        // Made before the pool, so destroyed after the pool's exit cleanup.
        static LateHolder holder;
        holder.buffer = TQByteBufferManager::Shared()->GetBuffer(2048, true);
        holder.buffer->Retain();
        TQByteBufferManager::Shared()->GetBuffer(1024, true)->Retain()->Release(true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

/*
 * Checks the platform thread wrapper. A created thread reports its own nonzero id right away and
 * reads as still active while it runs. Once it ends, its exit code is its function's return value.
 * A handle closed early leaves the thread to finish on its own.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/NativeThread.h"
#include "platform/Thread.h"
#include "tests/Deadline.h"

namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<uint32_t> ranOn{0};
};

// Stores the id of the thread it runs on, then blocks until the test opens the gate; the 7 it
// returns is the exit code the first test expects.
uint32_t WaitForGate(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  gate->ranOn = platform::GetCurrentThreadId();
  testwait::WaitOrDie([gate] { return gate->open.load(); }, "the gate");
  return 7;
}

TEST(NativeThread, ReportsItsIdAtOnceAndItsExitCodeOnceEnded) {
  Gate gate;
  uint32_t id = 0;
  platform::NativeThread* t = platform::CreateThread(&WaitForGate, &gate, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, platform::GetCurrentThreadId());
  EXPECT_FALSE(platform::IsCurrentThread(t));
  uint32_t code = 0;
  ASSERT_TRUE(platform::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, platform::kStillActive);
  gate.open = true;
  testwait::WaitOrDie(
      [&] {
        platform::GetExitCodeThread(t, &code);
        return code != platform::kStillActive;
      },
      "thread end");
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(gate.ranOn.load(), id);
  platform::CloseThreadHandle(t);
  EXPECT_FALSE(platform::GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(platform::CreateThread(nullptr, nullptr, nullptr), nullptr);
}

TEST(NativeThread, ClosingTheHandleOfARunningThreadLetsItFinishAlone) {
  Gate gate;
  platform::NativeThread* t = platform::CreateThread(&WaitForGate, &gate, nullptr);
  ASSERT_NE(t, nullptr);
  // Closed before the gate opens, so the thread is still blocked in WaitForGate when its handle
  // goes away.
  platform::CloseThreadHandle(t);
  gate.open = true;
  testwait::WaitOrDie([&] { return gate.ranOn.load() != 0; }, "detached thread ran");
}

}  // namespace

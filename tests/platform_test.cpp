/*
 * Checks the platform layer: thread ids and tick timing, environment variables in UTF-16, and the
 * debug output sink. It also covers the owning file-descriptor wrapper, guarded memory reads,
 * exact dynamic type checks, UTF-8/UTF-16 conversion and decimal formatting. The sink tests cover
 * re-entry: a sink that writes a line itself, and a sink that replaces itself while it runs.
 * Descriptors are checked with fcntl F_GETFD, which fails for a number that is not open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/Debug.h"
#include "platform/Env.h"
#include "platform/Memory.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/Utf.h"
#include "tests/Deadline.h"

namespace {

// Thread ids are nonzero, stable within a thread and distinct between two threads.
TEST(PlatformThread, IdsAreNonZeroAndDifferPerThread) {
  const uint32_t mine = platform::GetCurrentThreadId();
  uint32_t other = 0;
  std::thread t([&] { other = platform::GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, platform::GetCurrentThreadId());
}

TEST(PlatformThread, SleepWaitsAtLeastTheGivenTicks) {
  const uint32_t start = platform::GetTickCount();
  platform::Sleep(20);
  // Allows one tick of slack below the 20 requested.
  EXPECT_GE(platform::GetTickCount() - start, 19u);
  // A bound on the millisecond wall clock, to show it is measured from the Unix epoch.
  EXPECT_GT(platform::WallClockMs(), 1600000000000LL);
}

// Values round-trip non-ASCII text, while a name containing '=' or an empty name is refused.
TEST(PlatformEnv, SetGetUnsetRoundTripsWideText) {
  const std::u16string name = u"NASFINDER_TEST_VAR";
  ASSERT_TRUE(platform::SetEnv(name, u"离线-1"));
  EXPECT_EQ(platform::GetEnv(name), std::u16string(u"离线-1"));
  ASSERT_TRUE(platform::UnsetEnv(name));
  EXPECT_FALSE(platform::GetEnv(name).has_value());
  EXPECT_FALSE(platform::SetEnv(u"A=B", u"x"));
  EXPECT_FALSE(platform::SetEnv(u"", u"x"));
}

TEST(PlatformDebug, SinkCapturesLines) {
  std::vector<std::u16string> lines;
  // SetDebugSink returns the previous sink, so putting it back ends the capture.
  auto old = platform::SetDebugSink([&](std::u16string_view l) { lines.emplace_back(l); });
  platform::OutputDebugString(u"hello");
  platform::SetDebugSink(std::move(old));
  platform::OutputDebugString(u"not captured");
  EXPECT_EQ(lines, std::vector<std::u16string>{u"hello"});
}

// The sink writes a line while it is running. Only first and second reach it, so its own line is
// not fed back into it, and the call must not block. The first line is written on a detached
// thread and awaited under a deadline, so a deadlock fails the test rather than hanging it.
TEST(PlatformDebug, SinkThatWritesALineItselfDoesNotDeadlock) {
  std::vector<std::u16string> lines;
  auto old = platform::SetDebugSink([&](std::u16string_view l) {
    lines.emplace_back(l);
    platform::OutputDebugString(u"written by the sink");  // to the default output
  });
  std::atomic<bool> done{false};
  std::thread([&] {
    platform::OutputDebugString(u"first");
    done = true;
  }).detach();
  testwait::WaitOrDie([&] { return done.load(); }, "a line whose sink writes a line");
  platform::OutputDebugString(u"second");
  platform::SetDebugSink(std::move(old));
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"first", u"second"}));
}

TEST(PlatformDebug, SinkMayReplaceItselfWhileItRuns) {
  std::vector<std::u16string> lines;
  platform::DebugSink outer;
  // outer receives the previous sink, and the lambda captures it by reference so it can put that
  // sink back from inside.
  outer = platform::SetDebugSink([&](std::u16string_view l) {
    lines.emplace_back(l);
    platform::SetDebugSink(outer);  // gives the channel back from inside the sink
    lines.emplace_back(u"still running");
  });
  platform::OutputDebugString(u"once");
  platform::OutputDebugString(u"not captured");
  // The sink finishes its run after replacing itself, and the next line goes to the restored sink.
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"once", u"still running"}));
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A move transfers the descriptor and leaves the source empty. Move assignment closes what the
// target held, and a self-move keeps the descriptor open. Leaving the scope closes it.
TEST(PlatformUniqueFd, MovesAndClosesOnce) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  {
    platform::UniqueFd first(ends[0]);
    platform::UniqueFd second(std::move(first));
    EXPECT_FALSE(first.Valid());  // NOLINT(bugprone-use-after-move): moved from, it holds nothing
    EXPECT_EQ(second.Get(), ends[0]);
    platform::UniqueFd third(ends[1]);
    third = std::move(second);  // closes what third held
    EXPECT_FALSE(IsOpen(ends[1]));
    EXPECT_EQ(third.Get(), ends[0]);
    auto& same = third;
    third = std::move(same);
    EXPECT_TRUE(IsOpen(ends[0]));
  }
  EXPECT_FALSE(IsOpen(ends[0]));

  // Once closed, the owner never closes the number again, though the system hands it out
  // anew, and it says so when asked to close again.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  platform::UniqueFd writer(ends[1]);
  {
    platform::UniqueFd reader(ends[0]);
    EXPECT_TRUE(reader.Close());
    const int reused = dup(ends[1]);
    // The reused number is the one reader just closed, so reader must not close it a second time.
    ASSERT_EQ(reused, ends[0]);  // the lowest free number
    EXPECT_FALSE(reader.Close());
    EXPECT_EQ(errno, EBADF);
    // Reset with no argument forgets the stored number without closing reused.
    reader.Reset();
    EXPECT_TRUE(IsOpen(reused));
    // reader now owns the duplicate and closes it at the end of the scope.
    reader.Reset(reused);
  }
  EXPECT_FALSE(IsOpen(ends[0]));

  // Released, it is the caller's.
  const int released = writer.Release();
  EXPECT_FALSE(writer.Valid());
  EXPECT_TRUE(IsOpen(released));
  EXPECT_EQ(close(released), 0);
}

// Close on a number that is not open returns false with errno EBADF, and leaves the owner empty.
TEST(PlatformUniqueFd, SaysWhenCloseFailed) {
  // A number that is no open descriptor: close reports EBADF.
  int unused = 900;
  while (IsOpen(unused)) ++unused;
  platform::UniqueFd stale(unused);
  errno = 0;
  EXPECT_FALSE(stale.Close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(stale.Valid());
}

struct Shape {
  virtual ~Shape() = default;
};
struct Circle : Shape {};
struct Square : Shape {};

// ReadOwnMemory copies from an address, and returns false instead of faulting for 0, 8 and an
// address near the top. HoldsObjectOfType matches the exact dynamic type only, and rejects plain
// data and a null address.
TEST(PlatformMemory, CheckedReadsFailInsteadOfFaulting) {
  const uint64_t word = 0x1122334455667788ULL;
  uint64_t copy = 0;
  EXPECT_TRUE(platform::ReadOwnMemory(reinterpret_cast<uintptr_t>(&word), &copy, sizeof copy));
  EXPECT_EQ(copy, word);
  for (uintptr_t bad : {uintptr_t{0}, uintptr_t{8}, ~uintptr_t{0} - 16})
    EXPECT_FALSE(platform::ReadOwnMemory(bad, &copy, sizeof copy)) << bad;

  Circle circle;
  const uint64_t notAnObject[4] = {0, 1, 2, 3};
  const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  EXPECT_TRUE(platform::HoldsObjectOfType(at(&circle), typeid(Circle)));
  EXPECT_FALSE(platform::HoldsObjectOfType(at(&circle), typeid(Square)));
  EXPECT_FALSE(platform::HoldsObjectOfType(at(&circle), typeid(Shape)));  // the dynamic type only
  EXPECT_FALSE(platform::HoldsObjectOfType(at(notAnObject), typeid(Circle)));
  EXPECT_FALSE(platform::HoldsObjectOfType(at(&word), typeid(Circle)));
  EXPECT_FALSE(platform::HoldsObjectOfType(0, typeid(Circle)));
}

// Valid two- and four-byte sequences decode, the latter to a surrogate pair. A truncated sequence,
// a stray continuation byte, an overlong form and an encoded surrogate each become one U+FFFD.
TEST(PlatformUtf, InvalidBytesBecomeReplacementWithoutOverread) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      // clang-format off
      {"A\xC3\xA9", u"Aé"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"A\xC3", u"A\uFFFD"},         // cut off by the end
      {"\x80" "B", u"\uFFFD" "B"},   // stray continuation
      {"\xC0\x80", u"\uFFFD"},       // overlong
      {"\xED\xA0\x80", u"\uFFFD"},   // surrogate
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Utf8ToUtf16(c.bytes), c.text);
  }
  EXPECT_EQ(platform::Utf16ToUtf8(u"Aé\U0001F600"), "A\xC3\xA9\xF0\x9F\x98\x80");
}

// AppendDecimal pads on the left up to the given width. With '0' the zeros go after the minus
// sign, as in -0042. Values wider than the width are not cut, and INT64_MIN is written in full.
TEST(PlatformUtf, DecimalIsWrittenAsPrintfWritesIt) {
  struct Case {
    int64_t value;
    size_t width;
    char16_t pad;
    const char* printed;  // what printf's "%*lld" or "%0*lld" gives
  } cases[] = {
      {0, 0, u' ', "0"},
      {-7, 0, u' ', "-7"},
      {2026, 4, u' ', "2026"},
      {12345, 4, u' ', "12345"},
      {5, 4, u' ', "   5"},
      {-5, 4, u' ', "  -5"},
      {7, 2, u'0', "07"},
      {-42, 5, u'0', "-0042"},
      {999, 3, u'0', "999"},
      {INT64_MAX, 0, u' ', "9223372036854775807"},
      {INT64_MIN, 0, u' ', "-9223372036854775808"},
      {INT64_MIN, 22, u'0', "-009223372036854775808"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"x";
    platform::AppendDecimal(out, c.value, c.width, c.pad);
    EXPECT_EQ(out, u"x" + platform::WidenAscii(c.printed)) << c.printed;
    // The table itself is what the C library prints.
    char printed[32];
    // Prints each row with snprintf, so the expected text is confirmed against the C library.
    std::snprintf(printed, sizeof printed, c.pad == u'0' ? "%0*lld" : "%*lld", static_cast<int>(c.width),
                  static_cast<long long>(c.value));
    EXPECT_STREQ(printed, c.printed);
  }
}

}  // namespace

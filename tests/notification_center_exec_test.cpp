// A program of this library that execs another keeps its process id, and with it the
// environment variables naming its notification center; the program it starts must not
// take them for a live center. The stages run in processes of their own, chosen by an
// environment variable: "publish" makes and publishes a center and execs the test
// program again as "execed", which must make and publish its own.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Env.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQNotificationObserver.h"
#include "runtime/TQWorkThread.h"
#include "tests/Deadline.h"

extern char** environ;

namespace {

constexpr const char* kStage = "NF_CENTER_EXEC_STAGE";
// "same": the execed program gets the address layout of the one before it (as without
// address randomisation), so the stale center address is that of its own center.
constexpr const char* kLayout = "NF_CENTER_EXEC_LAYOUT";

std::u16string Variable(const char* prefix) {
  return platform::Utf8ToUtf16(prefix + std::to_string(platform::GetCurrentProcessId()));
}

std::string Published(const char* prefix) {
  const auto value = platform::GetEnv(Variable(prefix));
  return value ? platform::Utf16ToUtf8(*value) : std::string();
}

std::string AddressText(const void* address) {
  return std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

// The stage's answer when this machine does not let it turn address randomisation off.
constexpr int kNoFixedLayout = 77;

int Fail(const char* what) {
  std::fprintf(stderr, "execed program: %s\n", what);
  return 1;
}

class CountingObserver : public TQNotificationObserver {
 public:
  void OnNotification(TQNotification*) override { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

int Publish(char** argv) {
  const bool sameLayout = std::string(std::getenv(kLayout)) == "same";
  const int persona = personality(0xffffffff);
  if (sameLayout && (persona & ADDR_NO_RANDOMIZE) == 0) {
    // Once more without randomisation, so that this stage and the next share a layout.
    if (personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) == -1) return kNoFixedLayout;
    execv("/proc/self/exe", argv);
    return 4;
  }
  TQNotificationCenter* center = TQNotificationCenter::GetCenter(false);
  if (center != TQNotificationCenter::GetCenter(true)) return 5;
  if (Published("TQNotificationCenter_P") != AddressText(center)) return 6;
  setenv(kStage, "execed", 1);
  execv("/proc/self/exe", argv);
  return 7;
}

int Execed() {
  const std::string stale = Published("TQNotificationCenter_P");
  if (stale.empty()) return Fail("no variable inherited");
  TQNotificationCenter* own = TQNotificationCenter::GetCenter(true);
  TQNotificationCenter* center = TQNotificationCenter::GetCenter(false);
  if (center != own) return Fail("took the inherited address for the process-wide center");
  if (std::string(std::getenv(kLayout)) == "same" && stale != AddressText(own))
    return Fail("the layout differs from the program before it");
  if (Published("TQNotificationCenter_P") != AddressText(own)) return Fail("did not publish its center");
  if (center->FindName(TQWorkThread::kCurrentThreadName) == 0) return Fail("no memory service running");

  CountingObserver observer;
  const uint32_t id = observer.StartObserving(u"Nt_AfterExec", 0, nullptr);
  if (id == 0) return Fail("cannot register an observer");
  if (!center->Post(id, nullptr) || observer.calls.load() != 1) return Fail("post not delivered");
  observer.StopObserving(u"Nt_AfterExec", 0, nullptr);
  return 0;
}

int RunStage(const std::string& stage, char** argv) {
  if (stage == "publish") return Publish(argv);
  if (stage == "execed") return Execed();
  return 2;
}

// Starts the first stage and waits for the last; its exit status, -1 when it did not end
// normally or not within the deadline.
int RunStages(const char* layout) {
  setenv(kStage, "publish", 1);
  setenv(kLayout, layout, 1);
  char self[] = "notification_center_exec_test";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ);
  unsetenv(kStage);
  unsetenv(kLayout);
  if (spawned != 0) return -1;
  int status = 0;
  const bool ended = testwait::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, testwait::kDeadline);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NotificationCenterAcrossExec, ExecedProgramMakesItsOwnCenterDespiteInheritedVariables) {
  for (const char* layout : {"randomised", "same"}) {
    SCOPED_TRACE(layout);
    const int code = RunStages(layout);
    if (code == kNoFixedLayout) {
      std::printf("address randomisation cannot be turned off here: case \"%s\" not run\n", layout);
      continue;
    }
    EXPECT_EQ(code, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* stage = std::getenv(kStage)) {
    const int code = RunStage(stage, argv);
    std::fflush(nullptr);
    _exit(code);  // the stage's center and threads end with the process
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

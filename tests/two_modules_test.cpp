#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Module.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/NotificationCenterMemeryHelper.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQNotificationObserver.h"
#include "runtime/TQWorkThread.h"
#include "tests/CliRun.h"
#include "tests/CountedPayload.h"
#include "tests/Deadline.h"

namespace {

// The functions a peer module exports (tests/module/peer_module.cpp).
struct Peer {
  std::unique_ptr<platform::Module> module;
  void* (*center)(int local) = nullptr;
  uint32_t (*addObserver)(const char16_t* name) = nullptr;
  void (*removeObserver)(const char16_t* name) = nullptr;
  void (*removeSelfWhenNotified)(int on) = nullptr;
  int (*calls)() = nullptr;
  uint32_t (*registerName)(const char16_t* name) = nullptr;
  int (*post)(const char16_t* name, TQObject* payload) = nullptr;
  void* (*mainThread)(int own) = nullptr;
  void* (*startThread)() = nullptr;
  uint32_t (*threadId)() = nullptr;
  void (*stopThread)() = nullptr;

  // Each peer is loaded once and stays loaded for the life of the process, so that its
  // process-wide objects stay reachable (and its state carries over between tests).
  static Peer& Load(const char* path) {
    static auto* const loaded = new std::map<std::string, Peer>;
    auto [it, fresh] = loaded->try_emplace(path);
    Peer& p = it->second;
    if (!fresh) return p;
    std::string error;
    p.module = platform::Module::Load(path, &error);
    EXPECT_NE(p.module, nullptr) << error;
    if (!p.module) return p;
    const platform::Module& m = *p.module;
    p.center = m.Function<decltype(p.center)>("peer_center");
    p.addObserver = m.Function<decltype(p.addObserver)>("peer_add_observer");
    p.removeObserver = m.Function<decltype(p.removeObserver)>("peer_remove_observer");
    p.removeSelfWhenNotified = m.Function<decltype(p.removeSelfWhenNotified)>("peer_remove_self_when_notified");
    p.calls = m.Function<decltype(p.calls)>("peer_calls");
    p.registerName = m.Function<decltype(p.registerName)>("peer_register_name");
    p.post = m.Function<decltype(p.post)>("peer_post");
    p.mainThread = m.Function<decltype(p.mainThread)>("peer_main_thread");
    p.startThread = m.Function<decltype(p.startThread)>("peer_start_thread");
    p.threadId = m.Function<decltype(p.threadId)>("peer_thread_id");
    p.stopThread = m.Function<decltype(p.stopThread)>("peer_stop_thread");
    EXPECT_NE(p.stopThread, nullptr) << "peer functions missing";
    return p;
  }
};

class Counter : public TQNotificationObserver {
 public:
  void OnNotification(TQNotification*) override { ++calls; }
  std::atomic<int> calls{0};
};

using Payload = testpayload::CountedPayload;

std::u16string Variable(const char* prefix) {
  std::string name = prefix + std::to_string(platform::GetCurrentProcessId());
  return platform::WidenAscii(name);
}

// Runs `fn` on another thread and fails the program when it does not return in time
// (a request the memory service never completes would hang).
void WithDeadline(const char* what, const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  testwait::WaitOrDie([&] { return done.load(); }, what);
  t.join();
}

// This module's memory service, as published for the other modules.
NotificationCenterMemeryHelper* PublishedService() {
  const auto text = platform::GetEnv(Variable("TQNotificationMem_P"));
  if (!text) return nullptr;
  const std::string digits(text->begin(), text->end());
  return reinterpret_cast<NotificationCenterMemeryHelper*>(static_cast<intptr_t>(std::stoll(digits)));
}

class TwoModules : public ::testing::Test {
 protected:
  void SetUp() override {
    // This program is the first module: it owns the center and the main thread object.
    TQWorkThread::MainThreadObject();
    center = TQNotificationCenter::GetCenter(false);
  }
  TQNotificationCenter* center = nullptr;
};

TEST_F(TwoModules, SecondModuleSharesTheCenterAndPostsReachBothModules) {
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  EXPECT_EQ(peer.center(0), center);
  EXPECT_NE(peer.center(1), center) << "the module keeps a center of its own";

  Counter local;
  const uint32_t id = center->AddObserver(&local, u"Shared", 0);
  const int base = peer.calls();
  uint32_t peerId = 0;
  WithDeadline("marshalled AddObserver", [&] { peerId = peer.addObserver(u"Shared"); });
  EXPECT_EQ(peerId, id);
  // Carried out before the call returned: the very next post reaches it.
  center->Post(id, nullptr);
  EXPECT_EQ(peer.calls() - base, 1);
  EXPECT_EQ(local.calls, 1);

  std::atomic<int> destroyed{0};
  auto* payload = new Payload(&destroyed);
  EXPECT_EQ(peer.post(u"Shared", payload), 1);
  EXPECT_EQ(peer.calls() - base, 2);
  EXPECT_EQ(local.calls, 2);
  payload->Release(true);
  EXPECT_EQ(destroyed, 1) << "the notification made by the module gave the payload back";

  // A name first registered by the module gets its list from the owner's service.
  uint32_t fresh = 0;
  WithDeadline("marshalled RegisterName", [&] { fresh = peer.registerName(u"FromPeer"); });
  EXPECT_NE(fresh, 0u);
  EXPECT_EQ(center->FindName(u"FromPeer"), fresh);

  WithDeadline("marshalled RemoveObserver", [&] { peer.removeObserver(u"Shared"); });
  center->Post(id, nullptr);
  EXPECT_EQ(peer.calls() - base, 2);
  EXPECT_EQ(local.calls, 3);
  center->RemoveObserver(&local, nullptr, 0);
}

TEST_F(TwoModules, ModuleObserverRemovesItselfDuringADispatch) {
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  Counter local;
  WithDeadline("marshalled AddObserver", [&] { peer.addObserver(u"Once"); });
  const uint32_t id = center->AddObserver(&local, u"Once", 0);
  peer.removeSelfWhenNotified(1);
  const int before = peer.calls();
  // The removal comes from inside the dispatch, which holds the list: it must not
  // wait for the memory service, which would need the same list.
  WithDeadline("post with a self-removing module observer", [&] { center->Post(id, nullptr); });
  WithDeadline("second post", [&] { center->Post(id, nullptr); });
  EXPECT_EQ(peer.calls() - before, 1);
  EXPECT_EQ(local.calls, 2);
  peer.removeSelfWhenNotified(0);
  center->RemoveObserver(&local, nullptr, 0);
}

// The service's own thread looks names up in the center when it starts and when it
// ends (it observes the current-thread query). A module waiting for the service must
// not keep the name table locked meanwhile, or a starting or ending service thread
// never gets to the request. Restarting the service while a module keeps registering
// new names opens those windows again and again.
TEST_F(TwoModules, ModuleRegistrationsCompleteWhileTheServiceThreadRestarts) {
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  NotificationCenterMemeryHelper* service = PublishedService();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->IsRunning());

  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::vector<std::pair<std::u16string, uint32_t>> results;  // the registrar's until joined
  std::thread registrar([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string text = "Restarting" + std::to_string(i);
      std::u16string name(text.begin(), text.end());
      const uint32_t id = peer.registerName(name.c_str());
      results.emplace_back(std::move(name), id);
    }
    done = true;
  });
  for (int round = 0; round < 40; ++round) {
    WithDeadline("service thread stop", [&] { service->thread.Stop(500); });
    WithDeadline("service thread start", [&] { service->thread.Start(); });
    testwait::WaitOrDie([&] { return service->IsRunning(); }, "service thread running");
  }
  stop = true;
  testwait::WaitOrDie([&] { return done.load(); }, "module registrations");
  registrar.join();

  // A name is known exactly when its registration reported an id.
  size_t registered = 0;
  for (const auto& [name, id] : results) {
    EXPECT_EQ(center->FindName(name.c_str()), id) << std::string(name.begin(), name.end());
    if (id != 0) ++registered;
  }
  EXPECT_GT(registered, 0u);
  uint32_t after = 0;
  WithDeadline("registration after the restarts", [&] { after = peer.registerName(u"AfterRestarts"); });
  EXPECT_NE(after, 0u);
  EXPECT_EQ(center->FindName(u"AfterRestarts"), after);
}

// A module gets its list from the service before it locks the name table, so the owner
// may register the same name meanwhile; both must end with the one id, and the spare
// list goes back to the service (the leak checker of the sanitizer builds sees it).
// An idle service sleeps until a request or a stop comes; a stop ends it well within
// its time-out, and a restarted service serves again.
TEST_F(TwoModules, IdleServiceStopsWithinItsTimeOut) {
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  NotificationCenterMemeryHelper* service = PublishedService();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->IsRunning());
  testwait::Settle();
  const uint32_t began = platform::GetTickCount();
  WithDeadline("idle service stop", [&] { service->thread.Stop(500); });
  EXPECT_LT(platform::GetTickCount() - began, 500u);
  EXPECT_FALSE(service->IsRunning());
  EXPECT_EQ(peer.registerName(u"WhileStopped"), 0u) << "a stopped service refuses";
  WithDeadline("service restart", [&] { service->thread.Start(); });
  uint32_t id = 0;
  WithDeadline("request after the restart", [&] { id = peer.registerName(u"AfterRestart"); });
  EXPECT_NE(id, 0u);
  EXPECT_EQ(center->FindName(u"AfterRestart"), id);
}

TEST_F(TwoModules, ModuleAndOwnerRegisteringOneNameAtOnceGetOneId) {
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  for (int round = 0; round < 50; ++round) {
    const std::string text = "BothAtOnce" + std::to_string(round);
    const std::u16string name(text.begin(), text.end());
    std::atomic<bool> go{false};
    uint32_t fromPeer = 0;
    uint32_t fromOwner = 0;
    WithDeadline("registrations of one name", [&] {
      std::thread other([&] {
        while (!go.load()) std::this_thread::yield();
        fromPeer = peer.registerName(name.c_str());
      });
      go = true;
      fromOwner = center->RegisterName(name.c_str());
      other.join();
    });
    ASSERT_NE(fromOwner, 0u);
    EXPECT_EQ(fromPeer, fromOwner) << text;
    EXPECT_EQ(center->FindName(name.c_str()), fromOwner);
    EXPECT_EQ(std::u16string(center->GetNameText(fromOwner)), name);
  }
}

TEST_F(TwoModules, ModuleWorkThreadAnswersTheCurrentThreadQuery) {
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  void* thread = nullptr;
  WithDeadline("module thread start", [&] { thread = peer.startThread(); });
  const uint32_t id = peer.threadId();
  ASSERT_NE(id, 0u);
  testwait::WaitOrDie([&] { return TQWorkThread::GetCurrent(id) == thread; }, "the module's thread answers");
  WithDeadline("module thread stop", [&] { peer.stopThread(); });
  EXPECT_EQ(TQWorkThread::GetCurrent(id), nullptr);
}

TEST_F(TwoModules, SecondModuleFindsTheFirstMainThreadObject) {
  const std::u16string variable = Variable("TQMainThread_P");
  const auto before = platform::GetEnv(variable);
  Peer& peer = Peer::Load(PEER_MODULE_A);
  ASSERT_NE(peer.module, nullptr);
  EXPECT_EQ(peer.mainThread(0), &TQWorkThread::MainThreadObject());
  EXPECT_NE(peer.mainThread(1), &TQWorkThread::MainThreadObject());
  EXPECT_EQ(platform::GetEnv(variable), before) << "the variable is left unchanged";
}

TEST_F(TwoModules, ModuleWithoutMemoryServiceRegistersNothing) {
  const std::u16string serviceVar = Variable("TQNotificationMem_P");
  const auto saved = platform::GetEnv(serviceVar);
  ASSERT_TRUE(saved.has_value());
  const uint32_t known = center->RegisterName(u"KnownBefore");
  Counter local;
  center->AddObserver(&local, u"KnownBefore", 0);

  ASSERT_TRUE(platform::UnsetEnv(serviceVar));
  Peer& peer = Peer::Load(PEER_MODULE_B);  // its first GetCenter sees no service
  ASSERT_NE(peer.module, nullptr);
  EXPECT_EQ(peer.center(0), center);
  ASSERT_TRUE(platform::SetEnv(serviceVar, *saved));
  const int base = peer.calls();

  EXPECT_EQ(peer.addObserver(u"KnownBefore"), 0u);
  EXPECT_EQ(peer.addObserver(u"NeverSeen"), 0u);
  EXPECT_EQ(peer.registerName(u"NeverSeen"), 0u);
  EXPECT_EQ(center->FindName(u"NeverSeen"), 0u);
  EXPECT_EQ(peer.registerName(u"KnownBefore"), known) << "earlier names are still found";
  EXPECT_EQ(peer.post(u"KnownBefore", nullptr), 1);
  EXPECT_EQ(peer.calls() - base, 0);
  EXPECT_EQ(local.calls, 1);
  center->RemoveObserver(&local, nullptr, 0);
}

}  // namespace

namespace {

constexpr const char* kExitProbeSlot = "TQ_TEST_EXIT_PROBE_SLOT";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakCheckedBuild = true;
#else
constexpr bool kLeakCheckedBuild = false;
#endif
#else
constexpr bool kLeakCheckedBuild = false;
#endif

// Run only as a child of the test below: fills the heap so that the thread-local block a
// loaded module gets on this thread lands on one of the 64 slots of a page, loads the
// module, touches its thread-locals and returns. What counts is that the process then
// ends cleanly (its exit status): the AddressSanitizer runtime of gcc 12 misreads a
// dynamically allocated TLS block that starts 16 bytes into a page, and its leak
// checker then faults at exit ("Tracer caught signal 11").
TEST_F(TwoModules, ExitProbe) {
  const char* slotText = std::getenv(kExitProbeSlot);
  if (slotText == nullptr) GTEST_SKIP() << "run by ProcessEndsCleanlyWhateverTheHeapLayout";
  const uintptr_t slot = std::strtoul(slotText, nullptr, 10);
  std::vector<void*> filler;
  for (int i = 0; i < 4096; ++i) {
    void* block = std::malloc(48);
    filler.push_back(block);
    if ((reinterpret_cast<uintptr_t>(block) + 64 * slot) % 4096 == 16) break;
  }
  Peer& peer = Peer::Load(PEER_MODULE_B);
  ASSERT_NE(peer.module, nullptr);
  EXPECT_EQ(peer.center(0), center);
  // A registration from the module checks whether this thread holds the name's list,
  // which asks the module's copy of the platform layer for the thread id: a thread-local.
  const uint32_t id = center->RegisterName(u"ExitProbe");
  EXPECT_EQ(peer.addObserver(u"ExitProbe"), id);
  peer.removeObserver(u"ExitProbe");
  for (void* block : filler) std::free(block);
}

// A process with a second module loaded ends cleanly, wherever the module's thread-local
// storage lands (the library keeps it in the static TLS block, so nothing is allocated
// for it on first use).
TEST(TwoModulesExit, ProcessEndsCleanlyWhateverTheHeapLayout) {
  if (std::getenv(kExitProbeSlot) != nullptr) GTEST_SKIP();
  if (!kLeakCheckedBuild) GTEST_SKIP() << "only the leak checker of the ASan build looks";
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(self.empty());
  for (int slot = 0; slot < 64; ++slot) {
    const std::string args = "--gtest_filter=TwoModules.ExitProbe";
    const clirun::Result run =
        clirun::Run("env", std::string(kExitProbeSlot) + "=" + std::to_string(slot) + " '" + self + "' " + args, 60);
    EXPECT_EQ(run.status, 0) << "slot " << slot << ":\n" << run.output;
    if (run.status != 0) break;
  }
}

}  // namespace

/*
 * Loads a separately built module that carries its own copy of the platform layer, and checks that
 * both copies share one per-thread queue. Both copies see the same wake descriptor and the same
 * registered message ids. Windows made by either side are posted and pumped through the other.
 * SetUp loads the module at QUEUE_PEER_MODULE and resolves each exported function into QueuePeer,
 * and every test calls those functions directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/MessageQueue.h"
#include "platform/Module.h"
#include "platform/Thread.h"

namespace {

using platform::LParam;
using platform::LResult;
using platform::WindowHandle;
using platform::WParam;

// The functions of tests/module/queue_peer_module.cpp, a module with its own copy of the
// platform layer.
struct QueuePeer {
  std::unique_ptr<platform::Module> module;
  uint64_t (*createWindow)();
  int (*destroyWindow)(uint64_t id);
  int (*post)(uint64_t id, uint32_t message, uintptr_t wParam);
  int (*postThread)(uint32_t threadId, uint32_t message);
  uint64_t (*pump)();
  uint32_t (*registerName)(const char16_t* name);
  int (*wakeFd)();
  int (*calls)();
  uint32_t (*lastThread)();
};

class MessageQueueModules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // On failure, `error` receives the loader's message, which is shown by the assertion below.
    peer_.module = platform::Module::Load(QUEUE_PEER_MODULE, &error);
    ASSERT_NE(peer_.module, nullptr) << error;
    const platform::Module& m = *peer_.module;
    peer_.createWindow = m.Function<decltype(peer_.createWindow)>("queue_peer_create_window");
    peer_.destroyWindow = m.Function<decltype(peer_.destroyWindow)>("queue_peer_destroy_window");
    peer_.post = m.Function<decltype(peer_.post)>("queue_peer_post");
    peer_.postThread = m.Function<decltype(peer_.postThread)>("queue_peer_post_thread");
    peer_.pump = m.Function<decltype(peer_.pump)>("queue_peer_pump");
    peer_.registerName = m.Function<decltype(peer_.registerName)>("queue_peer_register");
    peer_.wakeFd = m.Function<decltype(peer_.wakeFd)>("queue_peer_wake_fd");
    peer_.calls = m.Function<decltype(peer_.calls)>("queue_peer_calls");
    peer_.lastThread = m.Function<decltype(peer_.lastThread)>("queue_peer_last_thread");
    ASSERT_NE(peer_.lastThread, nullptr) << "peer functions missing";
  }

  QueuePeer peer_;
};

// Counts calls to OwnProc. The test resets it before posting, so the count covers only its own
// message.
int gOwnCalls = 0;

LResult OwnProc(WindowHandle, uint32_t, WParam, LParam) {
  ++gOwnCalls;
  return 0;
}

TEST_F(MessageQueueModules, OneThreadHasOneQueueWhicheverModuleAsks) {
  // Equal descriptors show that both copies use this thread's one queue.
  EXPECT_EQ(peer_.wakeFd(), platform::GetQueueWakeFd());
  EXPECT_EQ(peer_.registerName(u"OnTQObserverRead"), platform::RegisterWindowMessage(u"OnTQObserverRead"));
  // A name registered only through the peer gets an id different from another name's id.
  EXPECT_NE(peer_.registerName(u"ModulesTest.PeerOnly"), platform::RegisterWindowMessage(u"OnTQObserverRead"));
}

TEST_F(MessageQueueModules, PeerWindowIsPumpedByThisModulesLoopOnItsThread) {
  const WindowHandle window{peer_.createWindow()};
  ASSERT_TRUE(platform::IsWindow(window));
  const int before = peer_.calls();
  // The post comes from a third thread, but the window belongs to this thread, so this module's
  // PumpAll delivers it. The peer's count rises by one and its last thread is this one.
  std::thread([&] { EXPECT_TRUE(platform::PostMessage(window, 1034, 3, 0)); }).join();
  EXPECT_EQ(platform::PumpAll(), 1u);
  EXPECT_EQ(peer_.calls() - before, 1);
  EXPECT_EQ(peer_.lastThread(), platform::GetCurrentThreadId());
  // The peer reports success as 1, after which the window is gone for this module too.
  EXPECT_EQ(peer_.destroyWindow(window.id), 1);
  EXPECT_FALSE(platform::IsWindow(window));
}

TEST_F(MessageQueueModules, PeerPostsAndPumpsForThisModulesWindow) {
  const WindowHandle window = platform::CreateHiddenWindow(&OwnProc);
  gOwnCalls = 0;
  std::thread([&] { EXPECT_EQ(peer_.post(window.id, 1034, 0), 1); }).join();
  EXPECT_EQ(peer_.pump(), 1u);
  EXPECT_EQ(gOwnCalls, 1);

  // A thread message posted through the peer reaches this module's queue with no window attached.
  EXPECT_EQ(peer_.postThread(platform::GetCurrentThreadId(), 77), 1);
  platform::Message m;
  ASSERT_TRUE(platform::PeekMessage(m));
  EXPECT_EQ(m.message, 77u);
  EXPECT_FALSE(m.window);
  platform::DestroyWindow(window);
}

}  // namespace

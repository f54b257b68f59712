#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

platform::LResult CountingProc(platform::WindowHandle window, uint32_t, platform::WParam, platform::LParam) {
  ++*reinterpret_cast<int64_t*>(platform::GetWindowUserData(window));
  return 0;
}

// One post and one dispatch on the same thread: the cost of the queue itself.
void BM_PostAndPumpSameThread(benchmark::State& state) {
  int64_t handled = 0;
  const platform::WindowHandle window = platform::CreateHiddenWindow(&CountingProc);
  platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(&handled));
  for (auto _ : state) {
    platform::PostMessage(window, 1034, 0, 0);
    platform::PumpOne();
  }
  platform::DestroyWindow(window);
  state.SetItemsProcessed(handled);
}
BENCHMARK(BM_PostAndPumpSameThread);

// Messages posted from another thread and pumped by the window's thread whenever its wake-up
// descriptor says something waits (the way the user-interface thread runs).
void BM_CrossThreadPostThroughput(benchmark::State& state) {
  int64_t handled = 0;
  const platform::WindowHandle window = platform::CreateHiddenWindow(&CountingProc);
  platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(&handled));
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (!platform::PostMessage(window, 1034, 0, 0)) platform::Sleep(0);
    }
  });
  for (auto _ : state) {
    if (platform::WaitMessage(100)) platform::PumpAll();
  }
  stop = true;
  poster.join();
  platform::DestroyWindow(window);
  state.SetItemsProcessed(handled);
}
BENCHMARK(BM_CrossThreadPostThroughput)->UseRealTime();

}  // namespace

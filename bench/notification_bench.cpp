#include <benchmark/benchmark.h>

#include "app/CGNotification.h"
#include "platform/MessageQueue.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQNotificationObserver.h"
#include "runtime/TQWorkThread.h"

namespace {

class Sink : public TQNotificationObserver {
 public:
  void OnNotification(TQNotification* n) override { benchmark::DoNotOptimize(n->nameId); }
};

// One post to `observers` observers: the notification, its lock and the dispatch.
void BM_PostToObservers(benchmark::State& state) {
  TQNotificationCenter center;
  Sink sinks[8];
  const uint32_t id = center.RegisterName(u"Bench");
  for (int i = 0; i < state.range(0); ++i) center.AddObserver(&sinks[i], u"Bench", 0);
  for (auto _ : state) benchmark::DoNotOptimize(center.Post(id, nullptr));
}
BENCHMARK(BM_PostToObservers)->Arg(0)->Arg(1)->Arg(8);

// Looking a name up among 256 others: why callers post by id.
void BM_FindName(benchmark::State& state) {
  TQNotificationCenter center;
  std::u16string name;
  for (int i = 0; i < 256; ++i) {
    name = u"Name" + std::u16string(static_cast<size_t>(i % 16 + 1), static_cast<char16_t>(u'a' + i / 16));
    center.RegisterName(name.c_str());
  }
  for (auto _ : state) benchmark::DoNotOptimize(center.FindName(name.c_str()));
}
BENCHMARK(BM_FindName);

class Target {
 public:
  bool OnMsg(TQNotification* n) {
    benchmark::DoNotOptimize(n);
    return true;
  }
};

// A post whose handler runs on the posting thread through the binding (direct call).
void BM_BindingDirect(benchmark::State& state) {
  TQNotificationCenter center;
  CGNotification binding;
  binding.Register(u"Nt_Bench", &center);
  Target target;
  binding.AddHandler(&target, &Target::OnMsg);
  for (auto _ : state) center.Post(binding.NameId(), nullptr);
}
BENCHMARK(BM_BindingDirect);

// The current-thread query with two work threads observing.
void BM_CurrentThreadQuery(benchmark::State& state) {
  TQWorkThread a, b;
  a.Start();
  b.Start();
  const uint32_t id = b.ThreadId();
  for (auto _ : state) benchmark::DoNotOptimize(TQWorkThread::GetCurrent(id));
  a.Stop(500);
  b.Stop(500);
}
BENCHMARK(BM_CurrentThreadQuery);

}  // namespace

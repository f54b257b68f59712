// Costs of the foundation pieces against the standard library's nearest equivalents.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/TQAtomLocker.h"
#include "base/TQBitIndex.h"
#include "base/TQByteBufferManager.h"

namespace {

// Resident memory of the process in bytes, from /proc/self/statm.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// The first use of the process-wide pool (application configuration: 2,097,152
// classes plus the extra list) and its first 2048-byte buffer, measured once; then
// making and destroying such a pool, repeatedly. Registered first, so that nothing
// has touched the process-wide pool before.
void BM_NewApplicationPool(benchmark::State& state) {
  static double firstUseNs = 0, firstBufferNs = 0, rssFirstUse = 0, rssFirstBuffer = 0;
  if (firstUseNs == 0) {
    const double rss0 = ResidentBytes();
    auto t0 = std::chrono::steady_clock::now();
    TQByteBufferManager* shared = TQByteBufferManager::Shared();
    auto t1 = std::chrono::steady_clock::now();
    const double rss1 = ResidentBytes();
    TQByteBuffer* b = shared->GetBuffer(2048, true);
    b->Retain()->Release(true);
    auto t2 = std::chrono::steady_clock::now();
    const double rss2 = ResidentBytes();
    firstUseNs = std::chrono::duration<double, std::nano>(t1 - t0).count();
    firstBufferNs = std::chrono::duration<double, std::nano>(t2 - t1).count();
    rssFirstUse = rss1 - rss0;
    rssFirstBuffer = rss2 - rss1;
  }
  for (auto _ : state) {
    auto* pool = new TQByteBufferManager(1024, 1024, 2147483647u);
    benchmark::DoNotOptimize(pool);
    delete pool;
  }
  state.counters["shared_first_use_ns"] = firstUseNs;
  state.counters["shared_first_2048_buffer_ns"] = firstBufferNs;
  state.counters["rss_first_use_B"] = rssFirstUse;
  state.counters["rss_first_buffer_B"] = rssFirstBuffer;
}
BENCHMARK(BM_NewApplicationPool);

// One 2048-byte buffer taken from the process-wide pool, retained and released, as the
// announcement receiver does per datagram.
void BM_PooledBuffer2048(benchmark::State& state) {
  TQByteBufferManager* pool = TQByteBufferManager::Shared();
  pool->GetBuffer(2048, true)->Retain()->Release(true);  // warm the class
  for (auto _ : state) {
    TQByteBuffer* b = pool->GetBuffer(2048, true);
    b->Retain();
    b->data[0] = 1;
    benchmark::DoNotOptimize(b->data);
    b->Release(true);
  }
}
BENCHMARK(BM_PooledBuffer2048);

void BM_Malloc2048(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = static_cast<unsigned char*>(std::malloc(2048));
    p[0] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_Malloc2048);

// Window-class-like names as keys.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 256; ++i) keys.push_back("TQEventsWindowClass_" + std::to_string(i * 7919));
  return keys;
}

void BM_BitIndexGet(benchmark::State& state) {
  const auto keys = Keys();
  TQBitIndex index;
  for (const auto& k : keys) index.Set(k.data(), static_cast<int32_t>(k.size()), const_cast<char*>(k.data()), false);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& k = keys[i++ & 255];
    benchmark::DoNotOptimize(index.Get(k.data(), static_cast<int32_t>(k.size())));
  }
}
BENCHMARK(BM_BitIndexGet);

void BM_UnorderedMapGet(benchmark::State& state) {
  const auto keys = Keys();
  std::unordered_map<std::string, void*> map;
  for (const auto& k : keys) map[k] = const_cast<char*>(k.data());
  size_t i = 0;
  for (auto _ : state) {
    const std::string& k = keys[i++ & 255];
    auto it = map.find(k);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
  }
}
BENCHMARK(BM_UnorderedMapGet);

// glibc takes a cheaper path for std::mutex while the process has a single thread;
// the application always runs several, so each locker is measured both ways:
// argument 0 = alone, 1 = with an idle second thread alive.
class IdleThread {
 public:
  explicit IdleThread(bool start) {
    if (start)
      thread_ = std::thread([this] {
        while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
  }
  ~IdleThread() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_AtomLockerUncontended(benchmark::State& state) {
  IdleThread other(state.range(0) != 0);
  TQAtomLocker locker;
  for (auto _ : state) {
    locker.Lock();
    benchmark::ClobberMemory();
    locker.Unlock();
  }
}
BENCHMARK(BM_AtomLockerUncontended)->Arg(0)->Arg(1);

void BM_StdMutexUncontended(benchmark::State& state) {
  IdleThread other(state.range(0) != 0);
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexUncontended)->Arg(0)->Arg(1);

}  // namespace

/*
 * Measures the delay from sending a UDP datagram over loopback until the receiving socket's
 * delegate has read it, for IPv4 and IPv6. The select observer is registered before the sockets
 * are made and unregistered after the receiver closes. The timed thread waits on an atomic counter
 * that the delegate bumps.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "net/ITQSocketObserver.h"
#include "net/TQCommonSocket.h"
#include "net/TQSocketSelectObserver.h"
#include "platform/Thread.h"

namespace {

class Counter : public TQCommonSocketDelegate {
 public:
  void OnReadable(TQCommonSocket* socket, uint32_t) override {
    char buffer[2048];
    std::u16string from;
    if (socket->ReceiveFrom(buffer, sizeof buffer, from, 0) >= 0) ++received;
  }
  // Atomic because OnReadable increments it on another thread while the benchmark loop polls it.
  std::atomic<uint64_t> received{0};
};

// From sendto until the datagram has been read in OnReadable on the run-loop thread:
// the observer's turn (5 ms sleep) plus the run loop's turn (1 ms sleep) dominate.
void BM_DatagramToOnReadable(benchmark::State& state, int32_t family) {
  TQSocketSelectObserver observer;
  RegisterSocketObserver(&observer);
  Counter counter;
  TQCommonSocket rx, tx;
  for (TQCommonSocket* s : {&rx, &tx}) {
    s->SetFamily(family);
    s->SetType(platform::kSockDgram);
    s->CreateSocket();
    // Port 0 lets the system choose the port; GetLocalAddress then reads the one chosen.
    s->Bind(family == platform::kAfInet ? u"127.0.0.1:0" : u"[::1]:0");
  }
  TQSocketAddress to;
  rx.GetLocalAddress(to);
  rx.SetDelegate(&counter);
  rx.StartObserving(true);
  for (auto _ : state) {
    const uint64_t before = counter.received.load();
    tx.SendTo("announcement", 12, to, 0);
    const uint32_t start = platform::GetTickCount();
    // Sleep(0) yields between polls. After 1000 ms the run is marked failed and the wait ends.
    while (counter.received.load() == before) {
      if (platform::GetTickCount() - start > 1000) {
        state.SkipWithError("datagram not delivered within 1 s");
        break;
      }
      platform::Sleep(0);
    }
  }
  rx.CloseSocket();
  UnregisterSocketObserver(&observer);
}
BENCHMARK_CAPTURE(BM_DatagramToOnReadable, ipv4, platform::kAfInet)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DatagramToOnReadable, ipv6, platform::kAfInet6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// TQCommonSocket over loopback: creation and addresses, the run-loop and window modes,
// the stream rounds into a receive buffer, and stopping from other threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Check.h"
#include "net/ITQSocketObserver.h"
#include "net/TQCommonSocket.h"
#include "net/TQSocketSelectObserver.h"
#include "platform/Debug.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "tests/Deadline.h"
#include "tests/ObserverEnvironment.h"
#include "tests/PumpWait.h"

namespace {

using testwait::WaitFor;

using testwait::PumpUntil;

// Records every callback with the thread it ran on.
class Recorder : public TQCommonSocketDelegate {
 public:
  // One recorded callback. `a` and `b` hold its numbers by kind: readable has the available count
  // and the ReceiveFrom result, full has the buffer size and the bytes still waiting, received has
  // the buffer size and the bytes filled, and error has the code. `thread` is stamped by Add.
  struct Event {
    std::string what;
    int32_t a = 0, b = 0;
    std::string data = {};
    uint32_t thread = 0;
  };

  void OnAccept(TQCommonSocket*) override { Add({"accept"}); }
  void OnClose(TQCommonSocket*) override { Add({"close"}); }
  void OnError(TQCommonSocket*, int32_t error) override { Add({"error", error}); }
  // With readDatagrams set, this reads the datagram itself into a 2048-byte buffer, so the notice
  // is consumed. `b` gets the byte count: 0 for an empty datagram, negative on failure, in which
  // case `data` stays empty.
  void OnReadable(TQCommonSocket* socket, uint32_t available) override {
    Event e{"readable", static_cast<int32_t>(available)};
    if (readDatagrams) {
      char buffer[2048];
      std::u16string from;
      const int32_t got = socket->ReceiveFrom(buffer, sizeof buffer, from, 0);
      e.b = got;
      if (got >= 0) e.data.assign(buffer, static_cast<size_t>(got));
      // The sender text is written on the run-loop thread and read by the test thread, so it is
      // kept under the same lock as the events.
      std::lock_guard<std::mutex> hold(lock);
      lastSender = from;
    }
    // Pulls the handle from under the socket, on the thread that uses it.
    if (closeHandleOnRead.exchange(false)) platform::closesocket(socket->GetSocket());
    Add(e);
  }
  // Records the full buffer's size and how much still waits. It then installs the spare buffers in
  // `buffers` one after another; once they run out, nothing is installed.
  void OnBufferFull(TQCommonSocket* socket, uint8_t* start, int32_t size, uint32_t waiting) override {
    Add({"full", size, static_cast<int32_t>(waiting)});
    if (nextBuffer < buffers.size()) {
      socket->SetReceiveBuffer(buffers[nextBuffer].data(), static_cast<int32_t>(buffers[nextBuffer].size()));
      ++nextBuffer;
    }
    (void)start;
  }
  // `filled` counts bytes from `start`, so the text is the whole filled part of the buffer. Add
  // runs before Count, so the count is at least 1, and a dropBufferAfter of 0 never takes the
  // buffer away. Once it is taken, later data reaches OnReadable instead.
  void OnReceived(TQCommonSocket* socket, uint8_t* start, int32_t size, int32_t filled) override {
    Add({"received", size, filled, std::string(reinterpret_cast<char*>(start), filled)});
    if (Count("received") == dropBufferAfter) socket->SetReceiveBuffer(nullptr, 0);
  }
  // Idle turns are not recorded as events, so Events and Count see only the other callbacks. Only
  // a turn after close is flagged.
  void OnIdle(TQCommonSocket*, uint32_t&) override {
    if (afterClose.load()) lateCallback = true;
  }

  // Any callback after the test sets afterClose marks lateCallback. The thread id lets tests
  // compare against the run-loop or window thread.
  void Add(Event e) {
    if (afterClose.load()) lateCallback = true;
    e.thread = platform::GetCurrentThreadId();
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::move(e));
  }
  // Callbacks add events on another thread while tests poll this, so it counts under the lock.
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const Event& e : events) n += e.what == what;
    return n;
  }
  // Returns a copy, so a caller can index it without holding the lock while callbacks go on.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }

  // A plain bool, so it must be set before StartObserving starts the thread that reads it.
  bool readDatagrams = true;
  size_t dropBufferAfter = 0;  // OnReceived call after which the buffer is taken away
  std::atomic<bool> closeHandleOnRead{false};
  std::vector<std::vector<uint8_t>> buffers;  // installed in turn by OnBufferFull
  // Index of the next spare in `buffers`; it is only touched from OnBufferFull.
  size_t nextBuffer = 0;
  std::atomic<bool> afterClose{false};
  std::atomic<bool> lateCallback{false};
  std::mutex lock;
  std::vector<Event> events;
  // Text of the last datagram's sender, from ReceiveFrom; guarded by `lock`.
  std::u16string lastSender;
};

// A socket bound to an ephemeral loopback port of its family.
void MakeBound(TQCommonSocket& s, int32_t family, int32_t type) {
  // Port 0 lets the system pick a free port. An ASSERT failing here returns from this helper only,
  // and the calling test then goes on.
  s.SetFamily(family);
  s.SetType(type);
  ASSERT_TRUE(s.CreateSocket());
  ASSERT_TRUE(s.Bind(family == platform::kAfInet ? u"127.0.0.1:0" : u"[::1]:0"));
}

// The text with port (the `true` argument), so it serves as a SendTo or Connect destination and
// compares with accepted peer texts.
std::u16string LocalText(TQCommonSocket& s) {
  TQSocketAddress local;
  EXPECT_TRUE(s.GetLocalAddress(local));
  return local.GetAddressText(true);
}

// Creation picks TCP for stream and UDP for datagram, and turns TCP_NODELAY on for stream. The
// address length is the size of the family's sockaddr record (28 bytes for IPv6, 16 for IPv4). A
// second create is refused and keeps the handle, and after a close the object can create again.
TEST(TQCommonSocket, CreateChoosesProtocolAndRefusesASecondSocket) {
  struct Case {
    int32_t family, type, protocol;
    bool noDelay;
  } cases[] = {
      {platform::kAfInet, platform::kSockStream, platform::kIpprotoTcp, true},
      {platform::kAfInet6, platform::kSockStream, platform::kIpprotoTcp, true},
      {platform::kAfInet, platform::kSockDgram, platform::kIpprotoUdp, false},
      {platform::kAfInet6, platform::kSockDgram, platform::kIpprotoUdp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " type " << c.type);
    TQCommonSocket s;
    EXPECT_TRUE(s.IsInvalid());
    s.SetFamily(c.family);
    s.SetType(c.type);
    ASSERT_TRUE(s.CreateSocket());
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.GetProtocol(), c.protocol);
    EXPECT_EQ(s.GetAddressLength(), c.family == platform::kAfInet6 ? 28 : 16);
    if (c.noDelay) {
      // `length` is in and out: it gives the 4-byte size of the option value.
      int32_t value = 0, length = 4;
      ASSERT_TRUE(s.GetOption(platform::kTcpNodelay, &value, &length, platform::kIpprotoTcp));
      EXPECT_EQ(value, 1);
    }
    const platform::SOCKET first = s.GetSocket();
    EXPECT_FALSE(s.CreateSocket());
    EXPECT_EQ(s.GetSocket(), first);
    EXPECT_TRUE(s.CloseSocket());
    EXPECT_TRUE(s.CreateSocket()) << "close and create again to reuse the object";
  }
}

// Bind parses "address:port" and "[IPv6]:port". Malformed or empty text fails and leaves
// kErrInvalid as the last error.
TEST(TQCommonSocket, BindFormsAndAddressQueries) {
  const int32_t one = 1;
  struct Case {
    int32_t family;
    std::u16string text;
    bool ok;
    std::u16string localWithoutPort;
  } cases[] = {
      {platform::kAfInet, u"0.0.0.0:30001", true, u"0.0.0.0"},
      {platform::kAfInet6, u"[::]:30001", true, u"::"},
      {platform::kAfInet, u"not an address", false, u""},
      {platform::kAfInet, u"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    TQCommonSocket s;
    s.SetFamily(c.family);
    s.SetType(platform::kSockDgram);
    ASSERT_TRUE(s.CreateSocket());
    // Address reuse only counts for binds made after it is set, so it goes before Bind.
    ASSERT_TRUE(s.SetOption(platform::kSoReuseaddr, &one, 4, platform::kSolSocket));
    EXPECT_EQ(s.Bind(c.text), c.ok);
    if (!c.ok) {
      EXPECT_EQ(platform::WSAGetLastError(), platform::kErrInvalid) << "called with no record";
      continue;
    }
    std::u16string text;
    uint16_t port = 0;
    // This overload splits the address: text without port, and the port on its own.
    ASSERT_TRUE(s.GetLocalAddress(text, port));
    EXPECT_EQ(text, c.localWithoutPort);
    EXPECT_EQ(port, 30001);
  }

  // The text-and-port form: the port argument wins.
  TQCommonSocket s;
  s.SetType(platform::kSockDgram);
  ASSERT_TRUE(s.CreateSocket());
  // The port argument replaces the 9 in the text. Port 0 then leaves the choice to the system, so
  // the bound port is not 9.
  ASSERT_TRUE(s.Bind(u"127.0.0.1:9", 0));
  std::u16string text;
  uint16_t port = 0;
  ASSERT_TRUE(s.GetLocalAddress(text, port));
  EXPECT_EQ(text, u"127.0.0.1");
  EXPECT_NE(port, 9);
}

TEST(TQCommonSocket, PlatformIPv6RecordsGoWithLength28) {
  TQCommonSocket rx, tx, listener, client;
  MakeBound(rx, platform::kAfInet6, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet6, platform::kSockDgram);
  TQSocketAddress to;
  ASSERT_TRUE(rx.GetLocalAddress(to));
  // Sends to a raw sockaddr record taken from the bound receiver, rather than to address text.
  EXPECT_EQ(tx.SendTo("six", 3, to.GetSockAddr(), 0), 3);
  char buffer[8];
  // Waits up to 2000 ms for the datagram, so the blocking Receive below cannot hang.
  ASSERT_EQ(platform::SelectRead(rx.GetSocket(), 2000), 1);
  EXPECT_EQ(rx.Receive(buffer, sizeof buffer, 0), 3);

  MakeBound(listener, platform::kAfInet6, platform::kSockStream);
  ASSERT_TRUE(listener.Listen(4));
  // A second Listen on a listening socket also succeeds.
  ASSERT_TRUE(listener.Listen(4)) << "already listening";
  EXPECT_EQ(listener.GetState(), TQSocketObserverTarget::kStateListening);
  TQSocketAddress server;
  ASSERT_TRUE(listener.GetLocalAddress(server));
  client.SetFamily(platform::kAfInet6);
  ASSERT_TRUE(client.CreateSocket());
  // A loopback connect completes once the listener's queue takes it, before any Accept.
  EXPECT_TRUE(client.Connect(server.GetSockAddr()));

  // The text form of Accept carries IPv4 peers only.
  TQCommonSocket accepted;
  std::u16string peer = u"unchanged";
  // The IPv6 peer cannot be given as text. The call fails, writes the empty IPv4 form into `peer`
  // and leaves `accepted` invalid, but it does not take the connection off the queue.
  EXPECT_FALSE(listener.Accept(&accepted, &peer));
  EXPECT_EQ(peer, u"0.0.0.0:0");
  EXPECT_TRUE(accepted.IsInvalid());
  TQSocketAddress from;
  ASSERT_TRUE(listener.Accept(&accepted, from)) << "the connection is still queued";
  EXPECT_EQ(from.GetAddressText(true), LocalText(client));
  EXPECT_TRUE(accepted.IsIPv6());

  // A socket without handle sends nothing.
  TQCommonSocket none;
  // Without a handle, each send and receive returns 0 instead of failing.
  EXPECT_EQ(none.Send("x", 1, 0), 0);
  EXPECT_EQ(none.SendTo("x", 1, u"[::1]:9", 0), 0);
  EXPECT_EQ(none.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr, 0), 0);
}

// Runs each test of this suite once per address family.
class RunLoopFamily : public ::testing::TestWithParam<int32_t> {};

TEST_P(RunLoopFamily, DatagramsReachOnReadableOnTheRunLoopThread) {
  const int32_t family = GetParam();
  Recorder recorder;  // outlives the socket that calls it
  TQCommonSocket rx, tx;
  MakeBound(rx, family, platform::kSockDgram);
  MakeBound(tx, family, platform::kSockDgram);
  rx.SetDelegate(&recorder);
  ASSERT_TRUE(rx.StartObserving(true));
  // The run-loop thread marks itself running after StartObserving returns, so the test polls for
  // it.
  ASSERT_TRUE(WaitFor([&] { return rx.IsRunLoopRunning(); }));
  const uint32_t loopThread = rx.GetRunLoopThreadId();
  EXPECT_NE(loopThread, 0u);
  EXPECT_NE(loopThread, platform::GetCurrentThreadId());

  const std::u16string to = LocalText(rx);
  // A second datagram shows the re-arm; the empty one must not block the third.
  ASSERT_EQ(tx.SendTo("first", 5, to, 0), 5);
  // Waiting for the first notice to be handled before sending more means the later notices can
  // only come if the socket was armed again.
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("readable") == 1; }));
  ASSERT_EQ(tx.SendTo("", 0, to, 0), 0);
  ASSERT_EQ(tx.SendTo("third", 5, to, 0), 5);
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("readable") == 3; }));

  const auto events = recorder.Events();
  // Here `a` is the available count the socket reported, and `b` is what ReceiveFrom read.
  EXPECT_EQ(events[0].a, 5);
  EXPECT_EQ(events[0].data, "first");
  EXPECT_EQ(events[1].a, 0);
  EXPECT_EQ(events[1].b, 0) << "the empty datagram is read as 0 bytes";
  EXPECT_EQ(events[2].data, "third");
  // Every callback ran on the loop thread, never on the test thread.
  for (const auto& e : events) EXPECT_EQ(e.thread, loopThread);
  {
    std::lock_guard<std::mutex> hold(recorder.lock);
    EXPECT_EQ(recorder.lastSender, LocalText(tx));
  }
  // StopObserving returns only after the thread has ended, so both the running flag and the thread
  // id are already cleared.
  EXPECT_TRUE(rx.StopObserving());
  EXPECT_FALSE(rx.IsRunLoopRunning());
  EXPECT_EQ(rx.GetRunLoopThreadId(), 0u);
}

// Names the instances IPv4 and IPv6 instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Loopback, RunLoopFamily, ::testing::Values(platform::kAfInet, platform::kAfInet6),
                         [](const auto& info) { return info.param == platform::kAfInet ? "IPv4" : "IPv6"; });

// The observer's reports are handled on the socket's run-loop or window thread only.
TEST(TQCommonSocketDeathTest, ReportHandledOnAnotherThreadStopsAtOnce) {
  // Without checks compiled in, a report on the wrong thread would not stop the process, so there
  // is nothing to test.
  if (!NF_CHECKS_ON) GTEST_SKIP() << "built without NASFINDER_CHECKS";
  // The "threadsafe" style runs the death statement in a freshly started copy of the test binary.
  // This test's process has other threads, such as run loops.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool runLoop : {true, false}) {
    for (const bool read : {true, false}) {
      SCOPED_TRACE(std::string(runLoop ? "run loop, " : "window, ") + (read ? "read" : "error"));
      // If StartObserving fails, abort dies with a message that does not match the expected text,
      // so the case fails instead of passing by accident.
      EXPECT_DEATH(
          {
            Recorder recorder;
            TQCommonSocket s;
            MakeBound(s, platform::kAfInet, platform::kSockDgram);
            s.SetDelegate(&recorder);
            if (!s.StartObserving(runLoop)) std::abort();
            // The run loop has a thread of its own; a window belongs to this thread.
            std::thread([&] { read ? s.OnObserverRead(nullptr) : s.OnObserverError(nullptr); }).join();
          },
          "socket callbacks run on the window or run-loop thread");
    }
  }
}

// Observing needs a created socket, and only one of run loop or window at a time. StopObserving
// frees the slot for a new start.
TEST(TQCommonSocket, StartObservingNeedsASocketAndOneHandlerAtATime) {
  TQCommonSocket s;
  EXPECT_FALSE(s.StartObserving(true)) << "no socket";
  EXPECT_FALSE(s.StartObserving(false)) << "no socket";
  MakeBound(s, platform::kAfInet, platform::kSockDgram);
  ASSERT_TRUE(s.StartObserving(true));
  EXPECT_FALSE(s.StartObserving(true)) << "the first run-loop thread lives";
  EXPECT_FALSE(s.StartObserving(false));
  ASSERT_TRUE(s.StopObserving());
  EXPECT_TRUE(s.StartObserving(true)) << "a new thread after the old one ended";
  EXPECT_TRUE(s.CloseSocket());
}

// An accepted stream pair: `server` holds the accepted end with `waiting` bytes sent.
struct StreamPair {
  TQCommonSocket listener, client, server;
  // Accepts the client through the text form, which works here because the pair is IPv4. It then
  // waits until every sent byte is available on `server`, so the first read sees all of them at
  // once.
  void Open(const std::string& waiting) {
    MakeBound(listener, platform::kAfInet, platform::kSockStream);
    ASSERT_TRUE(listener.Listen(4));
    client.SetFamily(platform::kAfInet);
    ASSERT_TRUE(client.CreateSocket());
    ASSERT_TRUE(client.Connect(LocalText(listener)));
    std::u16string peer;
    ASSERT_TRUE(listener.Accept(&server, &peer));
    EXPECT_EQ(peer, LocalText(client));
    ASSERT_EQ(client.Send(waiting.data(), static_cast<int32_t>(waiting.size()), 0),
              static_cast<int32_t>(waiting.size()));
    ASSERT_TRUE(WaitFor([&] { return server.GetAvailable() == waiting.size(); }));
  }
};

// The 25 bytes fill the first 10-byte buffer (15 still wait), then a spare (5 wait), then 5 bytes
// of the second spare. That gives received, full, received, full, received, as listed below.
TEST(TQCommonSocket, ReadStreamFillsBufferInRoundsAndEndsWithPartialRound) {
  Recorder recorder;
  StreamPair pair;
  pair.Open("abcdefghijKLMNOPQRST01234");
  // Off for streams, so OnReadable never drains the stream behind the buffer's back.
  recorder.readDatagrams = false;
  // The fourth OnReceived (the one after "xyz" arrives) takes the buffer away.
  recorder.dropBufferAfter = 4;
  std::vector<uint8_t> first(10);
  recorder.buffers = {std::vector<uint8_t>(10), std::vector<uint8_t>(10)};
  pair.server.SetReceiveBuffer(first.data(), 10);
  pair.server.SetDelegate(&recorder);
  ASSERT_TRUE(pair.server.StartObserving(true));
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("received") == 3; }));

  struct Expected {
    const char* what;
    int32_t a, b;
    const char* data;
  } expected[] = {
      {"received", 10, 10, "abcdefghij"}, {"full", 10, 15, ""}, {"received", 10, 10, "KLMNOPQRST"}, {"full", 10, 5, ""},
      {"received", 10, 5, "01234"},
  };
  const auto events = recorder.Events();
  // A buffer was always installed, so no readable event appears among these five.
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].what, expected[i].what);
    EXPECT_EQ(events[i].a, expected[i].a);
    EXPECT_EQ(events[i].b, expected[i].b);
    if (events[i].what == "received") {
      EXPECT_EQ(events[i].data, expected[i].data);
    }
  }

  // More data goes on into the free part of the last buffer: the socket re-armed.
  ASSERT_EQ(pair.client.Send("xyz", 3, 0), 3);
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("received") == 4; }));
  EXPECT_EQ(recorder.Events().back().data, "01234xyz");

  // Without a receive buffer (taken away in that last OnReceived) the delegate is told
  // how much waits.
  ASSERT_EQ(pair.client.Send("12", 2, 0), 2);
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("readable") == 1; }));
  EXPECT_EQ(recorder.Events().back().a, 2);
  // Closing ends the run-loop thread while `pair` and `recorder` are still alive.
  pair.server.CloseSocket();
}

// After the peer closes, the accepted end reports OnClose exactly once.
TEST(TQCommonSocket, PeerThatClosesEndsInOnClose) {
  Recorder recorder;
  StreamPair pair;
  pair.Open("hi");
  recorder.readDatagrams = false;
  std::vector<uint8_t> buffer(16);
  pair.server.SetReceiveBuffer(buffer.data(), 16);
  pair.server.SetDelegate(&recorder);
  ASSERT_TRUE(pair.server.StartObserving(true));
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("received") == 1; }));
  pair.client.CloseSocket();
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("close") == 1; }));
  // Gives the loop time to report the close a second time, if it would.
  platform::Sleep(30);
  EXPECT_EQ(recorder.Count("close"), 1u) << "not reported again";
  pair.server.CloseSocket();
}

// A listening socket reports waiting connections through OnAccept; accepting re-arms.
class Acceptor : public Recorder {
 public:
  // On success the new socket is owned by `accepted`; on failure it is deleted. The base call then
  // records the event. The lists are kept under the lock because the test reads them from its own
  // thread.
  void OnAccept(TQCommonSocket* socket) override {
    auto* s = new TQCommonSocket;
    std::u16string peer;
    if (socket->Accept(s, &peer)) {
      std::lock_guard<std::mutex> hold(lock);
      accepted.emplace_back(s);
      peers.push_back(peer);
    } else {
      delete s;
    }
    Recorder::OnAccept(socket);
  }
  std::vector<std::unique_ptr<TQCommonSocket>> accepted;
  std::vector<std::u16string> peers;
};

// Two clients connect. Each waiting connection is reported and accepted in turn, so accepting must
// arm the listener again.
TEST(TQCommonSocket, ListeningSocketReportsEachConnectionThroughOnAccept) {
  Acceptor acceptor;
  TQCommonSocket listener, a, b;
  MakeBound(listener, platform::kAfInet, platform::kSockStream);
  ASSERT_TRUE(listener.Listen(4));
  listener.SetDelegate(&acceptor);
  ASSERT_TRUE(listener.StartObserving(true));
  for (TQCommonSocket* client : {&a, &b}) {
    ASSERT_TRUE(client->CreateSocket());
    ASSERT_TRUE(client->Connect(LocalText(listener)));
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(acceptor.lock);
    return acceptor.accepted.size() == 2;
  }));
  // Stops the listener before the lists are read under the lock, so no callback can change them
  // while they are compared.
  listener.CloseSocket();
  std::lock_guard<std::mutex> hold(acceptor.lock);
  std::vector<std::u16string> peers = acceptor.peers, clients = {LocalText(a), LocalText(b)};
  // The order in which the two clients are accepted is not checked, so both lists are sorted.
  std::sort(peers.begin(), peers.end());
  std::sort(clients.begin(), clients.end());
  EXPECT_EQ(peers, clients);
}

// Closes from a second thread while datagrams keep arriving every millisecond, so the loop is busy
// at the moment of the close.
TEST(TQCommonSocket, CloseFromAnotherThreadEndsTheRunLoopAndNoCallbackFollows) {
  Recorder recorder;
  TQCommonSocket rx, tx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet, platform::kSockDgram);
  rx.SetDelegate(&recorder);
  ASSERT_TRUE(rx.StartObserving(true));
  const std::u16string to = LocalText(rx);

  std::atomic<bool> sending{true};
  std::thread sender([&] {
    while (sending.load()) {
      tx.SendTo("flood", 5, to, 0);
      platform::Sleep(1);
    }
  });
  // Three notices show the loop is handling the flood before the close begins.
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("readable") >= 3; }));

  std::vector<std::u16string> lines;
  std::mutex linesLock;
  // Catches the debug lines written during the close; the previous sink is put back afterwards.
  auto old = platform::SetDebugSink([&](std::u16string_view l) {
    std::lock_guard<std::mutex> hold(linesLock);
    lines.emplace_back(l);
  });
  std::thread closer([&] {
    rx.CloseSocket();
    // Set only after CloseSocket returns, so any callback after that point sets lateCallback.
    recorder.afterClose = true;
  });
  closer.join();
  // The flood goes on for 30 ms after the close, giving a late callback the chance to show.
  platform::Sleep(30);
  sending = false;
  sender.join();
  platform::SetDebugSink(std::move(old));

  EXPECT_FALSE(recorder.lateCallback.load());
  EXPECT_FALSE(rx.IsRunLoopRunning());
  EXPECT_EQ(rx.GetRunLoopThreadId(), 0u);
  EXPECT_TRUE(rx.IsInvalid());
  // Closing also detaches the delegate.
  EXPECT_EQ(rx.GetDelegate(), nullptr);
  // Shutting down an unconnected datagram socket fails; that is the one line written.
  EXPECT_EQ(lines, std::vector<std::u16string>{u"TQCommonSocket::CloseSocket shutdownsocket error!"});
}

TEST(TQCommonSocket, StopObservingFromAnotherThreadAndFromInsideACallback) {
  Recorder recorder;
  TQCommonSocket rx, tx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet, platform::kSockDgram);

  // From another thread: the call returns once the run-loop thread has ended.
  rx.SetDelegate(&recorder);
  ASSERT_TRUE(rx.StartObserving(true));
  ASSERT_TRUE(WaitFor([&] { return rx.IsRunLoopRunning(); }));
  // StopObserving from another thread returns once the run-loop thread has ended, and the socket
  // is left unarmed.
  std::thread([&] { EXPECT_TRUE(rx.StopObserving()); }).join();
  EXPECT_FALSE(rx.IsRunLoopRunning());
  EXPECT_EQ(rx.GetArmed(), nullptr);

  // From its own callback: the loop ends after the current turn.
  class StopsItself : public TQCommonSocketDelegate {
   public:
    void OnReadable(TQCommonSocket* s, uint32_t) override {
      char b[16];
      // Reads the datagram before stopping, so the socket is not left with it pending.
      s->Receive(b, sizeof b, 0);
      s->StopObserving();
      ++calls;
    }
    std::atomic<int> calls{0};
  } stopper;
  rx.SetDelegate(&stopper);
  ASSERT_TRUE(rx.StartObserving(true));
  ASSERT_TRUE(WaitFor([&] { return rx.IsRunLoopRunning(); }));
  ASSERT_EQ(tx.SendTo("a", 1, LocalText(rx), 0), 1);
  ASSERT_TRUE(WaitFor([&] { return stopper.calls.load() == 1 && !rx.IsRunLoopRunning(); }));
  EXPECT_EQ(rx.GetRunLoopThreadId(), 0u);
  // Observing can start again after a stop from inside a callback.
  EXPECT_TRUE(rx.StartObserving(true)) << "a later start makes a new thread";
  rx.CloseSocket();
}

// In window mode the window belongs to the calling thread, and callbacks arrive only when that
// thread pumps messages, as PumpUntil does.
TEST(TQCommonSocket, WindowModeRunsCallbacksOnTheWindowThread) {
  Recorder recorder;
  TQCommonSocket rx, tx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet, platform::kSockDgram);
  rx.SetDelegate(&recorder);
  ASSERT_TRUE(rx.StartObserving(false));
  EXPECT_TRUE(static_cast<bool>(rx.GetWindow()));
  EXPECT_EQ(rx.GetWindowThreadId(), platform::GetCurrentThreadId());
  EXPECT_FALSE(rx.StartObserving(false)) << "the window exists";

  ASSERT_EQ(tx.SendTo("win", 3, LocalText(rx), 0), 3);
  // Nothing arrives until the test thread pumps its messages.
  ASSERT_TRUE(PumpUntil([&] { return recorder.Count("readable") == 1; }));
  EXPECT_EQ(recorder.Events()[0].thread, platform::GetCurrentThreadId());
  EXPECT_EQ(recorder.Events()[0].data, "win");

  // On the window thread the window goes at once.
  EXPECT_TRUE(rx.StopObserving());
  EXPECT_FALSE(static_cast<bool>(rx.GetWindow()));
  EXPECT_EQ(rx.GetWindowThreadId(), 0u);
  rx.CloseSocket();
}

TEST(TQCommonSocket, StopObservingFromAnotherThreadLetsTheWindowThreadDestroyIt) {
  TQCommonSocket rx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  std::atomic<bool> started{false}, done{false};
  std::atomic<uint32_t> destroyedOn{0};
  // This thread creates the window, then pumps for up to 5000 ms. It records its own id once it
  // sees the window gone.
  std::thread windowThread([&] {
    ASSERT_TRUE(rx.StartObserving(false));
    started = true;
    const uint32_t start = platform::GetTickCount();
    while (!done.load() && platform::GetTickCount() - start < 5000) {
      platform::PumpAll();
      if (!rx.GetWindow() && destroyedOn.load() == 0) destroyedOn = platform::GetCurrentThreadId();
      platform::Sleep(1);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  const uint32_t windowThreadId = rx.GetWindowThreadId();
  // Called from the test thread, which does not own the window. The window is gone by the time the
  // call returns.
  EXPECT_TRUE(rx.StopObserving());
  EXPECT_FALSE(static_cast<bool>(rx.GetWindow()));
  done = true;
  windowThread.join();
  EXPECT_EQ(destroyedOn.load(), windowThreadId) << "the window thread handled the request";
}

// The window thread never pumps. StopObserving still returns true, and the window is gone when it
// does.
TEST(TQCommonSocket, StopObservingGivesUpWaitingForAWindowThreadThatDoesNotPump) {
  TQCommonSocket rx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  std::atomic<bool> started{false}, release{false};
  std::thread windowThread([&] {
    ASSERT_TRUE(rx.StartObserving(false));
    started = true;
    // Busy elsewhere: never pumps while the other thread stops observing.
    WaitFor([&] { return release.load(); }, std::chrono::milliseconds(10000));
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  EXPECT_TRUE(rx.StopObserving());
  EXPECT_FALSE(static_cast<bool>(rx.GetWindow())) << "destroyed by the stopping thread";
  release = true;
  windowThread.join();
}

TEST(TQCommonSocket, FailedPollReachesOnErrorAndAFailedCloseIsReported) {
  Recorder recorder;
  TQCommonSocket rx, tx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet, platform::kSockDgram);
  rx.SetDelegate(&recorder);
  // The handle goes away behind the socket's back once the first datagram is read (by
  // then every thread involved has made its descriptors, so the number is not handed
  // out again): polling it fails.
  recorder.closeHandleOnRead = true;
  // The first datagram is read, then its handle is closed. The next poll fails, and that failure
  // is reported to OnError on the loop thread as kErrBadHandle.
  ASSERT_TRUE(rx.StartObserving(true));
  ASSERT_EQ(tx.SendTo("up", 2, LocalText(rx), 0), 2);
  ASSERT_TRUE(WaitFor([&] { return recorder.Count("error") == 1; }));
  const auto events = recorder.Events();
  EXPECT_EQ(events.back().a, platform::kErrBadHandle);
  EXPECT_EQ(events.back().thread, rx.GetRunLoopThreadId());

  std::vector<std::u16string> lines;
  auto old = platform::SetDebugSink([&](std::u16string_view l) { lines.emplace_back(l); });
  // The handle is already closed, so both the shutdown and the close fail and are written out. The
  // socket still ends up invalid.
  rx.CloseSocket();
  platform::SetDebugSink(std::move(old));
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"TQCommonSocket::CloseSocket shutdownsocket error!",
                                                u"TQCommonSocket::CloseSocket closesocket error return -1"}));
  EXPECT_TRUE(rx.IsInvalid());
}

// A datagram receiver whose OnIdle asks for a long wait each turn and counts turns.
class IdleWaiter : public Recorder {
 public:
  // `sleep` is the wait in ms that OnIdle asks for on each turn.
  explicit IdleWaiter(uint32_t sleep) : sleep_(sleep) {}
  void OnIdle(TQCommonSocket* socket, uint32_t& sleepMs) override {
    // The base call keeps the after-close check working.
    Recorder::OnIdle(socket, sleepMs);
    EXPECT_EQ(sleepMs, 1u) << "each turn starts from the default";
    sleepMs = sleep_;
    ++turns;
  }
  std::atomic<int> turns{0};

 private:
  const uint32_t sleep_;
};

TEST(TQCommonSocket, NoticeAndStopEndTheRunLoopsLongIdleWait) {
  // Ten minutes, and the wait until a message comes. In both cases only a notice or a stop can end
  // the wait within the test.
  for (const uint32_t sleep : {uint32_t{600000}, TQCommonSocket::kSleepUntilMessage}) {
    SCOPED_TRACE(sleep);
    IdleWaiter waiter(sleep);
    TQCommonSocket rx, tx;
    MakeBound(rx, platform::kAfInet, platform::kSockDgram);
    MakeBound(tx, platform::kAfInet, platform::kSockDgram);
    rx.SetDelegate(&waiter);
    ASSERT_TRUE(rx.StartObserving(true));
    ASSERT_TRUE(WaitFor([&] { return waiter.turns.load() == 1; }));
    testwait::Settle();
    // Settle gives the loop time; an extra turn here would mean the long wait was not kept.
    EXPECT_EQ(waiter.turns.load(), 1) << "an idle loop makes no turns";

    // Each datagram is one notice: one turn, one OnIdle, then the long wait again.
    for (int n = 1; n <= 3; ++n) {
      ASSERT_EQ(tx.SendTo("ping", 4, LocalText(rx), 0), 4);
      ASSERT_TRUE(WaitFor([&] { return waiter.Count("readable") == static_cast<size_t>(n); }));
      // One OnIdle follows each datagram: turn n + 1 comes after datagram n.
      ASSERT_TRUE(WaitFor([&] { return waiter.turns.load() == n + 1; }));
    }
    testwait::Settle();
    EXPECT_EQ(waiter.turns.load(), 4);

    // The stop ends the wait: StopObserving returns long before the sleep time.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      rx.StopObserving();
      stopped = true;
    });
    // If the stop hangs for the long wait, the whole process ends instead of waiting out ten
    // minutes.
    testwait::WaitOrDie([&] { return stopped.load(); }, "StopObserving during a long wait");
    stopper.join();
    EXPECT_FALSE(rx.IsRunLoopRunning());
  }
}

TEST(TQCommonSocket, DatagramSocketIsReportedAgainWhenTheDelegateTookNothing) {
  // Skips the datagram the first time (as a receive path that failed would).
  class SkipsOnce : public Recorder {
   public:
    // The first notice takes nothing and leaves the datagram waiting. The socket must report it
    // again, and the second notice reads it.
    void OnReadable(TQCommonSocket* socket, uint32_t available) override {
      if (skipped.exchange(true)) {
        Recorder::OnReadable(socket, available);
      } else {
        Add({"skipped", static_cast<int32_t>(available)});
      }
    }
    std::atomic<bool> skipped{false};
  } delegate;
  TQCommonSocket rx, tx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet, platform::kSockDgram);
  rx.SetDelegate(&delegate);
  ASSERT_TRUE(rx.StartObserving(true));
  ASSERT_EQ(tx.SendTo("late", 4, LocalText(rx), 0), 4);
  ASSERT_TRUE(WaitFor([&] { return delegate.Count("readable") == 1; }))
      << "the socket was left disarmed with the datagram waiting";
  EXPECT_EQ(delegate.Events().back().data, "late");
  ASSERT_EQ(tx.SendTo("next", 4, LocalText(rx), 0), 4);
  ASSERT_TRUE(WaitFor([&] { return delegate.Count("readable") == 2; }));
  rx.CloseSocket();
}

// An unknown observer name makes the registration fail. The run-loop thread has ended and nothing
// is armed by the time StartObserving returns false.
TEST(TQCommonSocket, StartObservingInRunLoopModeReportsAFailedRegistration) {
  TQCommonSocket s;
  MakeBound(s, platform::kAfInet, platform::kSockDgram);
  s.SetObserverName(u"NoSuchObserver");
  EXPECT_FALSE(s.StartObserving(true)) << "no observer takes the socket";
  EXPECT_FALSE(s.IsRunLoopRunning());
  EXPECT_EQ(s.GetRunLoopThreadId(), 0u) << "the thread has ended";
  EXPECT_EQ(s.GetArmed(), nullptr);

  // The same socket starts once the name is one that an observer takes.
  s.SetObserverName(u"TQSocketSelectObserver");
  EXPECT_TRUE(s.StartObserving(true));
  EXPECT_TRUE(s.IsRunLoopRunning());
  s.CloseSocket();
}

TEST(TQCommonSocket, MessagesLeftInTheRunLoopsQueueGoThroughTheirDropProcedures) {
  // A window of the run-loop thread (as an events window would be) holds a message that
  // carries a reference when the loop stops from inside, before it pumps again.
  static std::atomic<int> dropped{0};
  dropped = 0;
  class LeavesAMessage : public TQCommonSocketDelegate {
   public:
    // On the first idle turn, this makes a window on the run-loop thread, posts one message to it
    // and stops. The loop ends before it pumps again, so the message stays queued until the drop
    // procedure runs.
    void OnIdle(TQCommonSocket* socket, uint32_t&) override {
      if (done.exchange(true)) return;
      const platform::WindowHandle window = platform::CreateHiddenWindow(nullptr);
      platform::SetWindowDropProcedure(window, [](const platform::Message&) { ++dropped; });
      platform::PostMessage(window, platform::kWmUser + 10, 0, 0);
      socket->StopObserving();
    }
    std::atomic<bool> done{false};
  } delegate;
  TQCommonSocket s;
  MakeBound(s, platform::kAfInet, platform::kSockDgram);
  s.SetDelegate(&delegate);
  ASSERT_TRUE(s.StartObserving(true));
  ASSERT_TRUE(WaitFor([&] { return delegate.done.load() && !s.IsRunLoopRunning(); }));
  s.CloseSocket();  // joins the thread, whose queue has ended with it
  EXPECT_EQ(dropped.load(), 1);
}

// Ten rounds vary the timing. In each, four threads call CloseSocket together while the run loop
// is live.
TEST(TQCommonSocket, CloseSocketFromManyThreadsAtOnce) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Recorder recorder;
    TQCommonSocket rx, tx;
    MakeBound(rx, platform::kAfInet, platform::kSockDgram);
    MakeBound(tx, platform::kAfInet, platform::kSockDgram);
    rx.SetDelegate(&recorder);
    ASSERT_TRUE(rx.StartObserving(true));
    ASSERT_EQ(tx.SendTo("x", 1, LocalText(rx), 0), 1);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count("readable") == 1; }));

    std::vector<std::u16string> lines;
    std::mutex linesLock;
    auto old = platform::SetDebugSink([&](std::u16string_view l) {
      std::lock_guard<std::mutex> hold(linesLock);
      lines.emplace_back(l);
    });
    std::atomic<int> ready{0};
    std::atomic<int> endedBeforeReturn{0};
    std::vector<std::thread> closers;
    for (int i = 0; i < 4; ++i)
      closers.emplace_back([&] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
        EXPECT_TRUE(rx.CloseSocket());
        if (!rx.IsRunLoopRunning()) ++endedBeforeReturn;
      });
    for (std::thread& t : closers) t.join();
    platform::SetDebugSink(std::move(old));
    EXPECT_EQ(endedBeforeReturn.load(), 4) << "every closer waited for the run-loop thread";
    EXPECT_TRUE(rx.IsInvalid());
    // Only one shutdown failure line may appear: the real close happens once, and a second
    // closesocket line would fail this.
    for (const std::u16string& line : lines)
      EXPECT_EQ(line, u"TQCommonSocket::CloseSocket shutdownsocket error!") << "closed once";
    EXPECT_TRUE(rx.StartObserving(true) == false) << "no socket any more";
  }
}

// Fills this thread's message queue until posting fails. The socket's notice is then refused until
// the test pumps, and the observer must keep retrying with a pause.
TEST(TQCommonSocket, NoticeForAFullQueueIsGivenAgainOnceItHasRoomWithoutSpinning) {
  // The observer's wait count counts its rounds, so it can show the retries are paced.
  auto* environment = static_cast<testobserver::ObserverEnvironment*>(testobserver::kObserver);
  Recorder recorder;
  TQCommonSocket rx, tx;
  MakeBound(rx, platform::kAfInet, platform::kSockDgram);
  MakeBound(tx, platform::kAfInet, platform::kSockDgram);
  rx.SetDelegate(&recorder);
  ASSERT_TRUE(rx.StartObserving(false));  // this thread's window, not pumped yet
  size_t queued = 0;
  while (platform::PostThreadMessage(platform::GetCurrentThreadId(), platform::kWmUser, 0, 0)) ++queued;
  ASSERT_GT(queued, 0u);

  ASSERT_EQ(tx.SendTo("wait", 4, LocalText(rx), 0), 4);
  const uint64_t rounds = environment->observer_.GetWaitCount();
  // 500 ms of retrying. Paced retries stay below 2000 rounds.
  platform::Sleep(500);
  // Each refused notice is retried after a pause: about a thousand a second at most,
  // where a retry without pause would make hundreds of thousands.
  EXPECT_LT(environment->observer_.GetWaitCount() - rounds, 2000u);
  EXPECT_EQ(recorder.Count("readable"), 0u);

  // Pumping empties the queue, the retried notice gets through, and the datagram is read.
  ASSERT_TRUE(PumpUntil([&] { return recorder.Count("readable") == 1; }));
  EXPECT_EQ(recorder.Events()[0].data, "wait");
  rx.CloseSocket();
}

// Closing a socket that was never created succeeds and writes nothing. It still clears the receive
// buffer, so none is available, and observing cannot start.
TEST(TQCommonSocket, CloseOnASocketNeverCreatedStillClearsState) {
  TQCommonSocket s;
  uint8_t buffer[4];
  s.SetReceiveBuffer(buffer, sizeof buffer);
  std::vector<std::u16string> lines;
  auto old = platform::SetDebugSink([&](std::u16string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(s.CloseSocket());
  platform::SetDebugSink(std::move(old));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(s.GetAvailable(), 0u);
  EXPECT_FALSE(s.StartObserving(true));
}

}  // namespace

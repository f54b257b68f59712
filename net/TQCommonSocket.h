#pragma once
// TQCommonSocket: one TCP or UDP socket, IPv4 or IPv6, whose readiness arrives as calls
// on a TQCommonSocketDelegate, made on a thread the user chooses.
//
// Order of use: construct; set family, type (and protocol) with the setters;
// CreateSocket; options; Bind; for a server Listen; SetDelegate; StartObserving;
// callbacks arrive; CloseSocket; destroy.
//
// The socket never waits for data itself. It is a target of the registered readiness
// observer (TQSocketSelectObserver), whose thread only notices readability and hands
// that notice to the socket's handler thread:
//  - window mode (StartObserving(false)): a hidden window of the calling thread; the
//    callbacks run on that thread when it pumps its message queue;
//  - run-loop mode (StartObserving(true)): a thread of the socket's own that, in turns,
//    handles the messages in its queue, calls OnIdle and then waits for its next
//    message for the sleep time OnIdle leaves (1 ms by default; kSleepUntilMessage: no
//    time-out). A notice, any message posted to the thread and a stop request end that
//    wait at once.
// Each notice is one-shot: the socket arms itself again when data was taken (Receive,
// ReceiveFrom, Accept on a listening socket) and at the end of its own reads. A
// datagram socket always leaves its reads armed, so it is reported again while data
// waits, even when the delegate took nothing; a handle that fails is reported through
// OnError.
//
// Threads: the owner thread sets the socket up; afterwards the socket is used by the
// handler thread and the owner in turn. StopObserving and CloseSocket may be called from
// any thread, by any number of threads at once: CloseSocket clears the delegate first
// and waits for the run-loop thread to end (every caller does), so in run-loop mode no
// callback runs once CloseSocket has returned; the handle is closed once. In window
// mode a callback already running on the window thread is not waited for after the
// 3000 ms that StopObserving gives the window thread.
//
// Failures are reported by results (false, 0 or -1); details from
// platform::WSAGetLastError().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "net/TQSocketAddress.h"
#include "net/TQSocketObserverTarget.h"
#include "platform/MessageQueue.h"
#include "platform/SockAddr.h"
#include "platform/Socket.h"

class TQCommonSocket;

// Callbacks of a socket, in slot order; each does nothing by default. They run on the
// socket's handler thread (see TQCommonSocket).
class TQCommonSocketDelegate {
 public:
  virtual ~TQCommonSocketDelegate() = default;
  // A listening socket is readable: a connection waits (take it with Accept).
  virtual void OnAccept(TQCommonSocket* socket);
  // The peer closed a connected socket.
  virtual void OnClose(TQCommonSocket* socket);
  // The observer reported an error for the socket.
  virtual void OnError(TQCommonSocket* socket, int32_t error);
  // Data can be read and no receive buffer is set (datagram sockets always; for them
  // `available` is the size of the next datagram). Read at least one datagram here.
  virtual void OnReadable(TQCommonSocket* socket, uint32_t available);
  // The receive buffer has just been filled completely; SetReceiveBuffer may install
  // the next one.
  virtual void OnBufferFull(TQCommonSocket* socket, uint8_t* start, int32_t size, uint32_t stillWaiting);
  // Data was read into the receive buffer, which now holds `filled` bytes.
  virtual void OnReceived(TQCommonSocket* socket, uint8_t* start, int32_t size, int32_t filled);
  // Once per run-loop turn; `sleepMs` (1 on entry) is how long the loop then waits for
  // its next message: 0 does not wait, TQCommonSocket::kSleepUntilMessage waits without
  // time-out (a delegate with nothing to do per turn costs nothing while idle).
  virtual void OnIdle(TQCommonSocket* socket, uint32_t& sleepMs);
};

class TQCommonSocket : public TQSocketObserverTarget, public TQSocketObserverTargetDelegate {
 public:
  static constexpr uint32_t kStopWindowWaitMs = 3000;
  // A sleep time (OnIdle) that means "until a message arrives": the queue wait's own
  // "no time-out".
  static constexpr uint32_t kSleepUntilMessage = platform::kInfinite;
  // Messages a run-loop turn handles at most before it calls OnIdle again.
  static constexpr int kRunLoopBatch = 256;

  TQCommonSocket();
  // Closes the socket as CloseSocket does when one exists.
  ~TQCommonSocket() override;

  // Set before CreateSocket. Family kAfInet (default) or kAfInet6; type kSockStream
  // (default) or kSockDgram; protocol 0 = chosen by CreateSocket.
  void SetFamily(int32_t family) { family_ = family; }
  void SetType(int32_t type) { type_ = type; }
  void SetProtocol(int32_t protocol) { protocol_ = protocol; }
  int32_t GetFamily() const { return family_; }
  int32_t GetType() const { return type_; }
  int32_t GetProtocol() const { return protocol_; }

  // Not owned. Set before observing starts; CloseSocket clears it.
  void SetDelegate(TQCommonSocketDelegate* delegate) { delegate_.store(delegate, std::memory_order_release); }
  TQCommonSocketDelegate* GetDelegate() const { return delegate_.load(std::memory_order_acquire); }

  // The handler threads; 0 when there is none.
  uint32_t GetRunLoopThreadId() const { return runLoopThreadId_.load(std::memory_order_acquire); }
  platform::WindowHandle GetWindow() const { return window_.load(std::memory_order_acquire); }
  uint32_t GetWindowThreadId() const { return windowThread_.load(std::memory_order_acquire); }
  bool IsRunLoopRunning() const { return runLoopRunning_.load(std::memory_order_acquire) != 0; }

  // Fails when a socket exists. Protocol 0 becomes TCP for stream and UDP for datagram
  // sockets (and is stored); stream sockets get TCP_NODELAY.
  virtual bool CreateSocket();
  // With the address's active record (none: no record, which fails).
  virtual bool Bind(const TQSocketAddress& address);
  // With length 28 for an IPv6 record, else 16.
  virtual bool Bind(const platform::SockAddr* address);
  // Parses the text; with a port argument the port replaces the text's.
  virtual bool Bind(std::u16string_view text, uint16_t port);
  virtual bool Bind(std::u16string_view text);
  // Starts observing in run-loop mode (true) or window mode (false). Fails without a
  // socket, or while a window or a run-loop thread exists, or when no observer takes the
  // socket (a run-loop thread started for it has ended again when this returns).
  virtual bool StartObserving(bool useThread);
  // Leaves the observer and ends the window or run-loop thread (waiting for it unless
  // called on that thread, where it ends after the current turn). Always true.
  virtual bool StopObserving();
  // Clears the delegate, shuts down (diagnostic on failure), stops observing, closes
  // (diagnostic on failure) and clears the receive buffer. Always true.
  virtual bool CloseSocket();
  // Accepts into `newSocket` (which must hold no socket; it takes this socket's family,
  // type and protocol). A none `address` is first reset for this socket's family.
  virtual bool Accept(TQCommonSocket* newSocket, TQSocketAddress& address);
  // The peer as "a.b.c.d:port" into `text` (may be null), written even on failure;
  // IPv4 only: on an IPv6 socket it fails and writes "0.0.0.0:0".
  virtual bool Accept(TQCommonSocket* newSocket, std::u16string* text);
  virtual bool Accept(TQCommonSocket* newSocket, platform::SockAddr* address, int32_t* length);
  virtual bool Connect(const platform::SockAddr* address);
  virtual bool Connect(std::u16string_view text);
  virtual bool IoControl(uint32_t command, uint32_t* argument);
  // Note the order: option first, level last.
  virtual bool SetOption(int32_t option, const void* value, int32_t length, int32_t level);
  virtual bool GetOption(int32_t option, void* value, int32_t* length, int32_t level);
  // True at once when already listening.
  virtual bool Listen(int32_t backlog);
  virtual bool GetPeerAddress(TQSocketAddress& address);
  virtual bool GetPeerName(platform::SockAddr* address, int32_t* length);
  // The address as text without port, and the port.
  virtual bool GetPeerAddress(std::u16string& text, uint16_t& port);
  virtual bool GetLocalAddress(TQSocketAddress& address);
  virtual bool GetLocalName(platform::SockAddr* address, int32_t* length);
  virtual bool GetLocalAddress(std::u16string& text, uint16_t& port);
  // Stream data is read into this buffer (not owned) by the socket's own reads.
  virtual void SetReceiveBuffer(uint8_t* data, int32_t size);
  // Bytes waiting (FIONREAD); 0 when that fails.
  virtual uint32_t GetAvailable();
  // recv; re-arms when data was taken.
  virtual int32_t Receive(void* data, int32_t size, int32_t flags);
  virtual int32_t ReceiveFrom(void* data, int32_t size, TQSocketAddress& from, int32_t flags);
  // 0 when there is no socket.
  virtual int32_t ReceiveFrom(void* data, int32_t size, platform::SockAddr* from, int32_t* fromLength, int32_t flags);
  // The sender as text with port into `fromText` unless the result is -1.
  virtual int32_t ReceiveFrom(void* data, int32_t size, std::u16string& fromText, int32_t flags);
  // 0 when there is no socket.
  virtual int32_t Send(const void* data, int32_t length, int32_t flags);
  virtual int32_t SendTo(const void* data, int32_t length, TQSocketAddress& to, int32_t flags);
  virtual int32_t SendTo(const void* data, int32_t length, const platform::SockAddr* to, int32_t flags);
  virtual int32_t SendTo(const void* data, int32_t length, std::u16string_view toText, int32_t flags);
  virtual bool IsValid() const;
  virtual bool IsInvalid() const;
  // 28 for IPv6, else 16.
  virtual int32_t GetAddressLength() const;
  virtual bool IsIPv6() const;
  virtual bool CreateSocketWindow();
  virtual bool DestroySocketWindow();
  virtual platform::LResult SocketWindowProc(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                             platform::LParam lParam);
  virtual bool ReadStream();
  virtual bool ReadDatagrams();
  virtual bool OnObserverRead(ITQSocketObserver* observer);
  virtual bool OnObserverError(ITQSocketObserver* observer);

  // Notices from the observer thread: forwarded to the window or run-loop thread.
  void OnTargetRead(ITQSocketObserver* observer) override;
  void OnTargetError(ITQSocketObserver* observer) override;

  // The message ids registered under "OnTQObserverRead", "OnTQObserverError" and
  // "NeedDestroyWindow".
  uint32_t GetReadMessage() const { return readMessage_; }
  uint32_t GetErrorMessage() const { return errorMessage_; }
  uint32_t GetDestroyMessage() const { return destroyMessage_; }

 protected:
  // The run-loop thread's procedure.
  static uint32_t InternalRunLoopThreadProc(TQCommonSocket* socket);
  // Arms when not armed and there is a window or a run-loop thread.
  void Rearm();
  bool HasHandlerThread() const;
  // Whether the caller is the thread the callbacks belong to (any thread while the
  // socket has neither a window nor a run-loop thread); checked where NF_CHECK is on.
  bool OnHandlerThread() const;

 private:
  void RunLoop();
  // Registers with the observer and arms; false when no observer takes the socket.
  bool Register();
  // Run-loop mode of StartObserving.
  bool StartRunLoop();
  // Ends the run-loop thread and waits for it (any number of callers at once); on the
  // run-loop thread itself only asks it to end after the current turn.
  void StopRunLoop();
  // Ends the run loop's wait for its next message.
  void WakeRunLoop();
  // Handles up to kRunLoopBatch messages of the run-loop thread's queue.
  void PumpRunLoopTurn();
  // Under stopLock_: joins a run-loop thread that has ended by itself.
  void ReapRunLoopThread();
  bool StopAsked() const;
  int32_t ReceivedFromPlatform(int32_t result, int32_t flags);
  // OnTargetRead and OnTargetError: post `message` to the handler thread, or handle it
  // here when there is none.
  void ForwardNotice(ITQSocketObserver* observer, uint32_t message, bool (TQCommonSocket::*handle)(ITQSocketObserver*));

  // How a run-loop thread's start goes: the thread makes its queue, then waits for the
  // starting thread to register the socket and tell it to go on or to end.
  enum StartState : int32_t { kStarting, kQueueReady, kRegistered, kNotRegistered };

  std::atomic<platform::WindowHandle> window_{platform::WindowHandle{}};
  std::atomic<uint32_t> windowThread_{0};
  // Guards runLoopThread_ and joining_; never held while a running thread is waited for.
  std::mutex stopLock_;
  std::condition_variable stopDone_;
  bool joining_ = false;
  std::thread runLoopThread_;
  std::atomic<int32_t> startState_{kStarting};
  std::atomic<uint32_t> runLoopThreadId_{0};
  int32_t family_;
  int32_t type_;
  int32_t protocol_ = 0;
  std::atomic<int32_t> stopRequest_{0};
  std::atomic<int32_t> stopFromInside_{0};
  std::atomic<int32_t> runLoopRunning_{0};
  // Set by the run-loop thread as its very last access to this object.
  std::atomic<bool> runLoopEnded_{true};
  std::atomic<TQCommonSocketDelegate*> delegate_{nullptr};
  uint32_t readMessage_;
  uint32_t errorMessage_;
  uint32_t destroyMessage_;
  uint8_t* bufferStart_ = nullptr;
  uint8_t* bufferPosition_ = nullptr;
  int32_t bufferFree_ = 0;
  // Counts receive calls that took data off the socket, so that a datagram loop can
  // tell a delegate that read nothing.
  std::atomic<uint32_t> takes_{0};
  // Set while ReadDatagrams hands datagrams over: the delegate's reads leave the
  // re-arm to the end of the loop, so a burst costs the observer one wake-up.
  std::atomic<bool> readingDatagrams_{false};
  // Makes shutting down and closing the handle one step against other closers.
  std::mutex handleLock_;
};

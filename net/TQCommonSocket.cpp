/*
 * Drives one platform socket handle and turns an observer's readiness notices into delegate
 * callbacks. A notice enters through OnTargetRead or OnTargetError on the observer's thread.
 * ForwardNotice then posts it as a registered message, with the observer in wParam and the socket
 * in lParam, to the hidden window or the run-loop thread, or runs it at once when neither exists.
 * OnObserverRead chooses accept, datagram, close or stream handling. Arming is one-shot: Rearm
 * renews SetArmed(this) after data leaves the socket, StopObserving clears it, and CloseSocket
 * releases the handle under handleLock_.
 */
#include "net/TQCommonSocket.h"

#include <string>

#include "base/Check.h"
#include "net/ITQSocketObserver.h"
#include "platform/Debug.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

void TQCommonSocketDelegate::OnAccept(TQCommonSocket*) {}
void TQCommonSocketDelegate::OnClose(TQCommonSocket*) {}
void TQCommonSocketDelegate::OnError(TQCommonSocket*, int32_t) {}
void TQCommonSocketDelegate::OnReadable(TQCommonSocket*, uint32_t) {}
void TQCommonSocketDelegate::OnBufferFull(TQCommonSocket*, uint8_t*, int32_t, uint32_t) {}
void TQCommonSocketDelegate::OnReceived(TQCommonSocket*, uint8_t*, int32_t, int32_t) {}
void TQCommonSocketDelegate::OnIdle(TQCommonSocket*, uint32_t&) {}

namespace {

// Registering the same name returns the same id, so the ids the window procedure holds as statics
// match the ids each socket keeps in its members.
constexpr std::u16string_view kReadMessageName = u"OnTQObserverRead";
constexpr std::u16string_view kErrorMessageName = u"OnTQObserverError";
constexpr std::u16string_view kDestroyMessageName = u"NeedDestroyWindow";

// One procedure for every socket window; the socket travels in lParam.
platform::LResult SocketWindowProcedure(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                                        platform::LParam lParam) {
  static const uint32_t readMessage = platform::RegisterWindowMessage(kReadMessageName);
  static const uint32_t errorMessage = platform::RegisterWindowMessage(kErrorMessageName);
  static const uint32_t destroyMessage = platform::RegisterWindowMessage(kDestroyMessageName);
  // lParam is used as a socket only after the message matches one of the three ids; any other
  // message, whatever its lParam, goes to default handling.
  auto* socket = reinterpret_cast<TQCommonSocket*>(lParam);
  if (socket != nullptr && (message == readMessage || message == errorMessage || message == destroyMessage))
    return socket->SocketWindowProc(window, message, wParam, lParam);
  return platform::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

TQCommonSocket::TQCommonSocket()
    : family_(platform::kAfInet),
      type_(platform::kSockStream),
      readMessage_(platform::RegisterWindowMessage(kReadMessageName)),
      errorMessage_(platform::RegisterWindowMessage(kErrorMessageName)),
      destroyMessage_(platform::RegisterWindowMessage(kDestroyMessageName)) {}

// A valid handle goes through CloseSocket, which also stops observing; without one StopObserving
// is still called. Any thread object still joinable afterwards is then joined under stopLock_.
TQCommonSocket::~TQCommonSocket() {
  if (IsValid())
    CloseSocket();
  else
    StopObserving();
  std::lock_guard<std::mutex> hold(stopLock_);
  if (runLoopThread_.joinable()) {
    // Deleting a socket from its own callback is a caller error; the thread is left to
    // end rather than terminating the process.
    if (runLoopThread_.get_id() == std::this_thread::get_id())
      runLoopThread_.detach();
    else
      runLoopThread_.join();
  }
}

bool TQCommonSocket::CreateSocket() {
  if (IsValid()) return false;
  // Only protocol 0 is replaced: kSockStream becomes kIpprotoTcp, kSockDgram becomes kIpprotoUdp,
  // and other types pass 0 to the platform. The value is stored, so GetProtocol reports it and
  // Accept copies it to accepted sockets.
  if (protocol_ == 0) {
    if (type_ == platform::kSockStream)
      protocol_ = platform::kIpprotoTcp;
    else if (type_ == platform::kSockDgram)
      protocol_ = platform::kIpprotoUdp;
  }
  const platform::SOCKET s = platform::socket(family_, type_, protocol_);
  if (s == platform::INVALID_SOCKET) return false;
  SetSocket(s);
  // The option result is ignored, so a failed TCP_NODELAY does not fail CreateSocket; 4 is the
  // size of the int32_t value.
  if (type_ == platform::kSockStream) {
    const int32_t one = 1;
    SetOption(platform::kTcpNodelay, &one, 4, platform::kIpprotoTcp);
  }
  return true;
}

bool TQCommonSocket::Bind(const TQSocketAddress& address) {
  int32_t length = 0;
  const platform::SockAddr* record = address.GetSockAddr(&length);
  return platform::bind(GetSocket(), record, length) == 0;
}

// The length follows the record's own family field, not family_: a kAfInet6 record gets
// kSockAddrIn6Length, and anything else, null included, gets kSockAddrInLength.
static int32_t RecordLength(const platform::SockAddr* address) {
  return address != nullptr && address->sa_family == platform::kAfInet6 ? platform::kSockAddrIn6Length
                                                                        : platform::kSockAddrInLength;
}

bool TQCommonSocket::Bind(const platform::SockAddr* address) {
  return platform::bind(GetSocket(), address, RecordLength(address)) == 0;
}

bool TQCommonSocket::Bind(std::u16string_view text, uint16_t port) {
  TQSocketAddress address;
  if (address.SetAddressText(text)) address.SetPort(port);
  return Bind(address);
}

bool TQCommonSocket::Bind(std::u16string_view text) {
  TQSocketAddress address;
  address.SetAddressText(text);
  return Bind(address);
}

bool TQCommonSocket::HasHandlerThread() const { return static_cast<bool>(GetWindow()) || GetRunLoopThreadId() != 0; }

// Arms only when nothing has armed it yet and a window or run-loop thread exists to take notices;
// a socket observed with neither is left unarmed here.
void TQCommonSocket::Rearm() {
  // A stopping run loop is not armed again: the observer no longer lists it.
  if (GetArmed() == nullptr && HasHandlerThread() && !StopAsked()) SetArmed(this);
}

bool TQCommonSocket::StartObserving(bool useThread) {
  if (IsInvalid()) return false;
  if (useThread) return StartRunLoop();
  {
    std::lock_guard<std::mutex> hold(stopLock_);
    // Joining a run-loop thread that ended by itself first keeps its finished thread object from
    // failing the check below.
    ReapRunLoopThread();
    if (GetWindow() || runLoopThread_.joinable()) return false;
    if (!CreateSocketWindow()) return false;
  }
  // Armed before the observer lists the socket; when no observer takes it, the arming and the
  // window are both undone.
  SetArmed(this);
  if (!AddTargetToSocketObserver(this)) {
    SetArmed(nullptr);
    DestroySocketWindow();
    return false;
  }
  return true;
}

bool TQCommonSocket::StopObserving() {
  RemoveTargetFromSocketObservers(this);
  SetArmed(nullptr);

  if (const platform::WindowHandle window = GetWindow()) {
    // On the window's own thread the window is destroyed at once; from another thread the window
    // thread is asked by message and polled every 10 ms.
    if (GetWindowThreadId() == platform::GetCurrentThreadId()) {
      DestroySocketWindow();
    } else {
      // A window whose thread has ended (or whose queue is full) takes no request:
      // then there is nothing to wait for.
      if (platform::PostMessage(window, destroyMessage_, reinterpret_cast<platform::WParam>(&window_),
                                reinterpret_cast<platform::LParam>(this))) {
        // Elapsed time is an unsigned difference, so a tick-count wrap during the wait still gives
        // the true interval; 3000 ms in 10 ms steps is about 300 polls.
        const uint32_t start = platform::GetTickCount();
        while (GetWindow() && platform::GetTickCount() - start < kStopWindowWaitMs) platform::Sleep(10);
      }
      if (GetWindow()) DestroySocketWindow();
    }
    // Disarmed again because a notice handled on the window thread during the wait can re-arm
    // through Rearm while the window still exists.
    SetArmed(nullptr);
  }

  StopRunLoop();
  return true;
}

bool TQCommonSocket::CloseSocket() {
  // Cleared first, so any callback that begins from here on finds no delegate: OnObserverRead and
  // OnObserverError then return false, and ReadDatagrams ends its loop.
  SetDelegate(nullptr);
  bool shutdownFailed = false;
  {
    // Under the handle's lock, so that no closer shuts down a descriptor another closer
    // has already released (the number may belong to a new file by then).
    std::lock_guard<std::mutex> hold(handleLock_);
    if (IsValid()) shutdownFailed = platform::shutdown(GetSocket(), platform::kSdBoth) != 0;
  }
  if (shutdownFailed) platform::OutputDebugString(u"TQCommonSocket::CloseSocket shutdownsocket error!");
  StopObserving();
  int closeResult = 0;
  {
    std::lock_guard<std::mutex> hold(handleLock_);
    // TakeSocket gives the handle to one closer; any other closer gets INVALID_SOCKET and skips
    // closesocket and the state and error reset. Every caller still clears the receive buffer.
    const platform::SOCKET s = TakeSocket();
    if (s != platform::INVALID_SOCKET) {
      closeResult = platform::closesocket(s);
      SetState(0);
      SetError(0);
    }
    bufferStart_ = nullptr;
    bufferPosition_ = nullptr;
    bufferFree_ = 0;
  }
  if (closeResult != 0)
    platform::OutputDebugString(
        platform::WidenAscii("TQCommonSocket::CloseSocket closesocket error return " + std::to_string(closeResult)));
  return true;
}

bool TQCommonSocket::Accept(TQCommonSocket* newSocket, TQSocketAddress& address) {
  // A record of family None is first reset to this socket's family, so GetSockAddr yields a record
  // and length that accept can fill; peer, local and sender lookups below do the same.
  if (address.GetFamily() == TQSocketAddress::Family::None) address.ResetForFamily(family_);
  int32_t length = 0;
  platform::SockAddr* record = address.GetSockAddr(&length);
  return Accept(newSocket, record, &length);
}

bool TQCommonSocket::Accept(TQCommonSocket* newSocket, std::u16string* text) {
  platform::SockAddrIn peer{};
  bool accepted = false;
  if (IsIPv6()) {
    // An IPv6 peer does not fit the 16-byte record; the connection stays queued.
    platform::WSASetLastError(platform::kErrInvalid);
  } else {
    int32_t length = platform::kSockAddrInLength;
    accepted = Accept(newSocket, reinterpret_cast<platform::SockAddr*>(&peer), &length);
  }
  if (text != nullptr) {
    const auto* b = reinterpret_cast<const uint8_t*>(&peer.sin_addr);
    *text = platform::WidenAscii(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                                 std::to_string(b[3]) + ":" + std::to_string(platform::NetToHost16(peer.sin_port)));
  }
  return accepted;
}

bool TQCommonSocket::Accept(TQCommonSocket* newSocket, platform::SockAddr* address, int32_t* length) {
  // Accepting into a socket that is open would lose its handle.
  if (newSocket == nullptr || newSocket->IsValid()) {
    platform::WSASetLastError(platform::kErrInvalid);
    return false;
  }
  const platform::SOCKET s = platform::accept(GetSocket(), address, length);
  if (s == platform::INVALID_SOCKET) return false;
  newSocket->SetSocket(s);
  newSocket->family_ = family_;
  newSocket->type_ = type_;
  newSocket->protocol_ = protocol_;
  // Taking a pending connection is what re-arms a listening socket; a failed accept has returned
  // above without re-arming.
  if (GetState() == kStateListening) Rearm();
  return true;
}

bool TQCommonSocket::Connect(const platform::SockAddr* address) {
  return platform::connect(GetSocket(), address, RecordLength(address)) == 0;
}

bool TQCommonSocket::Connect(std::u16string_view text) {
  TQSocketAddress address;
  address.SetAddressText(text);
  int32_t length = 0;
  const platform::SockAddr* record = address.GetSockAddr(&length);
  return platform::connect(GetSocket(), record, length) == 0;
}

bool TQCommonSocket::IoControl(uint32_t command, uint32_t* argument) {
  return platform::ioctlsocket(GetSocket(), command, argument) == 0;
}

bool TQCommonSocket::SetOption(int32_t option, const void* value, int32_t length, int32_t level) {
  return platform::setsockopt(GetSocket(), level, option, value, length) == 0;
}

bool TQCommonSocket::GetOption(int32_t option, void* value, int32_t* length, int32_t level) {
  return platform::getsockopt(GetSocket(), level, option, value, length) == 0;
}

bool TQCommonSocket::Listen(int32_t backlog) {
  // An already listening socket returns true without calling listen again, so a different backlog
  // has no effect.
  if (GetState() == kStateListening) return true;
  if (platform::listen(GetSocket(), backlog) != 0) return false;
  SetState(kStateListening);
  return true;
}

bool TQCommonSocket::GetPeerAddress(TQSocketAddress& address) {
  if (address.GetFamily() == TQSocketAddress::Family::None) address.ResetForFamily(family_);
  int32_t length = 0;
  platform::SockAddr* record = address.GetSockAddr(&length);
  return platform::getpeername(GetSocket(), record, &length) == 0;
}

bool TQCommonSocket::GetPeerName(platform::SockAddr* address, int32_t* length) {
  return platform::getpeername(GetSocket(), address, length) == 0;
}

bool TQCommonSocket::GetPeerAddress(std::u16string& text, uint16_t& port) {
  TQSocketAddress address;
  if (!GetPeerAddress(address)) return false;
  text = address.GetAddressText(false);
  port = address.GetPort();
  return true;
}

bool TQCommonSocket::GetLocalAddress(TQSocketAddress& address) {
  if (address.GetFamily() == TQSocketAddress::Family::None) address.ResetForFamily(family_);
  int32_t length = 0;
  platform::SockAddr* record = address.GetSockAddr(&length);
  return platform::getsockname(GetSocket(), record, &length) == 0;
}

bool TQCommonSocket::GetLocalName(platform::SockAddr* address, int32_t* length) {
  return platform::getsockname(GetSocket(), address, length) == 0;
}

bool TQCommonSocket::GetLocalAddress(std::u16string& text, uint16_t& port) {
  TQSocketAddress address;
  if (!GetLocalAddress(address)) return false;
  text = address.GetAddressText(false);
  port = address.GetPort();
  return true;
}

void TQCommonSocket::SetReceiveBuffer(uint8_t* data, int32_t size) {
  bufferStart_ = data;
  bufferPosition_ = data;
  // A null buffer or a size of 0 or less leaves bufferFree_ at 0, which makes ReadStream hand data
  // to OnReadable instead of reading it itself.
  bufferFree_ = data != nullptr && size > 0 ? size : 0;
}

uint32_t TQCommonSocket::GetAvailable() {
  uint32_t available = 0;
  if (platform::ioctlsocket(GetSocket(), platform::kFionread, &available) != 0) return 0;
  return available;
}

int32_t TQCommonSocket::ReceivedFromPlatform(int32_t result, int32_t flags) {
  // A peek leaves the data queued, so it does not count as a take; a peek that returned data still
  // re-arms outside a datagram loop.
  if ((flags & platform::kMsgPeek) != 0) {
    if (result > 0 && !readingDatagrams_.load(std::memory_order_acquire)) Rearm();
    return result;
  }
  // A datagram socket also loses a datagram to an empty read and to a datagram too long
  // for the buffer; it must be armed again then as well, or it would never be reported
  // again.
  const bool took =
      result > 0 ||
      (type_ == platform::kSockDgram &&
       (result == 0 || (result == platform::SOCKET_ERROR && platform::WSAGetLastError() == platform::kErrMessageSize)));
  // Example: a UDP recv returning 0 for an empty datagram counts as a take, while a TCP recv
  // returning 0 (peer closed) does not.
  if (took) {
    takes_.fetch_add(1, std::memory_order_relaxed);
    if (!readingDatagrams_.load(std::memory_order_acquire)) {
      // The last error is saved around Rearm so that a caller whose receive failed with
      // kErrMessageSize still reads that code afterwards.
      const int error = platform::WSAGetLastError();
      Rearm();
      platform::WSASetLastError(error);
    }
  }
  return result;
}

int32_t TQCommonSocket::Receive(void* data, int32_t size, int32_t flags) {
  return ReceivedFromPlatform(platform::recv(GetSocket(), data, size, flags), flags);
}

int32_t TQCommonSocket::ReceiveFrom(void* data, int32_t size, TQSocketAddress& from, int32_t flags) {
  if (from.GetFamily() == TQSocketAddress::Family::None) from.ResetForFamily(family_);
  int32_t length = 0;
  platform::SockAddr* record = from.GetSockAddr(&length);
  return ReceiveFrom(data, size, record, &length, flags);
}

int32_t TQCommonSocket::ReceiveFrom(void* data, int32_t size, platform::SockAddr* from, int32_t* fromLength,
                                    int32_t flags) {
  if (IsInvalid()) return 0;
  return ReceivedFromPlatform(platform::recvfrom(GetSocket(), data, size, flags, from, fromLength), flags);
}

int32_t TQCommonSocket::ReceiveFrom(void* data, int32_t size, std::u16string& fromText, int32_t flags) {
  TQSocketAddress from;
  const int32_t result = ReceiveFrom(data, size, from, flags);
  if (result != platform::SOCKET_ERROR) fromText = from.GetAddressText(true);
  return result;
}

int32_t TQCommonSocket::Send(const void* data, int32_t length, int32_t flags) {
  if (IsInvalid()) return 0;
  return platform::send(GetSocket(), data, length, flags);
}

int32_t TQCommonSocket::SendTo(const void* data, int32_t length, TQSocketAddress& to, int32_t flags) {
  // The reset happens before the validity check, so `to` may change even when the call returns 0
  // for a missing socket.
  if (to.GetFamily() == TQSocketAddress::Family::None) to.ResetForFamily(family_);
  if (IsInvalid()) return 0;
  int32_t toLength = 0;
  const platform::SockAddr* record = to.GetSockAddr(&toLength);
  return platform::sendto(GetSocket(), data, length, flags, record, toLength);
}

int32_t TQCommonSocket::SendTo(const void* data, int32_t length, const platform::SockAddr* to, int32_t flags) {
  if (IsInvalid()) return 0;
  return platform::sendto(GetSocket(), data, length, flags, to, RecordLength(to));
}

int32_t TQCommonSocket::SendTo(const void* data, int32_t length, std::u16string_view toText, int32_t flags) {
  TQSocketAddress to;
  to.SetAddressText(toText);
  if (IsInvalid()) return 0;
  int32_t toLength = 0;
  const platform::SockAddr* record = to.GetSockAddr(&toLength);
  return platform::sendto(GetSocket(), data, length, flags, record, toLength);
}

bool TQCommonSocket::IsValid() const { return GetSocket() != platform::INVALID_SOCKET; }

bool TQCommonSocket::IsInvalid() const { return GetSocket() == platform::INVALID_SOCKET; }

int32_t TQCommonSocket::GetAddressLength() const {
  return IsIPv6() ? platform::kSockAddrIn6Length : platform::kSockAddrInLength;
}

bool TQCommonSocket::IsIPv6() const { return family_ == platform::kAfInet6; }

// The thread id is stored before the window with release order, so a thread that sees the window
// through GetWindow's acquire load also sees its thread id.
bool TQCommonSocket::CreateSocketWindow() {
  if (GetWindow()) return false;
  const platform::WindowHandle window = platform::CreateHiddenWindow(&SocketWindowProcedure);
  if (!window) return false;
  windowThread_.store(platform::GetCurrentThreadId(), std::memory_order_release);
  window_.store(window, std::memory_order_release);
  return true;
}

bool TQCommonSocket::DestroySocketWindow() {
  // The exchange lets only one caller obtain and destroy the handle; any concurrent caller sees an
  // empty handle and only clears the thread id.
  const platform::WindowHandle window = window_.exchange(platform::WindowHandle{});
  if (window) platform::DestroyWindow(window);
  windowThread_.store(0, std::memory_order_release);
  return true;
}

platform::LResult TQCommonSocket::SocketWindowProc(platform::WindowHandle window, uint32_t message,
                                                   platform::WParam wParam, platform::LParam lParam) {
  // wParam carries the observer and is passed on; SocketWindowProcedure has already used lParam to
  // find this socket.
  if (message == readMessage_) {
    OnObserverRead(reinterpret_cast<ITQSocketObserver*>(wParam));
    return 0;
  }
  if (message == errorMessage_) {
    OnObserverError(reinterpret_cast<ITQSocketObserver*>(wParam));
    return 0;
  }
  if (message == destroyMessage_) {
    // A destroy request acts only on the socket's current window, so a request naming a window
    // that is no longer current changes nothing.
    if (window == GetWindow()) DestroySocketWindow();
    return 0;
  }
  return platform::DefWindowProc(window, message, wParam, lParam);
}

void TQCommonSocket::OnTargetRead(ITQSocketObserver* observer) {
  ForwardNotice(observer, readMessage_, &TQCommonSocket::OnObserverRead);
}

void TQCommonSocket::OnTargetError(ITQSocketObserver* observer) {
  ForwardNotice(observer, errorMessage_, &TQCommonSocket::OnObserverError);
}

void TQCommonSocket::ForwardNotice(ITQSocketObserver* observer, uint32_t message,
                                   bool (TQCommonSocket::*handle)(ITQSocketObserver*)) {
  bool posted = false;
  const auto wParam = reinterpret_cast<platform::WParam>(observer);
  const auto lParam = reinterpret_cast<platform::LParam>(this);
  if (const platform::WindowHandle window = GetWindow()) {
    posted = platform::PostMessage(window, message, wParam, lParam);
  } else if (const uint32_t thread = GetRunLoopThreadId()) {
    posted = platform::PostThreadMessage(thread, message, wParam, lParam);
  } else {
    (this->*handle)(observer);
    return;
  }
  // A notice that could not be queued (a full queue) is given again once the queue has
  // room; the pause keeps the observer from spinning on it meanwhile.
  if (!posted) {
    Rearm();
    platform::Sleep(1);
  }
}

bool TQCommonSocket::OnHandlerThread() const {
  const uint32_t self = platform::GetCurrentThreadId();
  return !HasHandlerThread() || GetRunLoopThreadId() == self || GetWindowThreadId() == self;
}

bool TQCommonSocket::OnObserverRead(ITQSocketObserver*) {
  NF_CHECK(OnHandlerThread(), "socket callbacks run on the window or run-loop thread");
  // Without a delegate the socket is armed directly, not through Rearm, so it is armed even with
  // no handler thread; the notice itself is dropped.
  if (GetDelegate() == nullptr) {
    if (GetArmed() == nullptr) SetArmed(this);
    return false;
  }
  // No re-arm here: a listening socket is armed again only when Accept takes a connection, so a
  // delegate that does not accept gets no further OnAccept.
  if (GetState() == kStateListening) {
    if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnAccept(this);
    return true;
  }
  if (type_ == platform::kSockDgram) {
    ReadDatagrams();
    return true;
  }
  uint8_t peek = 0;
  // The peek goes straight to the platform, not through Receive, so it neither counts as a take
  // nor re-arms. A 0 result means the peer closed, and the OnClose path leaves the socket unarmed.
  const int32_t peeked = platform::recv(GetSocket(), &peek, 1, platform::kMsgPeek);
  if (peeked == 0) {
    if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnClose(this);
    return true;
  }
  if (peeked == platform::SOCKET_ERROR) {
    // Not reported and not armed again; the code stays readable through GetError.
    SetError(platform::WSAGetLastError());
    return false;
  }
  if (type_ == platform::kSockStream) {
    ReadStream();
  } else if (TQCommonSocketDelegate* delegate = GetDelegate()) {
    delegate->OnReadable(this, GetAvailable());
  }
  return true;
}

bool TQCommonSocket::OnObserverError(ITQSocketObserver*) {
  NF_CHECK(OnHandlerThread(), "socket callbacks run on the window or run-loop thread");
  TQCommonSocketDelegate* delegate = GetDelegate();
  if (delegate == nullptr) return false;
  delegate->OnError(this, GetError());
  return true;
}

// Example: with three datagrams waiting and a delegate reading one per call, OnReadable is called
// three times, each raising takes_. The fourth pass finds nothing waiting and stops, and the
// socket is armed once at the end.
bool TQCommonSocket::ReadDatagrams() {
  readingDatagrams_.store(true, std::memory_order_release);
  for (;;) {
    TQCommonSocketDelegate* delegate = GetDelegate();
    if (delegate == nullptr) break;
    uint32_t available = GetAvailable();
    // FIONREAD is 0 for an empty datagram too; it must still be handed over, or it
    // would block every datagram behind it.
    if (available == 0) {
      if (!platform::DatagramWaiting(GetSocket())) break;
      // A datagram may have arrived after the first count: report its own size, or a
      // delegate that reads what is available would lose it as too long.
      available = GetAvailable();
    }
    const uint32_t before = takes_.load(std::memory_order_relaxed);
    delegate->OnReadable(this, available);
    // A delegate that read nothing is not called again for the same datagram here; the
    // observer reports the socket again, between turns of the handler thread.
    if (takes_.load(std::memory_order_relaxed) == before) break;
  }
  readingDatagrams_.store(false, std::memory_order_release);
  // Always left armed: with data still waiting the observer reports it again at once,
  // and a handle that fails is reported through OnError.
  Rearm();
  return true;
}

// Example: with 100 free bytes and 150 waiting, 100 are read; OnReceived gets size 100 and filled
// 100, and OnBufferFull gets stillWaiting 50. The loop then reads the 50 into any buffer installed
// meanwhile.
bool TQCommonSocket::ReadStream() {
  uint32_t available = GetAvailable();
  while (available > 0) {
    // Without buffer space the rest goes to OnReadable, and this return skips the Rearm below; the
    // delegate's own Receive re-arms once it takes data.
    if (bufferPosition_ == nullptr || bufferFree_ <= 0) {
      if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnReadable(this, available);
      return true;
    }
    const bool fills = static_cast<uint32_t>(bufferFree_) <= available;
    const int32_t want = fills ? bufferFree_ : static_cast<int32_t>(available);
    const int32_t got = platform::recv(GetSocket(), bufferPosition_, want, 0);
    if (got == platform::SOCKET_ERROR) return false;
    if (got == 0) {
      if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnClose(this);
      return true;
    }
    // Whatever was read is kept and reported, even if it is less than was waiting.
    bufferPosition_ += got;
    bufferFree_ -= got;
    available -= static_cast<uint32_t>(got);
    uint8_t* start = bufferStart_;
    const int32_t filled = static_cast<int32_t>(bufferPosition_ - bufferStart_);
    const int32_t size = filled + bufferFree_;
    // Decided before the callback, which may install another buffer.
    const bool full = bufferFree_ == 0;
    if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnReceived(this, start, size, filled);
    // A buffer with space left ends the loop, so OnBufferFull is called only when the buffer was
    // filled completely.
    if (!full) break;
    if (TQCommonSocketDelegate* delegate = GetDelegate()) delegate->OnBufferFull(this, start, size, available);
  }
  // Armed again after the socket's own reads, so further stream data is reported.
  Rearm();
  return true;
}

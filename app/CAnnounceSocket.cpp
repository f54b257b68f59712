/*
 * Sends one family's announcements through TQCommonSocket: Open creates and binds the socket and
 * reads back its port, and Send checks state and size, sets the multicast output interface when it
 * changes and sends one datagram to GroupText's address. Each failure leaves its platform error in
 * error_.
 */
#include "app/CAnnounceSocket.h"

#include <cstring>

#include "app/AnnouncementProtocol.h"
#include "net/TQSocketAddress.h"
#include "platform/NetInterfaces.h"
#include "platform/SockAddr.h"
#include "platform/Utf.h"

bool CAnnounceSocket::Open(uint16_t sourcePort) {
  // Closing first lets Open run again on an open socket; any failure then leaves it closed.
  Close();
  socket_.SetType(platform::kSockDgram);
  socket_.SetFamily(v6_ ? platform::kAfInet6 : platform::kAfInet);
  if (!socket_.CreateSocket()) {
    error_ = platform::WSAGetLastError();
    socket_.CloseSocket();
    return false;
  }
  const int32_t smallest = 1;  // the system raises it to its minimum
  socket_.SetOption(platform::kSoRcvbuf, &smallest, sizeof smallest, platform::kSolSocket);
  if (!socket_.Bind(v6_ ? u"::" : u"0.0.0.0", sourcePort)) {
    error_ = platform::WSAGetLastError();
    socket_.CloseSocket();
    return false;
  }
  TQSocketAddress local;
  // Port 0 lets the system pick, so the bound port is read back; if that read fails, the requested
  // port stands.
  port_ = socket_.GetLocalAddress(local) ? local.GetPort() : sourcePort;
  open_ = true;
  interface_ = -1;
  error_ = 0;
  return true;
}

void CAnnounceSocket::Close() {
  if (!open_) return;
  socket_.CloseSocket();
  open_ = false;
  port_ = 0;
}

std::u16string CAnnounceSocket::GroupText() const {
  std::u16string text = v6_ ? u"[" : u"";
  text += v6_ ? announcement::kGroupV6 : announcement::kGroupV4;
  text += v6_ ? u"]:" : u":";
  platform::AppendDecimal(text, announcement::kPort);
  return text;
}

bool CAnnounceSocket::SelectInterface(uint32_t interfaceIndex) {
  // Skips the option when it already holds; interface_ starts at -1, which no unsigned index
  // equals, so the first send always sets it.
  if (interface_ == static_cast<int64_t>(interfaceIndex)) return true;
  bool ok;
  if (v6_) {
    const int32_t index = static_cast<int32_t>(interfaceIndex);
    ok = socket_.SetOption(platform::kIpv6MulticastIf, &index, sizeof index, platform::kIpprotoIpv6);
  } else {
    platform::IpMreqn request{};
    request.interfaceIndex = static_cast<int32_t>(interfaceIndex);
    ok = socket_.SetOption(platform::kIpMulticastIf, &request, sizeof request, platform::kIpprotoIp);
  }
  if (!ok) {
    error_ = platform::WSAGetLastError();
    interface_ = -1;
    return false;
  }
  interface_ = interfaceIndex;
  return true;
}

bool CAnnounceSocket::Send(const void* data, size_t size, uint32_t interfaceIndex) {
  if (!open_) {
    error_ = platform::kErrBadHandle;
    return false;
  }
  if (size > announcement::kMaxDatagram) {
    error_ = platform::kErrMessageSize;
    return false;
  }
  if (!SelectInterface(interfaceIndex)) return false;
  const int32_t sent = socket_.SendTo(data, static_cast<int32_t>(size), GroupText(), 0);
  if (sent != static_cast<int32_t>(size)) {
    // A negative count carries the platform error; a short send counts as a size error.
    error_ = sent < 0 ? platform::WSAGetLastError() : platform::kErrMessageSize;
    return false;
  }
  return true;
}

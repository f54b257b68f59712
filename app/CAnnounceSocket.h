#pragma once
// CAnnounceSocket: the sending side of announcements for one family. A UDP socket bound
// to a fixed source port (finders key a device by its sender's address and port, so a
// device that keeps its port stays one device) that sends to the family's announcement
// group, 239.255.0.1 or ff12::2115, port 30001, and nowhere else, out of an interface
// chosen per datagram or the one the system chooses.
//
// One owner thread. The socket never joins a group and takes in next to nothing: its
// receive buffer is the smallest the system allows, and what arrives is dropped there.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/TQCommonSocket.h"

class CAnnounceSocket {
 public:
  explicit CAnnounceSocket(bool v6) : v6_(v6) {}
  ~CAnnounceSocket() { Close(); }
  CAnnounceSocket(const CAnnounceSocket&) = delete;
  CAnnounceSocket& operator=(const CAnnounceSocket&) = delete;

  bool IsV6() const { return v6_; }
  // Creates the socket and binds it to `sourcePort` on the wildcard address (0: a port
  // the system picks). False with the reason in LastError() (kErrAddressInUse: another
  // socket holds the port); nothing stays open then.
  bool Open(uint16_t sourcePort);
  void Close();
  bool IsOpen() const { return open_; }
  // The bound source port; 0 while closed.
  uint16_t Port() const { return port_; }

  // Sends one datagram to the group out of interface `interfaceIndex` (0: the system's
  // choice). True when the whole datagram went; false with LastError() otherwise.
  bool Send(const void* data, size_t size, uint32_t interfaceIndex);
  int LastError() const { return error_; }

  // "239.255.0.1:30001" or "[ff12::2115]:30001".
  std::u16string GroupText() const;

 private:
  bool SelectInterface(uint32_t interfaceIndex);

  bool v6_;
  bool open_ = false;
  uint16_t port_ = 0;
  int error_ = 0;
  // The interface the socket sends out of now; -1 before the first send.
  int64_t interface_ = -1;
  TQCommonSocket socket_;
};

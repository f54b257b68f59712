#pragma once
// The machine's network interfaces and their addresses (getifaddrs), and a descriptor
// that becomes readable when either changes (an rtnetlink socket joined to the link and
// address groups), so that a program can follow them without polling.
//
// Every function may be called from any thread; a RouteMonitor belongs to its owner.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

struct NetInterface {
  uint32_t index = 0;
  std::string name;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
};

// One address of an interface. IPv4: bytes[0..3]; IPv6: all 16 bytes and the scope id
// the system gives a link-local address.
struct NetInterfaceAddress {
  uint32_t index = 0;
  int32_t family = 0;  // kAfInet or kAfInet6
  uint8_t bytes[16] = {};
  uint32_t scope = 0;
};

struct NetInterfaceList {
  std::vector<NetInterface> interfaces;  // in the system's order
  std::vector<NetInterfaceAddress> addresses;
};

// The interfaces and their IPv4 and IPv6 addresses now; false (and `out` empty) when
// the system cannot tell.
bool ListNetInterfaces(NetInterfaceList& out);

// The machine's host name; empty when there is none.
std::string HostName();

// The name of the interface with that index ("eth0"); empty when there is none.
std::string InterfaceName(uint32_t index);

// The choice of an IPv4 multicast interface by index (kIpMulticastIf), laid out as the
// system's ip_mreqn (12 bytes); an IPv6 socket takes the index alone.
struct IpMreqn {
  uint8_t group[4];
  uint8_t address[4];
  int32_t interfaceIndex;
};

class RouteMonitor {
 public:
  RouteMonitor() = default;
  RouteMonitor(const RouteMonitor&) = delete;
  RouteMonitor& operator=(const RouteMonitor&) = delete;

  // Opens the notification socket; false (error in errno) when it cannot be made.
  bool Open();
  // -1 while not open.
  int Fd() const { return fd_.Get(); }
  // Reads every waiting notification without blocking; true when there was one (or
  // the kernel dropped some because the socket overflowed: then something changed too).
  bool Drain();

 private:
  UniqueFd fd_;
};

}  // namespace platform

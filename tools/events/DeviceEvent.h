#pragma once
// DeviceEvent: one change of a device list as a user of the window would see it, and
// DeviceState, what is known of a device at that moment. Plain values, copied freely.

#include <cstdint>
#include <string>
#include <vector>

// A service a discovery source found on the device's host: "_smb._tcp" and its port.
struct DeviceService {
  std::string type;
  uint16_t port = 0;
  friend bool operator==(const DeviceService&, const DeviceService&) = default;
};

struct DeviceState {
  std::string family;  // "ipv4" or "ipv6": the list that holds the device
  // The sender's address text with port, or for a source's own row the key of the host
  // it appeared with ("dns-sd:<host>", "ws-discovery:<endpoint>"), kept while it is listed.
  std::u16string key;
  std::u16string id;                      // the identifier as the list shows it (without the marker)
  std::vector<std::u16string> addresses;  // announced address values in key order; a source row's hosts' addresses
  int64_t recvTimeMs = 0;                 // "RecvTime": ms since 1970 UTC, as the model reads it
  bool offline = false;                   // the list shows the offline marker
  // What found it: "announce", "dns-sd", "ws-discovery", each that did, in that order.
  std::vector<std::string> sources{"announce"};
  std::vector<DeviceService> services;  // the sources' services, each once, the DNS-SD host's first
  std::u16string model;                 // the first model a source knows, empty when none does
  // What WS-Discovery found: the computer name, and its workgroup or its domain (one of
  // them); empty when unknown.
  std::u16string computer, workgroup, domain;
  std::u16string open;  // the URL the window opens for it, empty for none
};

struct DeviceEvent {
  enum class Kind {
    Appeared,  // a new item
    Changed,   // the label changed, other than gaining the offline marker; or what a source found of it
    Offline,   // the label gained the offline marker
    Left,      // the item was removed
  };
  Kind kind = Kind::Appeared;
  DeviceState device;
};

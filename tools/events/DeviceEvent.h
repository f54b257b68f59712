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
  std::string family;                     // "ipv4" or "ipv6": the list that holds the device
  std::u16string key;                     // the sender's address text with port, or a host's "dns-sd:<host>"
  std::u16string id;                      // the identifier as the list shows it (without the marker)
  std::vector<std::u16string> addresses;  // announced address values in key order; a DNS-SD row's addresses
  int64_t recvTimeMs = 0;                 // "RecvTime": ms since 1970 UTC, as the model reads it
  bool offline = false;                   // the list shows the offline marker
  // What found it: "announce", "dns-sd" or both (a host joined to an announcing device).
  std::vector<std::string> sources{"announce"};
  std::vector<DeviceService> services;  // the DNS-SD host's services, in the order it prefers them
  std::u16string model;                 // the DNS-SD host's model, empty when unknown
  std::u16string open;                  // the URL the window opens for it, empty for none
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

#pragma once
// DeviceEvent: one change of a device list as a user of the window would see it, and
// DeviceState, what is known of a device at that moment. Plain values, copied freely.

#include <cstdint>
#include <string>
#include <vector>

struct DeviceState {
  std::string family;                     // "ipv4" or "ipv6": the list that holds the device
  std::u16string key;                     // the sender's address text with port
  std::u16string id;                      // the identifier as the list shows it (without the marker)
  std::vector<std::u16string> addresses;  // the announced address values, in key order
  int64_t recvTimeMs = 0;                 // "RecvTime": ms since 1970 UTC, as the model reads it
  bool offline = false;                   // the list shows the offline marker
};

struct DeviceEvent {
  enum class Kind {
    Appeared,  // a new item
    Changed,   // the label changed, other than gaining the offline marker
    Offline,   // the label gained the offline marker
    Left,      // the item was removed
  };
  Kind kind = Kind::Appeared;
  DeviceState device;
};

#pragma once
// WS-Discovery messages (SOAP over UDP, port 3702) as the WS-Discovery source reads and
// writes them, and the metadata reply (a WS-Transfer GetResponse) that names a computer.
//
// The reader is expat, streaming and namespace-aware: elements and the QNames in
// <Types> are matched by namespace URI, never by prefix, since senders choose their own.
// Whatever the LAN sends is untrusted, so a message is refused whole when it has a
// DOCTYPE (no entities of any kind are expanded), nests deeper than kMaxDepth, is longer
// than its limit (kMaxDatagramBytes, kMaxMetadataBytes), holds a field longer than
// kMaxFieldBytes or more than kMaxEndpoints endpoints, or is not well-formed.
//
// Threads: plain functions, callable from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/sources/HostAddress.h"

namespace sources {

enum class WsdAction { kOther, kHello, kBye, kProbe, kProbeMatches, kResolve, kResolveMatches };

// One endpoint a message speaks of (a Hello, a Bye, a ProbeMatch, a ResolveMatch).
struct WsdEndpoint {
  std::string address;              // wsa:EndpointReference/wsa:Address ("urn:uuid:…")
  bool hasTypes = false;            // the message carried <Types>
  bool computer = false;            // <Types> names pub:Computer
  std::vector<std::string> xaddrs;  // the transport addresses (URLs), as sent
  uint32_t metadataVersion = 0;
};

struct WsdMessage {
  WsdAction action = WsdAction::kOther;
  std::string messageId;
  std::string relatesTo;
  std::vector<WsdEndpoint> endpoints;
};

inline constexpr std::size_t kWsdMaxDatagramBytes = std::size_t{32} * 1024;
inline constexpr std::size_t kWsdMaxMetadataBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kWsdMaxDepth = 24;
inline constexpr std::size_t kWsdMaxFieldBytes = 2048;
inline constexpr std::size_t kWsdMaxEndpoints = 16;
inline constexpr std::size_t kWsdMaxXAddrs = 8;

// A datagram's message; false when it is refused (see above).
bool ParseWsdMessage(std::string_view data, WsdMessage& out);

// What a GetResponse says of the computer: <pub:Computer>NAME/Workgroup:GROUP</…> (or
// "NAME/Domain:X", or NAME alone).
struct WsdComputer {
  std::string name;       // at most kWsdMaxNameBytes
  std::string workgroup;  // "Workgroup:GROUP", "Domain:X", or empty
};
inline constexpr std::size_t kWsdMaxNameBytes = 255;
// False when the reply is refused or names no computer.
bool ParseWsdComputer(std::string_view data, WsdComputer& out);

// The URL to fetch a computer's metadata from, out of one of its XAddrs: only an http URL
// whose host is an IP literal equal to the address the datagram came from (`source`, in
// `family`), or any peer could aim the tool's requests anywhere. The URL is rebuilt from
// the checked parts ("http://192.0.2.7:5357/path", "http://[fe80::1]:5357/path": a
// link-local address's zone is the datagram's interface, given to the request apart).
// False when the XAddr does not qualify.
bool WsdMetadataUrl(std::string_view xaddr, HostFamily family, const ResolvedAddress& source, std::string& url);

// The messages the source sends. Text from the LAN (an endpoint address) is escaped.
std::string WsdProbeMessage(std::string_view messageId);
std::string WsdResolveMessage(std::string_view messageId, std::string_view endpoint);
std::string WsdGetMessage(std::string_view messageId, std::string_view endpoint);
// "urn:uuid:…", random (version 4).
std::string WsdNewMessageId();

}  // namespace sources

#pragma once
// TQSocketAddress: one IPv4 or IPv6 endpoint (address, port, IPv6 scope id) or no
// endpoint at all, with its strict text forms.
//
// Accepted text: a dotted quad with an optional ":port"; IPv6 groups (with "::" and an
// optional trailing dotted quad) with an optional "%scope"; or bracketed IPv6 text
// followed by ":port". No name resolution and no platform conversion take part.
// Numbers are decimal without leading zeros (except IPv6 groups, which are hex).
//
// A plain value: no heap storage, no virtual operations, not thread-safe (the owner
// locks). Both platform records are kept side by side; only the active one has meaning.
// Parsing writes only the record that becomes active, and never the IPv6 flow
// information. A copy refers to its own record, never to the source's.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SockAddr.h"

class TQSocketAddress {
 public:
  enum class Family : uint8_t { None, IPv4, IPv6 };

  // All zero, none family.
  TQSocketAddress();
  TQSocketAddress(const TQSocketAddress& other);
  TQSocketAddress& operator=(const TQSocketAddress& other);
  ~TQSocketAddress() = default;

  // Parses `text` into this value, then checks that the address survives formatting
  // and parsing again. A null text makes this a fresh value and returns false (a fresh
  // value formats as "0.0.0.0", which reads back as IPv4). On a parse failure the value
  // is left exactly as it was; on a failed check it keeps what the parse stored.
  bool SetAddressText(std::u16string_view text);
  bool SetAddressText(const char16_t* text);

  // The parse alone. A null text makes this a fresh value and succeeds; an empty or
  // malformed text fails and leaves the value unchanged.
  bool ParseAddressText(std::u16string_view text);
  bool ParseAddressText(const char16_t* text);

  // "0.0.0.0" / "0.0.0.0:0" for the none family; "a.b.c.d" / "a.b.c.d:port";
  // IPv6 in upper-case hex with the longest (first on a tie) run of zero groups written
  // as "::", "%scope" when the scope id is not 0, and "[...]:port" with the port.
  std::u16string GetAddressText(bool withPort) const;

  Family GetFamily() const;

  // Port of the active record in host order; 0 for the none family.
  uint16_t GetPort() const;
  // Stores `port` into the active record; does nothing for the none family.
  void SetPort(uint16_t port);

  // The active record for socket calls (which may also write into it) and its length:
  // 16 for IPv4, 28 for IPv6; null and 0 for the none family.
  platform::SockAddr* GetSockAddr(int32_t* length = nullptr);
  const platform::SockAddr* GetSockAddr(int32_t* length = nullptr) const;
  int32_t GetSockAddrLength() const;

  // Zeroes the whole value and makes the record of `family` (kAfInet or kAfInet6) active
  // with only its family field set; any other family leaves a zeroed none value.
  void ResetForFamily(int family);

  // The stored records, meaningful only while active (GetFamily).
  const platform::SockAddrIn& GetIPv4Record() const { return v4_; }
  const platform::SockAddrIn6& GetIPv6Record() const { return v6_; }

 private:
  platform::SockAddr* V4Ptr() { return reinterpret_cast<platform::SockAddr*>(&v4_); }
  platform::SockAddr* V6Ptr() { return reinterpret_cast<platform::SockAddr*>(&v6_); }
  bool AddressSurvivesRoundTrip() const;

  // Points at v4_, at v6_, or is null for the none family.
  platform::SockAddr* active_ = nullptr;
  platform::SockAddrIn v4_{};
  platform::SockAddrIn6 v6_{};
};

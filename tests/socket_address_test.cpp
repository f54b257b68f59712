/*
 * Checks that TQSocketAddress parses and formats address text, and checks the socket records it
 * keeps behind that text. The table tests make one address per row and name the input with
 * SCOPED_TRACE. They go through SetExact, so a parser that reads past the end of its text trips
 * AddressSanitizer. The record tests read GetSockAddr, GetIPv4Record and GetIPv6Record directly.
 * They show that the IPv4 and IPv6 records are separate: a parse or a reset selects one record,
 * and the other can keep what it held before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/TQSocketAddress.h"
#include "platform/Utf.h"

namespace {

using Family = TQSocketAddress::Family;

// Converts to UTF-8 so that gtest messages and SCOPED_TRACE print the text readably.
std::string Narrow(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// Hands the parser a heap copy with no terminator, so a read past the text's end is an
// AddressSanitizer error instead of a silent read of the zero after it.
bool SetExact(TQSocketAddress& a, const std::u16string& text) {
  // Allocates at least one element, so an empty text still has a real buffer. The view below uses
  // the true size, so the extra element is never part of the text.
  auto copy = std::make_unique<char16_t[]>(text.size() ? text.size() : 1);
  std::memcpy(copy.get(), text.data(), text.size() * sizeof(char16_t));
  // The length is passed explicitly and nothing follows the copied characters, so the parser must
  // stop at text.size().
  return a.SetAddressText(std::u16string_view(copy.get(), text.size()));
}

// One accepted spelling: the input, the expected family and port, and the expected GetAddressText
// output without and with the port.
struct WorkedExample {
  const char16_t* text;
  Family family;
  uint16_t port;
  const char16_t* without;
  const char16_t* with;
};

// The rows show the formatting rules. Hex is upper case and the longest run of zero groups becomes
// "::"; a single zero group is compressed as well. For "2001:0:0:1:0:0:0:1" the run of three wins,
// giving "2001:0:0:1::1". For "1:0:0:2:0:0:3:4" there are two runs of two, and the first is
// compressed. Scope %0 is dropped, and a port of 0 is still printed with the port.
TEST(TQSocketAddress, WorkedExamplesParseAndFormat) {
  const WorkedExample cases[] = {
      {u"192.168.1.20", Family::IPv4, 0, u"192.168.1.20", u"192.168.1.20:0"},
      {u"192.168.1.20:8080", Family::IPv4, 8080, u"192.168.1.20", u"192.168.1.20:8080"},
      {u"0.0.0.0:30001", Family::IPv4, 30001, u"0.0.0.0", u"0.0.0.0:30001"},
      {u"[::]:30001", Family::IPv6, 30001, u"::", u"[::]:30001"},
      {u"ff12::2115", Family::IPv6, 0, u"FF12::2115", u"[FF12::2115]:0"},
      {u"fe80::1%12", Family::IPv6, 0, u"FE80::1%12", u"[FE80::1%12]:0"},
      {u"[2001:db8::8:800:200c:417a]:445", Family::IPv6, 445, u"2001:DB8::8:800:200C:417A",
       u"[2001:DB8::8:800:200C:417A]:445"},
      {u"2001:db8:0:1:1:1:1:1", Family::IPv6, 0, u"2001:DB8::1:1:1:1:1", u"[2001:DB8::1:1:1:1:1]:0"},
      {u"2001:0:0:1:0:0:0:1", Family::IPv6, 0, u"2001:0:0:1::1", u"[2001:0:0:1::1]:0"},
      {u"1:0:0:2:0:0:3:4", Family::IPv6, 0, u"1::2:0:0:3:4", u"[1::2:0:0:3:4]:0"},
      {u"::ffff:192.168.1.20", Family::IPv6, 0, u"::FFFF:C0A8:114", u"[::FFFF:C0A8:114]:0"},
      {u"1::", Family::IPv6, 0, u"1::", u"[1::]:0"},
      // Edge cases that are accepted.
      {u"1.2.3.4:0", Family::IPv4, 0, u"1.2.3.4", u"1.2.3.4:0"},
      {u"255.255.255.255:65535", Family::IPv4, 65535, u"255.255.255.255", u"255.255.255.255:65535"},
      {u"1:2:3:4:5:6:7::", Family::IPv6, 0, u"1:2:3:4:5:6:7::", u"[1:2:3:4:5:6:7::]:0"},
      {u"::1.2.3.4", Family::IPv6, 0, u"::102:304", u"[::102:304]:0"},
      {u"fe80::1%0", Family::IPv6, 0, u"FE80::1", u"[FE80::1]:0"},
      {u"fe80::1%4294967294", Family::IPv6, 0, u"FE80::1%4294967294", u"[FE80::1%4294967294]:0"},
      {u"0:0:0:0:0:0:0:0", Family::IPv6, 0, u"::", u"[::]:0"},
      {u"0000:00:0::0ABC", Family::IPv6, 0, u"::ABC", u"[::ABC]:0"},
      {u"1:0:2:3:4:5:6:7", Family::IPv6, 0, u"1::2:3:4:5:6:7", u"[1::2:3:4:5:6:7]:0"},
      {u"1:2:3:4:5:6:7:0", Family::IPv6, 0, u"1:2:3:4:5:6:7::", u"[1:2:3:4:5:6:7::]:0"},
      {u"1:2:3:4:5:6:7:8", Family::IPv6, 0, u"1:2:3:4:5:6:7:8", u"[1:2:3:4:5:6:7:8]:0"},
      // Exactly 47 characters: still split into host and port.
      {u"[1111:2222:3333:4444:5555:6666:7777:8888]:65535", Family::IPv6, 65535,
       u"1111:2222:3333:4444:5555:6666:7777:8888", u"[1111:2222:3333:4444:5555:6666:7777:8888]:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    TQSocketAddress a;
    EXPECT_TRUE(SetExact(a, c.text));
    EXPECT_EQ(a.GetFamily(), c.family);
    EXPECT_EQ(a.GetPort(), c.port);
    // False gives the host alone; IPv6 gets brackets only in the form with the port.
    EXPECT_EQ(Narrow(a.GetAddressText(false)), Narrow(c.without));
    EXPECT_EQ(Narrow(a.GetAddressText(true)), Narrow(c.with));
  }
}

// The table rejects leading zeros in octets, ports and scopes. It rejects ports above 65535 and
// scope 4294967295, while 4294967294 is accepted above. It also rejects host names, prefixes,
// padding spaces, misplaced "::" and bracketed texts over 47 characters.
TEST(TQSocketAddress, MalformedTextsAreRejectedAndLeaveTheValueUnchanged) {
  const char16_t* cases[] = {
      // clang-format off
      u"01.2.3.4", u"256.1.1.1", u"1.2.3", u"1.2.3.4.5", u"1..2.3", u" 1.2.3.4", u"1.2.3.4 ",
      u"1.2.3.4:080", u"1.2.3.4:65536", u"1.2.3.4:", u":80", u"1.2.3.4:-1", u"1.2.3.4:+80",
      u"1.2.3.0x4", u"1.2.3.4/24", u"localhost", u"1", u".", u"...", u":", u"::::",
      u"1:2:3:4:5:6:7", u"1:2:3:4:5:6:7:8:9", u"1:::2", u"1::2::3", u"12345::1", u"g::1",
      u"1.2.3.4%5", u"fe80::1%", u"fe80::1%01", u"fe80::1%9999999999", u"fe80::1%4294967295",
      u"fe80::1%-1", u"fe80::1%1%2", u"[::1]", u"x::1]:80", u"[::1]:", u"[::1]:08", u"[::1]:65536",
      u"[1.2.3.4]:80", u"[]:80", u"[::1", u"::1]", u":1::2", u"1::2:", u"1:2:3:4:5:6:7:",
      u":1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8::", u"::1:2:3:4:5:6:7:8", u"1:2::3:4:5:6:7:8:9",
      u"1:2:3:4:5:6:7:1.2.3.4", u"1.2.3.4::", u"::1.2.3.4:5", u"::1.2.3", u"::256.1.1.1",
      u"1:2:3:4:5:1.2.3.4", u"fe80::1 %1",
      // Characters beyond 8 bits whose low byte is a digit must not pass as digits.
      u"1.2.3.\u0134", u"\uFF11.2.3.4", u"fe80::\u0131", u"1.2.3.4:8\u0130",
      // Longer than 47 characters: never split, even though each part is valid.
      u"[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967294]:65535",
      u"[1111:2222:3333:4444:5555:6666:7777:8888%1]:65535",
      // clang-format on
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(Narrow(text));
    TQSocketAddress a;
    // A known earlier value, so a rejected parse that wrote part of the record would show in the
    // formatted text below.
    ASSERT_TRUE(a.SetAddressText(u"[fe80::7%3]:99"));
    EXPECT_FALSE(SetExact(a, text));
    EXPECT_EQ(a.GetFamily(), Family::IPv6);
    EXPECT_EQ(Narrow(a.GetAddressText(true)), "[FE80::7%3]:99");

    // A default address starts as Family::None, and a rejected text must leave it there.
    TQSocketAddress fresh;
    EXPECT_FALSE(SetExact(fresh, text));
    EXPECT_EQ(fresh.GetFamily(), Family::None);
  }
}

// The view overload and the pointer overload differ. An empty view fails and keeps the value. A
// null pointer fails too, but resets the value to None with port 0.
TEST(TQSocketAddress, AbsentTextGivesNoneAndFalseEmptyTextKeepsTheValue) {
  TQSocketAddress a;
  ASSERT_TRUE(a.SetAddressText(u"10.0.0.5:445"));
  EXPECT_FALSE(a.SetAddressText(std::u16string_view()));
  EXPECT_EQ(Narrow(a.GetAddressText(true)), "10.0.0.5:445");

  EXPECT_FALSE(a.SetAddressText(static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(a.GetFamily(), Family::None);
  EXPECT_EQ(a.GetPort(), 0);
  // The parse alone of an absent text succeeds: it is a request for a fresh value.
  ASSERT_TRUE(a.SetAddressText(u"10.0.0.5:445"));
  EXPECT_TRUE(a.ParseAddressText(static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(a.GetFamily(), Family::None);
}

// Compares only the 16 address bytes of the IPv6 record, so the port in "[::1]:5" does not count.
TEST(TQSocketAddress, EquivalentSpellingsParseToTheSameAddress) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"1:2:3:4::5:6:7:8", u"1:2:3:4:5:6:7:8"},
      // Eight groups around "::": it stands for no group at all.
      {u"1:2:3:4:5:6:7::8", u"1:2:3:4:5:6:7:8"},
      {u"2001:DB8::1", u"2001:db8::1"},
      {u"::ffff:1.2.3.4", u"0:0:0:0:0:FFFF:0102:0304"},
      {u"[::1]:5", u"::1"},
  };
  for (const auto& [a_text, b_text] : cases) {
    SCOPED_TRACE(Narrow(a_text));
    TQSocketAddress a, b;
    ASSERT_TRUE(a.SetAddressText(a_text));
    ASSERT_TRUE(b.SetAddressText(b_text));
    EXPECT_EQ(std::memcmp(&a.GetIPv6Record().sin6_addr, &b.GetIPv6Record().sin6_addr, 16), 0);
  }
  // A dotted quad after "::" fills the last four bytes and leaves the first twelve zero; no FFFF
  // marker is added, unlike "::ffff:".
  TQSocketAddress q;
  ASSERT_TRUE(q.SetAddressText(u"::1.2.3.4"));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&q.GetIPv6Record().sin6_addr);
  const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

TEST(TQSocketAddress, RecordsHoldNetworkOrderAndScope) {
  TQSocketAddress a;
  ASSERT_TRUE(a.SetAddressText(u"192.168.1.20:8080"));
  // Seeded with -1, so the checks below show that GetSockAddr writes the length.
  int32_t length = -1;
  const platform::SockAddr* rec = a.GetSockAddr(&length);
  ASSERT_NE(rec, nullptr);
  // 16 bytes for the IPv4 record and 28 for the IPv6 one, the sizes checked after the IPv6 parse
  // below.
  EXPECT_EQ(length, 16);
  EXPECT_EQ(rec->sa_family, platform::kAfInet);
  const auto& v4 = a.GetIPv4Record();
  // The port is stored in network byte order, as HostToNet16 of 8080.
  EXPECT_EQ(v4.sin_port, platform::HostToNet16(8080));
  const uint8_t quad[4] = {192, 168, 1, 20};
  EXPECT_EQ(std::memcmp(&v4.sin_addr, quad, 4), 0);
  const uint8_t zero[8] = {};
  // The padding after the address must be zero.
  EXPECT_EQ(std::memcmp(v4.sin_zero, zero, 8), 0);

  ASSERT_TRUE(a.SetAddressText(u"[fe80::1%7]:30001"));
  rec = a.GetSockAddr(&length);
  EXPECT_EQ(length, 28);
  EXPECT_EQ(rec->sa_family, platform::kAfInet6);
  EXPECT_EQ(a.GetIPv6Record().sin6_scope_id, 7u);
  EXPECT_EQ(a.GetIPv6Record().sin6_port, platform::HostToNet16(30001));
  // The IPv4 record is left as the earlier parse stored it.
  EXPECT_EQ(a.GetIPv4Record().sin_port, platform::HostToNet16(8080));
}

TEST(TQSocketAddress, Ipv6ParseKeepsTheFlowInformation) {
  TQSocketAddress a;
  // Selects the IPv6 record, so the pointer GetSockAddr returns refers to a SockAddrIn6 and the
  // cast is valid.
  a.ResetForFamily(platform::kAfInet6);
  // A socket call may have written the flow information into the record.
  reinterpret_cast<platform::SockAddrIn6*>(a.GetSockAddr())->sin6_flowinfo = 0x12345;
  ASSERT_TRUE(a.SetAddressText(u"::1"));
  EXPECT_EQ(a.GetIPv6Record().sin6_flowinfo, 0x12345u);
}

// After copying, the test changes the original's port and frees it. Each copy must still report
// port 30001, and its GetSockAddr must point at its own IPv6 record.
TEST(TQSocketAddress, CopyRefersToItsOwnRecord) {
  auto original = std::make_unique<TQSocketAddress>();
  ASSERT_TRUE(original->SetAddressText(u"[ff12::2115]:30001"));
  TQSocketAddress copy(*original);
  TQSocketAddress assigned;
  assigned = *original;
  original->SetPort(1);
  original.reset();  // a copy that still pointed into the original would now read freed memory

  for (TQSocketAddress* a : {&copy, &assigned}) {
    EXPECT_EQ(a->GetFamily(), Family::IPv6);
    EXPECT_EQ(a->GetPort(), 30001);
    EXPECT_EQ(reinterpret_cast<const void*>(a->GetSockAddr()), reinterpret_cast<const void*>(&a->GetIPv6Record()));
    EXPECT_EQ(Narrow(a->GetAddressText(true)), "[FF12::2115]:30001");
  }
  // Copying an address that holds no family keeps Family::None.
  TQSocketAddress none;
  TQSocketAddress noneCopy(none);
  EXPECT_EQ(noneCopy.GetFamily(), Family::None);
}

// kAfInet selects a 16-byte record and kAfInet6 a 28-byte one. kAfUnspec and an unknown family
// such as 12345 give None, with a null record of length 0.
TEST(TQSocketAddress, ResetForFamilySelectsAZeroedRecord) {
  struct Case {
    int family;
    Family expected;
    int32_t length;
    const char* withPort;
  };
  const Case cases[] = {
      {platform::kAfInet, Family::IPv4, 16, "0.0.0.0:0"},
      {platform::kAfInet6, Family::IPv6, 28, "[::]:0"},
      {platform::kAfUnspec, Family::None, 0, "0.0.0.0:0"},
      {12345, Family::None, 0, "0.0.0.0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    TQSocketAddress a;
    // The earlier value has scope 9 and port 80, so the checks show that a reset clears them
    // whichever family it selects.
    ASSERT_TRUE(a.SetAddressText(u"[fe80::1%9]:80"));
    a.ResetForFamily(c.family);
    EXPECT_EQ(a.GetFamily(), c.expected);
    int32_t length = -1;
    const platform::SockAddr* rec = a.GetSockAddr(&length);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(rec == nullptr, c.length == 0);
    if (rec != nullptr) {
      EXPECT_EQ(rec->sa_family, c.family);
    }
    // The scope is read from the IPv6 record even when the reset selected IPv4 or None: every
    // reset zeroes it.
    EXPECT_EQ(a.GetIPv6Record().sin6_scope_id, 0u);
    EXPECT_EQ(a.GetPort(), 0);
    // With no family the text matches a zeroed IPv4 address.
    EXPECT_EQ(a.GetAddressText(true), platform::Utf8ToUtf16(c.withPort));
  }
}

// With no active record, SetPort has no effect, GetPort gives 0 and GetSockAddr gives null.
TEST(TQSocketAddress, PortFollowsTheActiveRecordAndIsIgnoredWithoutOne) {
  TQSocketAddress none;
  none.SetPort(80);
  EXPECT_EQ(none.GetPort(), 0);
  EXPECT_EQ(Narrow(none.GetAddressText(false)), "0.0.0.0");
  EXPECT_EQ(Narrow(none.GetAddressText(true)), "0.0.0.0:0");
  EXPECT_EQ(none.GetSockAddr(), nullptr);

  TQSocketAddress a;
  ASSERT_TRUE(a.SetAddressText(u"10.0.0.1"));
  a.SetPort(65535);
  EXPECT_EQ(a.GetPort(), 65535);
  EXPECT_EQ(a.GetIPv4Record().sin_port, platform::HostToNet16(65535));
  // After the IPv6 parse, SetPort writes the IPv6 record, and the bracketed form shows the new
  // port.
  ASSERT_TRUE(a.SetAddressText(u"::"));
  a.SetPort(445);
  EXPECT_EQ(Narrow(a.GetAddressText(true)), "[::]:445");
}

}  // namespace

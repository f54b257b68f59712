#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceRecord.h"
#include "platform/Utf.h"

namespace {

constexpr int64_t kTime = 1700000000123;

// Decodes from a heap block of exactly the datagram's size, so that a read past the
// end is an AddressSanitizer error.
std::u16string Decode(const std::vector<uint8_t>& bytes) {
  auto block = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return Utf8ToWide(block.get(), bytes.size());
}

std::u16string DecodeText(const std::string& utf8) { return Decode(std::vector<uint8_t>(utf8.begin(), utf8.end())); }

// The record text by both roads: the record's compact form and the receive path's
// direct rendering, which must be the same text.
std::string RecordText(const std::string& datagram, bool ipv4, const char16_t* sender, int64_t time = kTime) {
  const std::u16string text = DecodeText(datagram);
  const std::u16string compact = BuildDeviceRecord(text, ipv4, sender, time)->GetCompactText();
  EXPECT_EQ(platform::Utf16ToUtf8(BuildDeviceRecordText(text, ipv4, sender, time)), platform::Utf16ToUtf8(compact));
  return platform::Utf16ToUtf8(compact);
}

TEST(DeviceRecord, AnnouncementBecomesTheExactRecordText) {
  EXPECT_EQ(RecordText("NAS-01\nfe80::211:32ff:fe01:203\n192.168.1.20\nprinter\n", true, u"192.168.1.20:50000"),
            "[192.168.1.20:50000]\r\n"
            "RecvSockType=Ipv4\r\n"
            "RecvTime=1700000000123\r\n"
            "id=NAS-01\r\n"
            "ipv6[0]=fe80::211:32ff:fe01:203\r\n"
            "ipv4[0]=192.168.1.20\r\n"
            "printer");
}

TEST(DeviceRecord, LinesBecomeIdentifierAddressesAndFreeLines) {
  const std::string head = "[192.168.1.20:50000]\r\nRecvSockType=Ipv4\r\nRecvTime=1700000000123";
  struct Case {
    const char* datagram;
    std::string keys;  // what follows the three fixed lines
  };
  const Case cases[] = {
      {"", ""},
      {"\n\n", ""},
      {"NAS-01", "\r\nid=NAS-01"},
      // The first piece is empty: no identifier, the next line is read as an address.
      {"\nNAS-01\n192.168.1.20", "\r\nNAS-01\r\nipv4[0]=192.168.1.20"},
      // The first line is the identifier whatever it looks like.
      {"192.168.1.20\n10.0.0.5", "\r\nid=192.168.1.20\r\nipv4[0]=10.0.0.5"},
      // A carriage return is an ordinary character and spoils the address.
      {"A\r\n10.0.0.5\r\n", "\r\nid=A\r\r\n10.0.0.5\r"},
      // Counters are independent; an empty line neither makes a key nor counts.
      {"A\n1.2.3.4\n\n::1\n5.6.7.8", "\r\nid=A\r\nipv4[0]=1.2.3.4\r\nipv6[0]=::1\r\nipv4[1]=5.6.7.8"},
      // Values are the lines as received, not normalised addresses.
      {"A\n192.168.001.020\n192.168.1.20:445\n[FE80::1%2]:80",
       "\r\nid=A\r\n192.168.001.020\r\nipv4[0]=192.168.1.20:445\r\nipv6[0]=[FE80::1%2]:80"},
      // Blanks are kept as they are, in the identifier and in free lines.
      {"  NAS-01  \n fe80::1\nmodel=DS-1", "\r\nid=  NAS-01  \r\n fe80::1\r\nmodel=DS-1"},
      // A line that reads as a section header is carried like any free line.
      {"A\n[fe80::1]", "\r\nid=A\r\n[fe80::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datagram);
    EXPECT_EQ(RecordText(c.datagram, true, u"192.168.1.20:50000"), head + c.keys);
  }
}

TEST(DeviceRecord, DirectTextMatchesTheRecordAtTheEdges) {
  EXPECT_EQ(RecordText("A", true, u"", kTime), "");  // a section without a name writes nothing
  EXPECT_EQ(RecordText("A", true, u"s", -9223372036854775807 - 1),
            "[s]\r\nRecvSockType=Ipv4\r\nRecvTime=-9223372036854775808\r\nid=A");
  EXPECT_EQ(RecordText("A", false, u"s", 0), "[s]\r\nRecvSockType=Ipv6\r\nRecvTime=0\r\nid=A");
  std::string many = "A";
  for (int i = 0; i < 12; ++i) many += "\n10.0.0." + std::to_string(i);
  EXPECT_NE(RecordText(many, true, u"s").find("ipv4[11]=10.0.0.11"), std::string::npos);
}

TEST(DeviceRecord, Ipv6SocketGivesIpv6TypeAndBracketedSender) {
  EXPECT_EQ(RecordText("NAS-01\n192.168.1.20", false, u"[FE80::211:32FF:FE01:203%7]:50000"),
            "[[FE80::211:32FF:FE01:203%7]:50000]\r\nRecvSockType=Ipv6\r\nRecvTime=1700000000123"
            "\r\nid=NAS-01\r\nipv4[0]=192.168.1.20");
}

TEST(DeviceRecord, Utf8DecodingStopsAtTheFirstBadSequence) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string expected;
  };
  const Case cases[] = {
      {{}, u""},
      {{0x41, 0x80, 0x42}, u"A"},  // stray continuation byte
      {{0x41, 0xC3, 0xA9}, u"A\u00E9"},
      {{0x41, 0xE4, 0xB8, 0xAD}, u"A\u4E2D"},
      {{0x41, 0xF0, 0x9F, 0x98, 0x80}, u"A\xD83D\xDE00"},
      {{0xF4, 0x8F, 0xBF, 0xBF}, u"\xDBFF\xDFFF"},   // U+10FFFF, the last code point
      {{0x41, 0xF4, 0x90, 0x80, 0x80}, u"A"},        // beyond U+10FFFF
      {{0x41, 0xF0, 0x80, 0x80, 0x80, 0x42}, u"A"},  // overlong four-byte form
      {{0x41, 0xC0, 0x80, 0x42}, u"A"},              // overlong zero ends the text
      {{0x41, 0x00, 0x42}, u"A"},
      {{0x41, 0xC1, 0x81, 0x42}, u"AAB"},       // other overlong forms are accepted
      {{0x41, 0xC3, 0x29, 0x42}, u"A\u00E9B"},  // continuation bits not checked
      {{0x41, 0xED, 0xA0, 0x80, 0x42},
       u"A\xD800"
       u"B"},  // encoded surrogate kept
      {{0x41, 0xF8, 0x42}, u"A"},
      {{0x41, 0xFF}, u"A"},
      // Sequences cut off by the end of the datagram: decoding stops before them.
      {{0x41, 0xC3}, u"A"},
      {{0x41, 0xE4, 0xB8}, u"A"},
      {{0x41, 0xF0, 0x9F, 0x98}, u"A"},
      {{0xF0}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Decode(c.bytes), c.expected);
  }
}

}  // namespace

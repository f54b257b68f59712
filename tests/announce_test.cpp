// The announcing service's pure parts: its configuration (every error names its line),
// the interfaces and addresses it announces, what fits a finder, and that a datagram it
// composes reads back through the record builder exactly as configured.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/AnnouncementFit.h"
#include "app/DeviceRecord.h"
#include "ini/IniFileManager.h"
#include "net/TQSocketAddress.h"
#include "platform/SockAddr.h"
#include "platform/Utf.h"
#include "tools/announce/AnnounceConfig.h"
#include "tools/announce/Announcement.h"

namespace {

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

bool Parse(const char* utf8, AnnounceConfig& config, std::string& error) {
  return ParseAnnounceConfig(platform::Utf8ToUtf16(utf8), "a.ini", config, error);
}

TEST(AnnounceConfigTest, ReadsEverySettingAndKeepsFreeLinesInFileOrder) {
  AnnounceConfig config;
  std::string error;
  ASSERT_TRUE(
      Parse("# comment\r\n; another\r\n\r\n[Announce]\r\n  id = 家庭存储 NAS  \r\nINTERVAL=250\r\n"
            "port = 40001\r\ninterfaces = eth0, wlan0  br-lan\r\nfamilies = IPv6\r\n\r\n[lines]\r\n"
            "型号 = DS-1\r\nnote=a  b\r\n# not sent\r\nempty=\r\n",
            config, error))
      << error;
  EXPECT_EQ(U8(config.id), "家庭存储 NAS");
  EXPECT_EQ(config.intervalMs, 250u);
  EXPECT_EQ(config.port, 40001);
  EXPECT_EQ(config.interfaces, (std::vector<std::string>{"eth0", "wlan0", "br-lan"}));
  EXPECT_FALSE(config.v4);
  EXPECT_TRUE(config.v6);
  ASSERT_EQ(config.lines.size(), 3u);
  EXPECT_EQ(U8(config.lines[0]), "型号=DS-1");
  EXPECT_EQ(U8(config.lines[1]), "note=a  b");
  EXPECT_EQ(U8(config.lines[2]), "empty=");
}

TEST(AnnounceConfigTest, EmptyTextAndEmptySectionsGiveTheDefaults) {
  for (const char* text : {"", "\n\n# nothing\n", "[announce]\n[lines]\n"}) {
    AnnounceConfig config;
    config.port = 1;
    std::string error;
    ASSERT_TRUE(Parse(text, config, error)) << error;
    EXPECT_EQ(config, AnnounceConfig{}) << text;
  }
}

TEST(AnnounceConfigTest, EveryErrorNamesItsLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  };
  // clang-format off
  const Case cases[] = {
    {"id=x\n", 1, "outside any section"},
    {"# c\n [announce]\n", 2, "section header stands alone"},
    {"\n[other]\n", 2, "unknown section [other]"},
    {"[announce]\nname=x\n", 2, "unknown setting 'name'"},
    {"[announce]\nid=a\n\nID=b\n", 4, "set twice (first on line 2)"},
    {"[announce]\nid=\n", 2, "id is empty"},
    {"[announce]\nid=[Val]x\n", 2, "[Val] or [Sec]"},
    {"[announce]\nid=a\x01" "b\n", 2, "control character"},
    {"[announce]\ninterval=99\n", 2, "100 to 1500"},
    {"[announce]\ninterval=1501\n", 2, "100 to 1500"},
    {"[announce]\ninterval=1e3\n", 2, "100 to 1500"},
    {"[announce]\ninterval=-5\n", 2, "100 to 1500"},
    {"[announce]\nport=0\n", 2, "1 to 65535"},
    {"[announce]\nport=65536\n", 2, "1 to 65535"},
    {"[announce]\nport=8x\n", 2, "1 to 65535"},
    {"[announce]\nfamilies=\n", 2, "families is empty"},
    {"[announce]\nfamilies=ipv4 ipv5\n", 2, "unknown family 'ipv5'"},
    {"[announce]\ninterfaces=eth0 a/b\n", 2, "'a/b' is no interface name"},
    {"[announce]\ninterfaces=averyveryverylongname\n", 2, "no interface name"},
    {"[lines]\njust text\n", 2, "not a name=value line"},
    {"[lines]\n=x\n", 2, "not a name=value line"},
    {"[lines]\nid=x\n", 2, "finders write themselves"},
    {"[lines]\nRECVTIME=1\n", 2, "finders write themselves"},
    {"[lines]\nrecvsocktype=Ipv4\n", 2, "finders write themselves"},
    {"[lines]\nipv4[0]=1.2.3.4\n", 2, "address key"},
    {"[lines]\nIPv6[9]=::1\n", 2, "address key"},
    {"[lines]\n [a = b]\n", 2, "reads as a section header"},
    {"[lines]\nmodel=[Sec]lines,x\n", 2, "[Val] or [Sec]"},
    {"[lines]\nmodel=[val]x\n", 2, "[Val] or [Sec]"},
    {"[lines]\nmodel=a\tb\n", 2, "control character"},
    {"[lines]\nmodel=a\n# c\nMODEL=b\n", 4, "given twice"},
    {"[announce]\r\nport=x\r\n", 2, "1 to 65535"},
    {"[announce]\nid=a\n[lines]\nx=1\n[bad]\n", 5, "unknown section [bad]"},
  };
  // clang-format on
  for (const Case& c : cases) {
    AnnounceConfig config;
    config.port = 1234;
    std::string error;
    EXPECT_FALSE(Parse(c.text, config, error)) << c.text;
    EXPECT_EQ(error.rfind("a.ini:" + std::to_string(c.line) + ": ", 0), 0u) << c.text << " -> " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(config.port, 1234) << "a failed read leaves the configuration alone: " << c.text;
  }
}

platform::NetInterfaceAddress Address(uint32_t index, const char16_t* text) {
  TQSocketAddress parsed;
  EXPECT_TRUE(parsed.SetAddressText(text)) << U8(text);
  platform::NetInterfaceAddress a;
  a.index = index;
  if (parsed.GetFamily() == TQSocketAddress::Family::IPv4) {
    a.family = platform::kAfInet;
    std::memcpy(a.bytes, &parsed.GetIPv4Record().sin_addr, 4);
  } else {
    a.family = platform::kAfInet6;
    std::memcpy(a.bytes, &parsed.GetIPv6Record().sin6_addr, 16);
    a.scope = parsed.GetIPv6Record().sin6_scope_id;
  }
  return a;
}

platform::NetInterfaceList SampleMachine() {
  platform::NetInterfaceList list;
  list.interfaces = {{1, "lo", true, true, false},    {2, "eth0", true, false, true},  {3, "eth1", false, false, true},
                     {4, "tun0", true, false, false}, {5, "wlan0", true, false, true}, {6, "br0", true, false, true}};
  list.addresses = {Address(1, u"127.0.0.1"),   Address(1, u"::1"),         Address(2, u"fe80::1%2"),
                    Address(2, u"192.168.1.5"), Address(2, u"2001:db8::5"), Address(2, u"fd00::5"),
                    Address(3, u"10.0.0.1"),    Address(4, u"10.8.0.1"),    Address(5, u"fe80::1%5"),
                    Address(5, u"192.168.2.5"), Address(5, u"192.168.1.5"), Address(6, u"fe80::6%6")};
  return list;
}

TEST(AnnouncePlanTest, AnnouncesOnMulticastInterfacesWithTheirAddressesInOrder) {
  const AnnouncePlan plan = PlanAnnouncement(SampleMachine(), {});
  ASSERT_EQ(plan.targets.size(), 3u);
  EXPECT_EQ(plan.targets[0].name, "eth0");
  EXPECT_EQ(plan.targets[1].name, "wlan0");
  EXPECT_EQ(plan.targets[2].name, "br0");
  EXPECT_TRUE(plan.targets[0].hasV4 && plan.targets[0].hasV6);
  EXPECT_FALSE(plan.targets[2].hasV4) << "br0 has no IPv4 address to send from";
  EXPECT_TRUE(plan.targets[2].hasV6);
  std::vector<std::string> texts;
  for (const auto& a : plan.addresses) texts.push_back(U8(a));
  // IPv4, then global and unique-local IPv6, then link-local without scope; each once.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"192.168.1.5", "192.168.2.5", "2001:DB8::5", "FD00::5", "FE80::1", "FE80::6"}));
}

TEST(AnnouncePlanTest, ConfiguredInterfacesAreUsedWhileUp) {
  const AnnouncePlan plan = PlanAnnouncement(SampleMachine(), {"tun0", "eth1", "lo", "missing0"});
  ASSERT_EQ(plan.targets.size(), 2u);
  EXPECT_EQ(plan.targets[0].name, "lo");
  EXPECT_EQ(plan.targets[1].name, "tun0");
  std::vector<std::string> texts;
  for (const auto& a : plan.addresses) texts.push_back(U8(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"10.8.0.1"})) << "loopback addresses are never announced";
  EXPECT_TRUE(PlanAnnouncement({}, {}).targets.empty()) << "no network at all: nothing to do, no failure";
}

// What a finder makes of a composed datagram: the record, then the record text read
// back as the window reads it.
TEST(AnnouncementTest, ReadsBackThroughTheRecordBuilderExactlyAsConfigured) {
  AnnounceConfig config;
  std::string error;
  ASSERT_TRUE(
      Parse("[announce]\nid = 家庭存储 😀 Ñ\n[lines]\n型号 = DS-1 «旗舰»\nnote = a = b\nplace=书房\n", config, error))
      << error;
  const std::string datagram =
      ComposeAnnouncement(config.id, {u"198.18.0.1", u"2001:DB8::5", u"FE80::1"}, config.lines);
  ASSERT_FALSE(datagram.empty());
  EXPECT_EQ(datagram, "家庭存储 😀 Ñ\n198.18.0.1\n2001:DB8::5\nFE80::1\n型号=DS-1 «旗舰»\nnote=a = b\nplace=书房");

  const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
  for (const bool v4 : {true, false}) {
    const auto record = BuildDeviceRecord(text, v4, v4 ? u"198.18.0.1:30002" : u"[FE80::1%2]:30002", 1);
    std::vector<std::pair<std::string, std::string>> keys;
    for (auto* k = record->First(); !record->IsEnd(k); k = k->next)
      keys.emplace_back(U8(k->value.name), U8(k->value.value));
    const std::vector<std::pair<std::string, std::string>> want = {{"RecvSockType", v4 ? "Ipv4" : "Ipv6"},
                                                                   {"RecvTime", "1"},
                                                                   {"id", "家庭存储 😀 Ñ"},
                                                                   {"ipv4[0]", "198.18.0.1"},
                                                                   {"ipv6[0]", "2001:DB8::5"},
                                                                   {"ipv6[1]", "FE80::1"},
                                                                   {"", "型号=DS-1 «旗舰»"},
                                                                   {"", "note=a = b"},
                                                                   {"", "place=书房"}};
    EXPECT_EQ(keys, want);

    // The window parses the record text and reads each free line as a key.
    IniFileManager document;
    document.ParseText(record->GetCompactText(), 0);
    IniSectionInfo* section = document.First()->value.name.empty() ? nullptr : &document.First()->value;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(U8(section->GetKeyString(u"id", nullptr)), "家庭存储 😀 Ñ");
    EXPECT_EQ(U8(section->GetKeyString(u"型号", nullptr)), "DS-1 «旗舰»");
    EXPECT_EQ(U8(section->GetKeyString(u"note", nullptr)), "a = b");
    EXPECT_EQ(U8(section->GetKeyString(u"place", nullptr)), "书房");
  }
}

TEST(AnnouncementFitTest, TheLongestSenderTextsAreTheLongestAFinderWrites) {
  TQSocketAddress v4, v6;
  ASSERT_TRUE(v4.SetAddressText(u"255.255.255.255:65535"));
  // Every group four digits, the largest scope id and port.
  v6.ResetForFamily(platform::kAfInet6);
  auto* record = reinterpret_cast<platform::SockAddrIn6*>(v6.GetSockAddr());
  std::memset(&record->sin6_addr, 0xff, 16);
  record->sin6_scope_id = 0xffffffffu;
  record->sin6_port = 0xffff;
  EXPECT_EQ(v4.GetAddressText(true), kLongestSenderV4);
  EXPECT_EQ(v6.GetAddressText(true), kLongestSenderV6);
}

// The id that makes the record text exactly 1024 units with one longest address fits;
// one unit more does not, and is refused whole rather than cut.
TEST(AnnouncementFitTest, TheBoundIsTheRecordTextAFinderCarries) {
  const std::vector<std::u16string> longest = {kLongestAddressLine};
  std::u16string id = u"N";
  const size_t base = WorstRecordUnits(ComposeAnnouncement(id, longest, {}));
  id.append(kMaxRecordUnits - base, u'x');
  const std::string fits = ComposeAnnouncement(id, longest, {});
  ASSERT_FALSE(fits.empty());
  EXPECT_EQ(WorstRecordUnits(fits), kMaxRecordUnits);
  id.push_back(u'x');
  size_t dropped = 0;
  const std::string withoutAddress = ComposeAnnouncement(id, longest, {}, &dropped);
  EXPECT_EQ(dropped, 1u) << "the address goes, never part of a line";
  EXPECT_EQ(withoutAddress, U8(id));

  // A character outside the BMP counts two units; four UTF-8 bytes each.
  std::u16string wide;
  for (int i = 0; i < 600; ++i) wide += u"😀";
  EXPECT_TRUE(ComposeAnnouncement(wide, {}, {}).empty());
  // Three UTF-8 bytes but one unit each: 700 of them pass the units and fail the bytes.
  std::u16string cjk(700, u'书');
  EXPECT_LT(WorstRecordUnits(U8(cjk)), kMaxRecordUnits);
  EXPECT_TRUE(ComposeAnnouncement(cjk, {}, {}).empty()) << "2100 bytes do not fit the finders' 2048";
}

TEST(AnnouncementFitTest, AddressesThatDoNotFitAreLeftOutFromTheEndAndFreeLinesStay) {
  std::vector<std::u16string> addresses;
  for (int i = 0; i < 200; ++i) addresses.push_back(u"2001:DB8::" + platform::Utf8ToUtf16(std::to_string(1000 + i)));
  size_t dropped = 0;
  const std::string datagram = ComposeAnnouncement(u"NAS", addresses, {u"model=DS-1"}, &dropped);
  ASSERT_FALSE(datagram.empty());
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, addresses.size());
  EXPECT_TRUE(AnnouncementFits(datagram));
  EXPECT_EQ(datagram.rfind("NAS\n2001:DB8::1000\n", 0), 0u);
  EXPECT_EQ(datagram.substr(datagram.size() - 11), "\nmodel=DS-1");
  const std::string last = U8(addresses[addresses.size() - dropped - 1]);
  EXPECT_NE(datagram.find("\n" + last + "\nmodel=DS-1"), std::string::npos);
}

}  // namespace

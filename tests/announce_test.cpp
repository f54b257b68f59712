// The announcing service's pure parts: its configuration (every error names its line),
// the interfaces and addresses it announces, what fits a finder, and that a datagram it
// composes reads back through the record builder exactly as configured; and its rounds
// with the host name and the interfaces given by the test (no socket sends anything).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/AnnouncementFit.h"
#include "app/DeviceRecord.h"
#include "ini/IniFileManager.h"
#include "net/TQSocketAddress.h"
#include "platform/SignalWait.h"
#include "platform/SockAddr.h"
#include "platform/Utf.h"
#include "tools/announce/AnnounceConfig.h"
#include "tools/announce/AnnounceService.h"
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
    // LF and CRLF both end a line, mixed as they come.
    {"[announce]\nid = a\r\n\ninterval = 5\nport=1\r\n", 4, "100 to 1500"},
    {"[announce]\r\nid = a\n[lines]\nx=1\r\n[bad]\n", 5, "unknown section [bad]"},
    // A lone CR ends nothing: it stays in its line, a control character there.
    {"[announce]\nid = a\rport=2\n", 2, "control character"},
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

// A machine with tens of thousands of addresses (containers, tunnels) announces what it
// would with the first few hundred: what cannot fit is never tried. The bound is a
// generous one that catches a cost growing with the square of the count (half a minute
// here), not a measure of speed; bench/announcement_bench has the figures.
TEST(AnnouncementFitTest, ThousandsOfAddressesGiveTheDatagramOfTheFewThatFit) {
  std::vector<std::u16string> addresses;
  for (int i = 0; i < 40000; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "2001:DB8::%X:%X", i >> 16, i & 0xffff);
    addresses.push_back(platform::Utf8ToUtf16(text));
  }
  const std::vector<std::u16string> lines = {u"model=DS-1"};
  const auto start = std::chrono::steady_clock::now();
  size_t dropped = 0;
  const std::string datagram = ComposeAnnouncement(u"NAS", addresses, lines, &dropped);
  const auto took = std::chrono::steady_clock::now() - start;

  const std::vector<std::u16string> few(addresses.begin(), addresses.begin() + 300);
  size_t droppedOfFew = 0;
  EXPECT_EQ(datagram, ComposeAnnouncement(u"NAS", few, lines, &droppedOfFew));
  EXPECT_GT(droppedOfFew, 0u);
  EXPECT_EQ(dropped, droppedOfFew + addresses.size() - few.size());
  EXPECT_LT(took, std::chrono::seconds(15));
}

// A temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/announce_test.XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());  // NOLINT(cert-env33-c)
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::string path_;
};

// The file's bytes as the service reads them: UTF-8 only, no NUL, LF or CRLF lines; an
// error names the line and the byte.
TEST(AnnounceConfigFileTest, BytesThatAreNoUtf8TextAreRefusedWithTheirLine) {
  struct Case {
    std::string_view bytes;
    int line;
    const char* says;
  };
  using namespace std::string_view_literals;
  // clang-format off
  const Case cases[] = {
    {"[announce]\nid = B\xfcro\n"sv, 2, "byte 0xfc at column 7 is not UTF-8"},
    {"# \xe4\xbd\xa0\n[announce]\r\n\nid = a\xc3\n"sv, 4, "byte 0xc3 at column 7"},
    {"[lines]\nx=\xc0\xaf\n"sv, 2, "byte 0xc0"},            // an overlong "/"
    {"[lines]\nx=\xed\xa0\x80\n"sv, 2, "byte 0xed"},        // a surrogate
    {"[lines]\nx=\xf4\x90\x80\x80\n"sv, 2, "byte 0xf4"},    // above U+10FFFF
    {"[lines]\nx=\x80\n"sv, 2, "byte 0x80"},
    {"[lines]\nx=\xe4\xbd"sv, 2, "byte 0xe4"},              // cut off by the end
    {"[announce]\nid = a\n\0\n[bad]\n"sv, 3, "a NUL byte at column 1"},
    {"[announce]\r\nid = a\0b\r\n"sv, 2, "a NUL byte at column 7"},
    {"[\0a\0]\0"sv, 1, "UTF-16 without a byte-order mark"},
    {"\xff\xfe#\0\n\0x\0=\0\x00\xd8\n\0"sv, 2, "surrogate without its pair"},
    {"\xff\xfe#\0\n\0\n\0x\0\0\0"sv, 3, "a NUL character"},
  };
  // clang-format on
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("a.ini", c.bytes);
    AnnounceConfig config;
    config.port = 1234;
    std::string error;
    EXPECT_FALSE(LoadAnnounceConfig(path, config, error)) << c.says;
    EXPECT_EQ(error.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << c.says << " -> " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(config.port, 1234) << c.says;
  }
}

TEST(AnnounceConfigFileTest, ReadsUtf8WithAnyMixOfLineEndings) {
  TempDir dir;
  // A byte-order mark, CRLF and LF lines mixed, a lone CR inside a comment.
  const std::string path =
      dir.Write("a.ini",
                "\xef\xbb\xbf# \r \xf0\x9f\x98\x80\r\n[announce]\nid = B\xc3\xbcro \xf0\x9f\x98\x80\r\n"
                "port = 40001\n\r\n[lines]\r\nnote = a\nplace = \xe4\xb9\xa6\xe6\x88\xbf\r\n");
  AnnounceConfig config;
  std::string error;
  ASSERT_TRUE(LoadAnnounceConfig(path, config, error)) << error;
  EXPECT_EQ(U8(config.id), "Büro 😀");
  EXPECT_EQ(config.port, 40001);
  ASSERT_EQ(config.lines.size(), 2u);
  EXPECT_EQ(U8(config.lines[0]), "note=a");
  EXPECT_EQ(U8(config.lines[1]), "place=书房");

  // UTF-16LE with its byte-order mark, as the file may have been saved on Windows.
  std::string utf16 = "\xff\xfe";
  for (char16_t unit : std::u16string_view(u"[announce]\r\nid = 書 😀\nport=40002\r\n")) {
    utf16 += static_cast<char>(unit & 0xff);
    utf16 += static_cast<char>(unit >> 8);
  }
  ASSERT_TRUE(LoadAnnounceConfig(dir.Write("utf16.ini", utf16), config, error)) << error;
  EXPECT_EQ(U8(config.id), "書 😀");
  EXPECT_EQ(config.port, 40002);

  // Too large to be a configuration: refused before it is read whole.
  const std::string large = dir.Write("large.ini", std::string(kMaxAnnounceConfigBytes + 1, '#'));
  EXPECT_FALSE(LoadAnnounceConfig(large, config, error));
  EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos) << error;
}

// The host name as an id: the rules of a configured id, cleaned instead of refused.
TEST(HostNameIdTest, CleansWhatFindersWouldMisread) {
  struct Case {
    std::string_view raw;
    const char* id;
    const char* changes;  // a part of what is logged; "" when nothing changes
  };
  using namespace std::string_view_literals;
  // clang-format off
  const Case cases[] = {
    {"nas-01", "nas-01", ""},
    {"家庭存储 😀", "家庭存储 😀", ""},
    {"nas\nRecvTime=1\n10.0.0.9", "nasRecvTime=110.0.0.9", "control characters dropped: \\x0a\\x0a"},
    {"a\r\tb\x7f", "ab", "\\x0d\\x09\\x7f"},
    {"[Sec]x,y", "Sec]x,y", "reference"},
    {"[val]x", "val]x", "reference"},
    {"B\xfcro", "Büro", "read as Latin-1, not being UTF-8: \\xfc"},
    {"B\x85r\xc3", "BrÃ", "control characters dropped: \\x85"},
    {"\xed\xa0\x80", "í\u00a0", "\\xed\\xa0"},  // a surrogate's bytes, its C1 byte dropped
    {"  nas \t", "nas", "blanks around it dropped"},
    {" [Sec]x", "Sec]x", "reference"},
    {"\n\r"sv, "", "\\x0a\\x0d"},
    {""sv, "", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const HostNameId made = IdFromHostName(c.raw);
    EXPECT_EQ(U8(made.id), c.id) << c.raw;
    if (*c.changes == '\0') {
      EXPECT_EQ(made.changes, "") << c.raw;
    } else {
      EXPECT_NE(made.changes.find(c.changes), std::string::npos) << c.raw << " -> " << made.changes;
    }
    if (!made.id.empty()) {
      EXPECT_EQ(IdProblem(made.id), "") << c.raw;
    }
  }
  EXPECT_EQ(LogSafe("a\nb\x1b[2J\xc2\x9b\xfc ü\\"), "a\\x0ab\\x1b[2J\\xc2\\x9b\\xfc ü\\");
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

// The service's rounds with the host name and the interfaces the test gives. Interfaces
// with only IPv6 addresses and a service announcing IPv4 only: no round sends anything.
class AnnounceServiceTest : public ::testing::Test {
 protected:
  AnnounceServiceTest() {
    sources_.hostName = [this] { return hostName_; };
    sources_.listInterfaces = [this](platform::NetInterfaceList& out) {
      ++listings_;
      out = {};
      if (listFails_) {
        errno = ENOBUFS;
        return false;
      }
      out.interfaces = {{7, "test0", true, false, true}};
      out.addresses = {Address(7, u"2001:db8::7")};
      return true;
    };
  }

  // A port no socket holds now (the sockets bind it; nothing is sent from it).
  static uint16_t FreePort() {
    CAnnounceSocket probe(false);
    return probe.Open(0) ? probe.Port() : 0;
  }

  std::string Config(const std::string& text) { return dir_.Write("announce.ini", text); }

  static std::string FirstLine(const std::string& datagram) { return datagram.substr(0, datagram.find('\n')); }

  TempDir dir_;
  platform::SignalWait signals_{platform::kSigHup, platform::kSigTerm, platform::kSigInt};
  AnnounceSources sources_;
  std::string hostName_ = "nas-a";
  bool listFails_ = false;
  int listings_ = 0;
};

// Without an id the host name is read every round: a new name goes out without a
// reload, cleaned as a configured id would be checked, and told in one log line.
TEST_F(AnnounceServiceTest, FollowsTheHostNameEachRoundAndCleansIt) {
  AnnounceService service(Config("[announce]\nfamilies = ipv4\n"), signals_, sources_);
  int status = 0;
  ASSERT_TRUE(service.Start(status, true));
  EXPECT_EQ(service.Datagram(), "nas-a\n2001:DB8::7");

  hostName_ = "nas-b";
  service.SendRound();
  EXPECT_EQ(service.Datagram(), "nas-b\n2001:DB8::7") << "a changed host name waits for a reload";

  hostName_ = "evil\nRecvTime=1\n10.6.6.6";
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3; ++round) service.SendRound();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(service.Datagram(), "evilRecvTime=110.6.6.6\n2001:DB8::7");
  EXPECT_EQ(
      log.find(
          "nasfinder-announce: host name \"evil\\x0aRecvTime=1\\x0a10.6.6.6\" announced as \"evilRecvTime=110.6.6.6\""),
      0u)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "the name once, then the new plan:\n" << log;

  // Nothing usable left: the name announced before stays.
  hostName_ = "\n";
  testing::internal::CaptureStderr();
  service.SendRound();
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(FirstLine(service.Datagram()), "evilRecvTime=110.6.6.6");
  EXPECT_NE(log.find("leaves nothing"), std::string::npos) << log;

  // A configured id is never replaced by the host name.
  AnnounceService configured(Config("[announce]\nid = fixed\nfamilies = ipv4\n"), signals_, sources_);
  ASSERT_TRUE(configured.Start(status, true));
  hostName_ = "nas-c";
  configured.SendRound();
  EXPECT_EQ(FirstLine(configured.Datagram()), "fixed");
}

TEST_F(AnnounceServiceTest, AHostNameWithNothingUsableStartsAsLocalhost) {
  hostName_ = "\x01\x02";
  AnnounceService service(Config("[announce]\nfamilies = ipv4\n"), signals_, sources_);
  int status = 0;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(service.Start(status, true));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(FirstLine(service.Datagram()), "localhost");
  EXPECT_NE(log.find("host name \"\\x01\\x02\" leaves nothing"), std::string::npos) << log;
  hostName_ = "nas-d";
  service.SendRound();
  EXPECT_EQ(FirstLine(service.Datagram()), "nas-d");
}

// A failed listing is tried again at the next round, not only at the next notice of a
// change from the kernel (which may never come).
TEST_F(AnnounceServiceTest, AFailedInterfaceListingIsRetriedNextRound) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  AnnounceService service(Config("[announce]\nid = nas\nfamilies = ipv4\nport = " + std::to_string(port) + "\n"),
                          signals_, sources_);
  listFails_ = true;
  int status = 0;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(service.Start(status));
  service.SendRound();
  service.SendRound();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(service.Plan().targets.empty());
  EXPECT_EQ(service.Datagram(), "nas");
  const std::string told = "cannot list the interfaces: " + std::string(std::strerror(ENOBUFS));
  EXPECT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find(told), log.rfind(told)) << "told once, not every round:\n" << log;

  listFails_ = false;
  service.SendRound();
  ASSERT_EQ(service.Plan().targets.size(), 1u);
  EXPECT_EQ(service.Plan().targets[0].name, "test0");
  EXPECT_EQ(service.Datagram(), "nas\n2001:DB8::7");
  const int afterRecovery = listings_;
  service.SendRound();
  EXPECT_EQ(listings_ - afterRecovery, 0) << "once listed, changes come from the kernel's notices";
}

}  // namespace

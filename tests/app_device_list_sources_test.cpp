// Hosts of other discovery sources in a device list: their own rows, the join with an
// announcing device by sender address only, liveness from the source, and what no
// announcement can forge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceDetailsText.h"
#include "app/DeviceListSourceSink.h"
#include "app/DeviceRecord.h"
#include "app/MemoryDeviceListView.h"
#include "app/sources/SourceHost.h"
#include "platform/Utf.h"

namespace {

constexpr int64_t kT0 = 1700000000123;

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

class Details : public IDeviceDetailsSink {
 public:
  std::u16string text;
  void SetDetailsText(const std::u16string& t) override { text = t; }
};

class Observer : public IDeviceListObserver {
 public:
  std::vector<std::string> told;
  void OnDeviceChange(Change change, IniSectionInfo&, std::u16string_view id, bool) override {
    static const char* const kNames[] = {"appeared", "relabelled", "offline", "online", "left"};
    told.push_back(std::string(kNames[static_cast<int>(change)]) + " " + U8(std::u16string(id)));
  }
};

sources::SourceHost Host(const std::string& name, const std::string& address, int64_t heard) {
  sources::SourceHost host;
  host.key = "dns-sd:" + name + ".local";
  host.label = name;
  host.hostName = name + ".local";
  host.services = {{sources::ServiceKind::kSmb, 445}};
  host.addresses = {address};
  host.senderAddresses = {address};
  host.openUrl = sources::OpenUrl(sources::ServiceKind::kSmb, address, 445);
  host.receivedMs = heard;
  return host;
}

class SourceRowsTest : public testing::Test {
 protected:
  SourceRowsTest() : model(&view, &details) {
    model.SetClock([this] { return now; });
    model.SetObserver(&observer);
  }
  void Announce(const char16_t* sender, const std::string& datagram, bool v4 = true) {
    const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
    model.OnRecvDevMsg(BuildDeviceRecord(text, v4, sender, now)->GetCompactText());
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const auto& item : view.Items()) out.push_back(U8(item.label) + (item.mark.empty() ? "" : " *"));
    return out;
  }
  std::string DetailsOf(int index) {
    view.SetSelection(index);
    model.ShowDeviceDetails();
    return U8(details.text);
  }

  int64_t now = kT0;
  MemoryDeviceListView view;
  Details details;
  Observer observer;
  CDeviceListModel model;
};

TEST_F(SourceRowsTest, AHostOfItsOwnIsAMarkedRowThatOpensByAddress) {
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  ASSERT_EQ(Rows(), std::vector<std::string>{"nas *"});
  IniSectionInfo* row = model.GetDeviceSection(0);
  EXPECT_EQ(U8(row->name), "dns-sd:nas.local");
  EXPECT_TRUE(model.IsSourceRow(row));
  const auto target = model.OpenTargetOf(row);
  EXPECT_EQ(U8(target.url), "smb://192.0.2.7/");
  EXPECT_EQ(U8(target.path), "\\\\192.0.2.7");
  EXPECT_TRUE(target.online);
  EXPECT_EQ(DetailsOf(0),
            "[dns-sd:nas.local]\r\nRecvTime=2023-11-15 06:13:20.123\r\n\r\n[dns-sd]\r\nsource=dns-sd\r\n"
            "service=_smb._tcp 445\r\nhost=nas.local\r\naddress=192.0.2.7\r\nopen=smb://192.0.2.7/");
  // No share path of the announcement protocol for such a row.
  EXPECT_EQ(model.GetOpenSharePath(), u"");
  EXPECT_EQ(U8(model.GetOpenUrl()), "smb://192.0.2.7/");
  EXPECT_EQ(observer.told, std::vector<std::string>{"appeared nas"});
}

TEST_F(SourceRowsTest, TheFirstRowsDetailsFollowTheSourceAndAnIPv6PathTakesTheLiteralForm) {
  // The first row is selected with empty details; the source's next word fills them.
  sources::SourceHost host = Host("nas", "fe80::1%mc0", now);
  host.senderAddresses = {"FE80::1%3"};
  model.OnSourceHost(host);
  ASSERT_EQ(view.GetSelection(), 0);
  EXPECT_EQ(details.text, u"");
  now += 1000;
  model.OnSourceAlive("dns-sd:nas.local", now);
  EXPECT_NE(U8(details.text).find("[dns-sd]"), std::string::npos);
  const auto target = model.OpenTargetOf(model.GetDeviceSection(0));
  EXPECT_EQ(U8(target.path), "\\\\FE80--1s3.ipv6-literal.net");
  EXPECT_EQ(U8(target.url), "smb://[fe80::1%25mc0]/");
}

TEST_F(SourceRowsTest, AHostJoinsTheDeviceAtItsSenderAddressNeverOneThatOnlyClaimsIt) {
  Announce(u"192.0.2.7:30001", "NAS-01\n192.0.2.7\n");
  // Another device claims the host's address in its lines: claims pull nothing in.
  Announce(u"192.0.2.8:30001", "Liar\n192.0.2.7\n");
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  model.OnSourceHost(Host("other", "192.0.2.9", now));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NAS-01 *", "Liar", "other *"}));
  IniSectionInfo* joined = model.GetDeviceSection(0);
  EXPECT_FALSE(model.IsSourceRow(joined));
  ASSERT_NE(model.SourceHostOf(joined), nullptr);
  EXPECT_EQ(model.SourceHostOf(model.GetDeviceSection(1)), nullptr);
  // The row keeps its key and opens the announcement's share; its details gain the block.
  EXPECT_EQ(U8(model.OpenTargetOf(joined).url), "smb://192.0.2.7/data");
  const std::string text = DetailsOf(0);
  EXPECT_EQ(text.rfind("[192.0.2.7:30001]\r\nRecvSockType=Ipv4\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\n[dns-sd]\r\nsource=dns-sd\r\nservice=_smb._tcp 445\r\n"), std::string::npos) << text;

  // IPv6: the sender's zone is part of its address.
  Announce(u"[FE80::7%3]:30001", "NAS-V6\n", false);
  model.OnSourceHost(Host("v6", "FE80::7%3", now));
  model.OnSourceHost(Host("v6other", "FE80::7%4", now));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NAS-01 *", "Liar", "other *", "NAS-V6 *", "v6other *"}));
  model.RemoveDevice(4);
  model.RemoveDevice(3);

  // A host listed first moves into the device that announces from its address later.
  model.OnSourceHost(Host("late", "192.0.2.10", now));
  ASSERT_EQ(Rows().back(), "late *");
  Announce(u"192.0.2.10:30001", "NAS-02\n");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"NAS-01 *", "Liar", "other *", "NAS-02 *"}));
  EXPECT_NE(model.SourceHostOf(model.GetDeviceSection(3)), nullptr);
}

TEST_F(SourceRowsTest, NoAnnouncementReadsAsASourceBlock) {
  Announce(u"192.0.2.7:30001", "NAS\n[dns-sd]\nsource=dns-sd\n");
  Announce(u"192.0.2.7:30001", "NAS\n [dns-sd]\n[dns-sd] \nsource=dns-sd\n\t[dns-sd]=x\n");
  ASSERT_EQ(view.GetCount(), 1);
  const std::string text = DetailsOf(0);
  for (size_t at = 0; (at = text.find("[dns-sd]", at)) != std::string::npos; ++at) {
    const bool lineStart = at == 0 || text[at - 1] == '\n';
    const bool lineEnd = at + 8 == text.size() || text[at + 8] == '\r';
    EXPECT_FALSE(lineStart && lineEnd) << text;
  }
  EXPECT_EQ(model.SourceHostOf(model.GetDeviceSection(0)), nullptr);
}

TEST_F(SourceRowsTest, AHostIsOnlineWhileItsSourceHearsItAndOfflineOnceItLeaves) {
  model.SetShowOffline(true);
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  // The source's refreshes keep it listed past the sweep's 2 s.
  for (int i = 0; i < 5; ++i) {
    now += 1000;
    model.OnSourceAlive("dns-sd:nas.local", now);
    model.CheckOffline();
  }
  EXPECT_EQ(Rows(), std::vector<std::string>{"nas *"});
  // The source's refresh falls behind (a flood keeps it busy): its word still stands.
  now += 5000;
  model.CheckOffline();
  EXPECT_EQ(Rows(), std::vector<std::string>{"nas *"});
  // Its probes missed: offline at once.
  sources::SourceHost silent = Host("nas", "192.0.2.7", now - 5000);
  silent.alive = false;
  model.OnSourceHost(silent);
  model.CheckOffline();
  EXPECT_EQ(Rows(), std::vector<std::string>{"nas[离线] *"});
  EXPECT_TRUE(model.OpenTargetOf(model.GetDeviceSection(0)).online == false);
  // It answers again: back online without a datagram.
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  EXPECT_EQ(Rows(), std::vector<std::string>{"nas *"});
  // A goodbye: offline at once, not 2 s later.
  model.OnSourceGone("dns-sd:nas.local");
  EXPECT_EQ(Rows(), std::vector<std::string>{"nas[离线] *"});
  model.SetShowOffline(false);
  model.CheckOffline();
  EXPECT_TRUE(Rows().empty());
  // Without show-offline a goodbye removes the row at once.
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  model.OnSourceGone("dns-sd:nas.local");
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(model.ListBytes(), 0u);
  EXPECT_EQ(observer.told, (std::vector<std::string>{"appeared nas", "offline nas", "online nas", "offline nas",
                                                     "left nas", "appeared nas", "left nas"}));
}

TEST_F(SourceRowsTest, AJoinedDeviceIsOnlineWhileEitherSourceSaysSo) {
  Announce(u"192.0.2.7:30001", "NAS-01\n");
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  // Datagrams stop; the source still hears the host.
  for (int i = 0; i < 5; ++i) {
    now += 1000;
    model.OnSourceAlive("dns-sd:nas.local", now);
    model.CheckOffline();
  }
  EXPECT_EQ(Rows(), std::vector<std::string>{"NAS-01 *"});
  // The host says goodbye: the device keeps its row, loses the facts, and the
  // announcement's own 2 s rule takes over.
  model.OnSourceGone("dns-sd:nas.local");
  EXPECT_EQ(Rows(), std::vector<std::string>{"NAS-01"});
  EXPECT_EQ(DetailsOf(0).find("[dns-sd]"), std::string::npos);
  model.CheckOffline();
  EXPECT_TRUE(Rows().empty());
}

TEST_F(SourceRowsTest, NamesFromTheLanAreEscapedAndHeldWithinTheBudget) {
  sources::SourceHost host = Host("a\nb\\c\x01", "192.0.2.7", now);
  host.key = "dns-sd:x\r\n[evil]";
  model.OnSourceHost(host);
  ASSERT_EQ(Rows(), std::vector<std::string>{"a\\nb\\\\c\\x01 *"});
  EXPECT_EQ(U8(model.GetDeviceSection(0)->name), "dns-sd:x\\r\\n[evil]");
  EXPECT_NE(DetailsOf(0).find("host=a\\nb\\\\c\\x01.local\r\n"), std::string::npos);

  // Many hosts: each charged, every byte refunded when they go.
  const size_t one = model.ListBytes();
  EXPECT_GT(one, 0u);
  for (int i = 0; i < 1000; ++i) model.OnSourceHost(Host("h" + std::to_string(i), "198.51.100.1", now));
  EXPECT_EQ(view.GetCount(), 1001);
  EXPECT_LE(model.ListBytes(), CDeviceListModel::kMaxListBytes);
  // An update replaces the facts without growing the charge.
  const size_t before = model.ListBytes();
  model.OnSourceHost(Host("h0", "198.51.100.1", now));
  EXPECT_EQ(model.ListBytes(), before);
  model.Clear();
  EXPECT_EQ(model.ListBytes(), 0u);
}

TEST_F(SourceRowsTest, HostsOfTwoSourcesAtOneAddressAreOneRowOnlineWhileEitherHearsIt) {
  sources::SourceHost wsd = Host("WINPC", "192.0.2.7", now);
  wsd.source = sources::SourceKind::kWsDiscovery;
  wsd.key = "ws-discovery:urn:uuid:1";
  wsd.hostName = "WINPC";
  wsd.workgroup = "Workgroup:HOME";
  model.OnSourceHost(wsd);
  ASSERT_EQ(Rows(), std::vector<std::string>{"WINPC *"});
  // The DNS-SD instance name comes before the computer name.
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  ASSERT_EQ(Rows(), std::vector<std::string>{"nas *"});
  EXPECT_EQ(U8(view.Items()[0].mark), " · DNS-SD · WSD");
  const std::string text = DetailsOf(0);
  EXPECT_NE(text.find("\r\n\r\n[dns-sd]\r\nsource=dns-sd\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n\r\n[ws-discovery]\r\nsource=ws-discovery\r\nservice=_smb._tcp 445\r\n"
                      "computer=WINPC\r\nworkgroup=HOME\r\n"),
            std::string::npos)
      << text;
  // One source says goodbye: the other keeps the row online, and its name labels it.
  now += 3000;
  model.OnSourceAlive("ws-discovery:urn:uuid:1", now);
  model.OnSourceGone("dns-sd:nas.local");
  model.CheckOffline();
  EXPECT_EQ(Rows(), std::vector<std::string>{"WINPC *"});
  EXPECT_EQ(U8(view.Items()[0].mark), " · WSD");
  // An announcing device at the address takes the hosts of the row.
  model.OnSourceHost(Host("nas", "192.0.2.7", now));
  Announce(u"192.0.2.7:30001", "NAS-01\n");
  ASSERT_EQ(Rows(), std::vector<std::string>{"NAS-01 *"});
  EXPECT_EQ(model.SourceHostsOf(model.GetDeviceSection(0)).size(), 2u);
  model.Clear();
  EXPECT_EQ(model.ListBytes(), 0u);
}

TEST(DeviceListSourceSinkTest, AHostTheSweepTookWhileItsSourceWasLateComesBackWithItsFacts) {
  int64_t now = kT0;
  MemoryDeviceListView views[2];
  CDeviceListModel v4(&views[0]), v6(&views[1]);
  for (CDeviceListModel* m : {&v4, &v6}) m->SetClock([&now] { return now; });
  DeviceListSourceSink sink(v4, v6);
  sink.OnHostUpdated(Host("nas", "192.0.2.7", now));
  ASSERT_EQ(views[0].GetCount(), 1);
  // A flood holds the source's refresh past even the source's quiet: the row goes.
  now += CDeviceListModel::kSourceQuietMs + 1;
  v4.CheckOffline();
  ASSERT_EQ(views[0].GetCount(), 0);
  // The source hears the host again: the row is back, with its facts.
  sink.OnHostAlive("dns-sd:nas.local", sources::HostFamily::kV4, now);
  ASSERT_EQ(views[0].GetCount(), 1);
  EXPECT_EQ(U8(views[0].GetItemLabel(0)), "nas");
  EXPECT_TRUE(v4.IsDeviceOnline(v4.GetDeviceSection(0)));
  // After its goodbye it stays away.
  sink.OnHostGone("dns-sd:nas.local", sources::HostFamily::kV4);
  sink.OnHostAlive("dns-sd:nas.local", sources::HostFamily::kV4, now);
  EXPECT_EQ(views[0].GetCount(), 0);
  EXPECT_EQ(views[1].GetCount(), 0);
}

TEST(SourceFactsEscaping, ControlAndSeparatorCharactersStayOnOneLine) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain 名字", "plain 名字"},
      {"a\\b", "a\\\\b"},
      {"\r\n\t", "\\r\\n\\t"},
      {"\x7f\xc2\x85", "\\x7f\\x85"},
      {"\xe2\x80\xa8x\xe2\x80\xa9", "\\u2028x\\u2029"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(devicedetails::EscapeText(c.in)), c.out) << c.in;
}

}  // namespace

namespace {

TEST(SourceChoiceParse, NamesEachSourceOnce) {
  const struct {
    const char* text;
    bool ok, announce, dnsSd, wsd;
  } cases[] = {
      {"announce,dns-sd,ws-discovery", true, true, true, true},
      {"dns-sd", true, false, true, false},
      {"announce", true, true, false, false},
      {"ws-discovery,announce", true, true, false, true},
      {"", false, true, true, true},
      {"announce,", false, true, true, true},
      {"dns-sd,dns-sd", false, true, true, true},
      {"DNS-SD", false, true, true, true},
      {"wsd", false, true, true, true},
  };
  for (const auto& c : cases) {
    SourceChoice choice;
    EXPECT_EQ(SourceChoice::Parse(c.text, choice), c.ok) << c.text;
    EXPECT_EQ(choice.announce, c.announce) << c.text;
    EXPECT_EQ(choice.dnsSd, c.dnsSd) << c.text;
    EXPECT_EQ(choice.wsDiscovery, c.wsd) << c.text;
  }
}

}  // namespace

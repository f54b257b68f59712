#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceBudget.h"
#include "app/DeviceKeyTable.h"
#include "app/DeviceRecord.h"
#include "app/MemoryDeviceListView.h"
#include "app/SharePath.h"
#include "platform/Heap.h"
#include "platform/Utf.h"

namespace {

constexpr int64_t kT0 = 1700000000123;
const std::u16string kMarker(CDeviceListModel::kOfflineMarker);

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

class MemoryListView : public MemoryDeviceListView {
 public:
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const auto& item : Items()) out.push_back(U8(item.label));
    return out;
  }
};

class MemoryDetails : public IDeviceDetailsSink {
 public:
  std::u16string text = u"(untouched)";
  int writes = 0;
  void SetDetailsText(const std::u16string& t) override {
    text = t;
    ++writes;
  }
};

class DeviceListTest : public testing::Test {
 protected:
  DeviceListTest() : model(&view, &details) {
    model.SetClock([this] { return now; });
  }

  // The record text that the receiver builds for `datagram` from `sender`, stamped now.
  std::u16string RecordText(const char16_t* sender, const std::string& datagram, bool ipv4 = true) {
    const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
    return BuildDeviceRecord(text, ipv4, sender, now)->GetCompactText();
  }
  void Announce(const char16_t* sender, const std::string& datagram) {
    EXPECT_TRUE(model.OnRecvDevMsg(RecordText(sender, datagram)));
  }
  std::string Details(int index) { return U8(CDeviceListModel::BuildDetailsText(*model.GetDeviceSection(index))); }

  int64_t now = kT0;
  MemoryListView view;
  MemoryDetails details;
  CDeviceListModel model;
};

TEST_F(DeviceListTest, FirstRecordSelectsTheLastItemAndTheNextFillsTheDetails) {
  const std::string datagram = "NAS-01\nfe80::211:32ff:fe01:203\n192.168.1.20\nprinter\n";
  Announce(u"192.168.1.20:50000", datagram);
  EXPECT_EQ(view.GetSelection(), 0);
  EXPECT_EQ(details.text, u"");

  Announce(u"192.168.1.20:50000", datagram);
  EXPECT_EQ(U8(details.text),
            "[192.168.1.20:50000]\r\n"
            "RecvSockType=Ipv4\r\n"
            "RecvTime=2023-11-15 06:13:20.123\r\n"
            "id=NAS-01\r\n"
            "ipv6[0]=fe80::211:32ff:fe01:203\r\n"
            "smbv6[0]=\\\\FE80--211-32FF-FE01-203.ipv6-literal.net\\data\r\n"
            "ipv4[0]=192.168.1.20\r\n"
            "smbv4[0]=\\\\192.168.1.20\\data");
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"NAS-01"});
}

TEST_F(DeviceListTest, LabelMovesBetweenPlainMarkedAndRemoved) {
  enum class Event { Sweep, Record };
  struct Case {
    const char* name;
    bool startMarked;
    Event event;
    bool showOffline;
    int64_t age;           // now - previous RecvTime at the event
    const char* expected;  // the label, or null when the device is gone
  };
  const Case cases[] = {
      {"plain, sweep, show offline", false, Event::Sweep, true, 2001, "NAS-01[离线]"},
      {"plain, sweep", false, Event::Sweep, false, 2001, nullptr},
      {"marked, sweep", true, Event::Sweep, false, 2001, nullptr},
      {"marked, sweep again", true, Event::Sweep, true, 9000, "NAS-01[离线]"},
      {"marked, record after 4001", true, Event::Record, true, 4001, "NAS-01[离线]"},
      {"marked, record after 4000", true, Event::Record, true, 4000, "NAS-01"},
      {"plain, record after 4001", false, Event::Record, false, 4001, "NAS-01[离线]"},
      {"plain, record after 4000", false, Event::Record, false, 4000, "NAS-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryListView v;
    MemoryDetails d;
    CDeviceListModel m(&v, &d);
    int64_t clock = kT0;
    m.SetClock([&clock] { return clock; });
    auto announce = [&] {
      m.OnRecvDevMsg(BuildDeviceRecord(u"NAS-01\n10.0.0.5", true, u"10.0.0.5:50000", clock)->GetCompactText());
    };
    announce();
    ASSERT_EQ(v.Labels(), std::vector<std::string>{"NAS-01"});
    if (c.startMarked) {
      m.SetShowOffline(true);
      clock = kT0 + 2001;
      m.CheckOffline();
      ASSERT_EQ(v.Labels(), std::vector<std::string>{"NAS-01[离线]"});
    }
    m.SetShowOffline(c.showOffline);
    clock = kT0 + c.age;
    if (c.event == Event::Sweep) {
      m.CheckOffline();
    } else {
      announce();
    }
    if (c.expected == nullptr) {
      EXPECT_EQ(v.GetCount(), 0);
      EXPECT_EQ(m.GetDocument().Count(), 0);
    } else {
      EXPECT_EQ(v.Labels(), std::vector<std::string>{c.expected});
      EXPECT_EQ(m.GetDocument().Count(), 1);
    }
  }
}

TEST_F(DeviceListTest, SweepThresholdIsStrictlyMoreThan2000Ms) {
  struct Case {
    int64_t age;
    bool showOffline;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {2000, false, {"A"}},
      {2001, false, {}},
      {2000, true, {"A"}},
      {2001, true, {"A[离线]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    model.Clear();
    now = kT0;
    Announce(u"10.0.0.1:1", "A");
    model.SetShowOffline(c.showOffline);
    now = kT0 + c.age;
    model.CheckOffline();
    EXPECT_EQ(view.Labels(), c.labels);
  }
}

TEST_F(DeviceListTest, SweepRemovesConsecutiveSilentDevicesAndKeepsLiveOnes) {
  Announce(u"10.0.0.1:1", "old-1");
  Announce(u"10.0.0.2:1", "old-2");
  Announce(u"10.0.0.3:1", "old-3");
  now += 1500;
  Announce(u"10.0.0.4:1", "live");
  Announce(u"10.0.0.5:1", "old-5");  // announced now, then made silent below
  now += 600;
  model.GetDocument().FindSection(u"10.0.0.5:1", 0)->SetKeyInt64(u"RecvTime", kT0);
  model.CheckOffline();
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"live"});
  EXPECT_EQ(model.GetDocument().Count(), 1);
  EXPECT_EQ(model.GetDeviceSection(0), model.GetDocument().FindSection(u"10.0.0.4:1", 0));
}

TEST_F(DeviceListTest, RepeatedSweepsChangeAMarkedItemOnlyOnce) {
  Announce(u"10.0.0.1:1", "A");
  view.SetSelection(0);
  model.SetShowOffline(true);
  now += 2001;
  model.CheckOffline();
  const int changesAfterFirst = view.Changes();
  for (int tick = 0; tick < 3; ++tick) {
    now += 1000;
    model.CheckOffline();
  }
  EXPECT_EQ(view.Changes(), changesAfterFirst);
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"A[离线]"});
  EXPECT_EQ(view.GetSelection(), 0);
  EXPECT_EQ(model.GetDeviceSection(0), model.GetDocument().FindSection(u"10.0.0.1:1", 0));
}

TEST_F(DeviceListTest, RemovingTheSelectedDeviceEmptiesTheDetailsEvenWithoutAutoRefresh) {
  Announce(u"10.0.0.1:1", "A");
  Announce(u"10.0.0.2:1", "B");
  Announce(u"10.0.0.3:1", "C");
  model.SetAutoRefresh(false);
  view.SetSelection(2);
  details.text = u"shown";

  ASSERT_TRUE(model.RemoveDevice(0));
  EXPECT_EQ(details.text, u"shown");
  EXPECT_EQ(view.GetSelection(), 1);  // follows its item

  ASSERT_TRUE(model.RemoveDevice(1));
  EXPECT_EQ(details.text, u"");
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"B"});
  EXPECT_EQ(model.GetDocument().Count(), 1);

  EXPECT_FALSE(model.RemoveDevice(1));
  EXPECT_FALSE(model.RemoveDevice(-1));
  EXPECT_EQ(model.GetDocument().Count(), 1);
}

TEST_F(DeviceListTest, DevicesAreKeyedBySenderAddressWithPort) {
  Announce(u"192.168.1.20:50000", "NAS-01");
  Announce(u"192.168.1.20:50000", "NAS-02");
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"NAS-01"});
  Announce(u"192.168.1.20:50000", "NAS-02");
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"NAS-02"});

  Announce(u"192.168.1.20:50001", "NAS-02");
  EXPECT_EQ(view.Labels(), (std::vector<std::string>{"NAS-02", "NAS-02"}));
  EXPECT_EQ(model.GetDocument().Count(), 2);
}

TEST_F(DeviceListTest, RecordContentsReachLabelAndDetails) {
  struct Case {
    const char* name;
    std::vector<std::string> datagrams;  // from one sender, in order
    const char* label;
    std::vector<std::string> detailLines;  // that must appear
    std::vector<std::string> absentLines;  // that must not
  };
  const Case cases[] = {
      {"no identifier", {"\n10.0.0.5"}, "", {"ipv4[0]=10.0.0.5"}, {"id="}},
      {"identifier with blanks", {"  NAS-01  \n10.0.0.5"}, "NAS-01", {"id=NAS-01"}, {}},
      {"keys are never dropped",
       {"N\n10.0.0.5\n10.0.0.6", "N\n10.0.0.7"},
       "N",
       {"ipv4[0]=10.0.0.7", "ipv4[1]=10.0.0.6", "smbv4[1]=\\\\10.0.0.6\\data"},
       {}},
      {"free key line", {"N\nmodel=DS-1"}, "N", {"model=DS-1"}, {}},
      // The later key wins in the store; the label shows it from the next record on.
      {"free line repeats id", {"N\nid=Other"}, "N", {"id=Other"}, {"id=N"}},
      {"free line repeats id, twice", {"N\nid=Other", "N\nid=Other"}, "Other", {"id=Other"}, {"id=N"}},
      {"bare free line is dropped", {"N\nprinter"}, "N", {}, {"printer"}},
      {"ipv6 address", {"N\n::1"}, "N", {"ipv6[0]=::1", "smbv6[0]=\\\\--1.ipv6-literal.net\\data"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model.Clear();
    for (const auto& d : c.datagrams) Announce(u"10.0.0.5:1", d);
    ASSERT_EQ(view.GetCount(), 1);
    EXPECT_EQ(U8(view.Items()[0].label), c.label);
    const std::string text = "\r\n" + Details(0) + "\r\n";
    for (const auto& line : c.detailLines) EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    for (const auto& line : c.absentLines) EXPECT_EQ(text.find("\r\n" + line), std::string::npos) << line;
  }
}

TEST_F(DeviceListTest, RecordTextsWithoutExactlyOneSectionAreIgnored) {
  const std::u16string cases[] = {
      RecordText(u"10.0.0.5:1", "N\n[fe80::1]"),  // a free line that reads as a header
      u"",
      u"id=N",
      u"[a]\r\nid=1\r\n\r\n[b]\r\nid=2",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(U8(text));
    EXPECT_TRUE(model.OnRecvDevMsg(text));
    EXPECT_EQ(view.GetCount(), 0);
    EXPECT_EQ(model.GetDocument().Count(), 0);
  }
}

TEST_F(DeviceListTest, DetailsFollowTheAutoRefreshFlag) {
  Announce(u"10.0.0.1:1", "A");
  Announce(u"10.0.0.2:1", "B");
  ASSERT_EQ(view.GetSelection(), 0);  // the only item when the first record arrived
  view.SetSelection(1);
  model.ShowDeviceDetails();
  EXPECT_EQ(details.text.substr(0, 12), u"[10.0.0.2:1]");

  model.SetAutoRefresh(false);
  const int writes = details.writes;
  view.SetSelection(0);
  model.ShowDeviceDetails();
  Announce(u"10.0.0.1:1", "A");
  EXPECT_EQ(details.writes, writes);
  EXPECT_EQ(details.text.substr(0, 12), u"[10.0.0.2:1]");

  model.SetAutoRefresh(true);
  model.ShowDeviceDetails();
  EXPECT_EQ(details.text.substr(0, 12), u"[10.0.0.1:1]");
}

TEST_F(DeviceListTest, SetDeviceLabelKeepsDataAndSelection) {
  Announce(u"10.0.0.1:1", "A");
  Announce(u"10.0.0.2:1", "B");
  IniSectionInfo* second = model.GetDeviceSection(1);
  view.SetSelection(1);
  EXPECT_TRUE(model.SetDeviceLabel(1, u"B2"));
  EXPECT_EQ(view.Labels(), (std::vector<std::string>{"A", "B2"}));
  EXPECT_EQ(view.GetSelection(), 1);
  EXPECT_EQ(model.GetDeviceSection(1), second);
  EXPECT_EQ(model.FindDeviceIndex(second), 1);

  const int changes = view.Changes();
  EXPECT_FALSE(model.SetDeviceLabel(1, u"B2"));
  EXPECT_TRUE(model.SetDeviceLabel(1, u"b2"));  // labels compare case-sensitively
  EXPECT_FALSE(model.SetDeviceLabel(2, u"X"));
  EXPECT_FALSE(model.SetDeviceLabel(-1, u"X"));
  EXPECT_EQ(view.Changes(), changes + 2);
  EXPECT_EQ(model.FindDeviceIndex(nullptr), -1);
  EXPECT_EQ(model.GetDeviceSection(5), nullptr);
}

TEST_F(DeviceListTest, ExtremeReceiveTimesNeitherWrapNorCrash) {
  struct Case {
    const char* recvTime;
    bool kept;
  };
  const Case cases[] = {
      // clang-format off
      {"-9223372036854775808", false},
      {"9223372036854775807", true},
      {"junk", false},  // reads as 0
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recvTime);
    model.Clear();
    Announce(u"10.0.0.1:1", std::string("A\nRecvTime=") + c.recvTime);
    EXPECT_FALSE(Details(0).empty());
    model.CheckOffline();
    EXPECT_EQ(view.GetCount(), c.kept ? 1 : 0);
  }
}

// "10.a.b.c:30001", a distinct sender for every k below 2^24.
std::u16string Sender(int k) {
  const std::string text = "10." + std::to_string((k >> 16) & 255) + "." + std::to_string((k >> 8) & 255) + "." +
                           std::to_string(k & 255) + ":30001";
  return platform::WidenAscii(text);
}

TEST_F(DeviceListTest, ItemsFollowTheirDevicesThroughRemovalsInTheMiddle) {
  constexpr int kDevices = 40;
  for (int k = 0; k < kDevices; ++k) Announce(Sender(k).c_str(), "dev-" + std::to_string(k));
  now = kT0 + 1500;
  for (int k = 0; k < kDevices; k += 2) Announce(Sender(k).c_str(), "dev-" + std::to_string(k));
  now = kT0 + 2001;
  model.CheckOffline();  // every odd device has been silent for 2001 ms
  ASSERT_EQ(view.GetCount(), kDevices / 2);
  // A new identifier reaches the label with the announcement after the one that brought it.
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < kDevices; k += 2) Announce(Sender(k).c_str(), "new-" + std::to_string(k));
  for (int i = 0; i < view.GetCount(); ++i) {
    SCOPED_TRACE(i);
    IniSectionInfo* device = model.GetDeviceSection(i);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name, Sender(2 * i));
    EXPECT_EQ(U8(view.GetItemLabel(i)), "new-" + std::to_string(2 * i));
    EXPECT_EQ(model.FindDeviceIndex(device), i);
  }
}

TEST_F(DeviceListTest, AViewAttachedWithItemsIsTakenAsItStands) {
  for (int k = 0; k < 3; ++k) Announce(Sender(k).c_str(), "dev-" + std::to_string(k));
  IniSectionInfo* last = model.GetDeviceSection(2);
  EXPECT_EQ(model.FindDeviceIndex(last), 2);
  MemoryListView other;
  other.AppendItem(u"x");
  other.SetItemData(0, last);
  model.SetView(&other);
  EXPECT_EQ(model.FindDeviceIndex(last), 0);
  EXPECT_EQ(model.FindDeviceIndex(model.GetDocument().NamelessSection()), -1);
  model.SetView(&view);
}

TEST_F(DeviceListTest, AFloodOfNewSendersFillsTheListUpToItsBoundOnly) {
  constexpr int kSenders = 100000;
  const std::u16string recordTail =
      u"\r\nRecvSockType=Ipv4\r\nRecvTime=" + platform::WidenAscii(std::to_string(kT0)) + u"\r\nid=x";
  uint64_t heapWhenFull = 0;
  for (int k = 0; k < kSenders; ++k) {
    model.OnRecvDevMsg(u"[" + Sender(k) + u"]" + recordTail);
    if (k + 1 == CDeviceListModel::kMaxDevices) heapWhenFull = platform::HeapBytesInUse();
  }
  EXPECT_EQ(view.GetCount(), CDeviceListModel::kMaxDevices);
  EXPECT_EQ(model.GetDocument().Count(), CDeviceListModel::kMaxDevices);
  EXPECT_EQ(model.DroppedDevices(), static_cast<uint64_t>(kSenders - CDeviceListModel::kMaxDevices));
  // 90,000 more senders left the heap where the full list had it.
  EXPECT_LT(platform::HeapBytesInUse(), heapWhenFull + uint64_t{256} * 1024);
  // The devices already listed still announce; once the sweep frees room, new ones get in.
  model.OnRecvDevMsg(u"[" + Sender(0) + u"]" + recordTail);
  EXPECT_EQ(model.DroppedDevices(), static_cast<uint64_t>(kSenders - CDeviceListModel::kMaxDevices));
  now = kT0 + 2001;
  model.CheckOffline();
  EXPECT_EQ(view.GetCount(), 0);
  EXPECT_EQ(model.GetDocument().Count(), 0);
  Announce(Sender(kSenders).c_str(), "late");
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"late"});
}

TEST_F(DeviceListTest, ADeviceHoldsAtMostItsBoundOfKeys) {
  constexpr int kFreeKeys = 10000;
  constexpr int kPerDatagram = 100;
  uint64_t heapWhenFull = 0;
  for (int first = 0; first < kFreeKeys; first += kPerDatagram) {
    std::string datagram = "NAS";
    for (int k = first; k < first + kPerDatagram; ++k) datagram += "\nfree" + std::to_string(k) + "=value";
    Announce(u"10.0.0.1:30001", datagram);
    if (first == 2 * kPerDatagram) heapWhenFull = platform::HeapBytesInUse();
  }
  IniSectionInfo* device = model.GetDeviceSection(0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Count(), CDeviceListModel::kMaxDeviceKeys);
  // RecvSockType, RecvTime and id came first and stay; the free keys filled the rest.
  EXPECT_EQ(model.DroppedKeys(), static_cast<uint64_t>(kFreeKeys - (CDeviceListModel::kMaxDeviceKeys - 3)));
  EXPECT_LT(platform::HeapBytesInUse(), heapWhenFull + uint64_t{64} * 1024);
  // Keys the device holds still take new values; the receiver's own keys too.
  now = kT0 + 5;
  Announce(u"10.0.0.1:30001", "NAS\nfree0=changed\nfree9999=dropped");
  EXPECT_EQ(device->GetKeyString(u"free0", u""), u"changed");
  EXPECT_EQ(device->FindKey(u"free9999"), nullptr);
  EXPECT_EQ(device->GetKeyInt64(u"RecvTime", 0), kT0 + 5);
}

TEST_F(DeviceListTest, AReceiveTimeAheadOfTheClockIsStoredAsNow) {
  struct Case {
    const char* line;
    int64_t stored;  // what the device keeps
  };
  const Case cases[] = {
      // clang-format off
      {"RecvTime=9223372036854775807", kT0},
      {"RecvTime=1700000000124", kT0},     // 1 ms ahead
      {"RecvTime=  1700000000124 ", kT0},  // blanks around it go with it
      {"RecvTime=[Val]99999999999999", kT0},
      {"RecvTime=1700000000123", kT0},     // now itself stands
      {"RecvTime=1699999990000", 1699999990000},  // the past stands: the sender only hurts itself
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MemoryListView v;
    CDeviceListModel m(&v);
    int64_t clock = kT0;
    m.SetClock([&clock] { return clock; });
    m.OnRecvDevMsg(BuildDeviceRecord(std::u16string(u"NAS\n") + platform::WidenAscii(c.line), true, u"10.0.0.5:1", kT0)
                       ->GetCompactText());
    IniSectionInfo* device = m.GetDeviceSection(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetKeyInt64(u"RecvTime", 0), c.stored);
    EXPECT_EQ(CDeviceListModel::BuildDetailsText(*device).find(u"RecvTime= "), std::u16string::npos);
    // Silent for 2001 ms after the moment it was heard: gone, like any other device.
    clock = std::max(kT0, c.stored) + 2001;
    m.CheckOffline();
    EXPECT_EQ(v.GetCount(), 0);
  }
}

// The merge and the details as the document model spells them out: the record parsed
// into a document of its own, its keys merged with MergeKeysInto, the details built as
// a standalone section. The model reads the record text directly; both must agree.
struct ReferenceList {
  IniFileManager document;
  std::vector<std::u16string> labels;

  void Merge(std::u16string_view text) {
    IniFileManager parsed;
    parsed.ParseText(text, 0);
    if (parsed.Count() != 1) return;
    IniSectionInfo& record = parsed.First()->value;
    IniSectionInfo* device = document.FindSection(record.name, 0);
    if (device == nullptr) {
      labels.push_back(record.GetKeyString(u"id", u""));
      device = document.FindSection(record.name, 1);
    } else {
      size_t index = 0;
      for (auto* n = document.First(); &n->value != device; n = n->next) ++index;
      labels[index] = device->GetKeyString(u"id", u"");
      if (now - device->GetKeyInt64(u"RecvTime", 0) > 4000) labels[index] += kMarker;
    }
    record.MergeKeysInto(device, 1);
    // The receive time is kept as the plain number it reads as, no later than now.
    if (IniKeyInfo* t = device->FindKey(u"RecvTime")) {
      t->value = platform::WidenAscii(std::to_string(std::min(t->ReadInt64(0), now)));
      t->spaceBeforeValue.clear();
      t->spaceAfterValue.clear();
    }
  }
  int64_t now = 0;
  static std::u16string Details(IniSectionInfo& dev) {
    IniSectionInfo d;
    d.name = dev.name;
    for (IniKeyInfo& k : dev) {
      IniKeyInfo* c = d.AddKey(k.name);
      if (k.name == u"RecvTime") {
        c->value = CDeviceListModel::FormatRecvTime(k.ReadInt64(0));
      } else if (k.name.rfind(u"ipv4[", 0) == 0 || k.name.rfind(u"ipv6[", 0) == 0) {
        d.AddKey((k.name[3] == u'4' ? u"smbv4[" : u"smbv6[") + k.name.substr(5))->value =
            sharepath::MakeSharePath(std::u16string_view(k.value));
        c->value = k.ReadString(u"");
      } else {
        c->value = k.ReadString(u"");
      }
    }
    return d.GetCompactText();
  }
};

TEST_F(DeviceListTest, DirectMergeAndDetailsAgreeWithTheDocumentModel) {
  const char16_t* texts[] = {
      u"[a:1]\r\nRecvSockType=Ipv4\r\nRecvTime=1700000000000\r\nid=NAS\r\nipv4[0]=10.0.0.1\r\nipv6[0]=fe80::1%2",
      u"[A:1]\r\nid = spaced \r\n  model  =  x  y  \r\nID=second\r\nipv4[0]=10.0.0.2:445\r\nprinter",
      u"[b:2]\r\nid=[Val]literal\r\nipv4[0]=192.168.001.020\r\nipv6[1]=::ffff:1.2.3.4",
      u"[c:3]\r\nid=[Sec]c:3,model\r\nmodel=M\r\n=x\r\n:c=d\r\n   =   \r\nk=a=b",
      u"[d:4]\nid=lf only\nipv4[0]=1.2.3.4\rstill line",
      u"[e:5]\rid=cr only\ripv6[0]=[::1]:80",
      u"pre\r\n[f:6]\r\nid=after a nameless line",
      u"[g:7]\r\nid=x\r\n[h:8]\r\nid=two sections",
      u"[]\r\nid=no header",
      u"[ ]\r\nid=blank name",
      u"[a:1]\r\nRecvTime=  1700000000500  \r\nipv4[0]=  10.0.0.9 \r\nIPV4[1]=1.1.1.1\r\nrecvtime=5",
      u"[i:9]\r\nipv4[7]=\r\nipv6[x]=fe80::1\r\nid=",
      u"[j:10]\r\nid=[sec]j:10,id",
  };
  ReferenceList reference;
  now = reference.now = 1700000001000;
  for (const char16_t* text : texts) {
    SCOPED_TRACE(U8(text));
    model.MergeDeviceRecord(text);
    reference.Merge(text);
    ASSERT_EQ(model.GetDocument().Count(), reference.document.Count());
    ASSERT_EQ(view.GetCount(), static_cast<int>(reference.labels.size()));
    auto* mine = model.GetDocument().First();
    auto* theirs = reference.document.First();
    for (int i = 0; i < view.GetCount(); ++i, mine = mine->next, theirs = theirs->next) {
      EXPECT_EQ(U8(view.GetItemLabel(i)), U8(reference.labels[i]));
      EXPECT_EQ(U8(mine->value.GetText()), U8(theirs->value.GetText()));
      EXPECT_EQ(U8(CDeviceListModel::BuildDetailsText(mine->value)), U8(ReferenceList::Details(theirs->value)));
    }
  }
  IniSectionInfo nameless;
  nameless.AddKeyValue(u"id", u"x");
  EXPECT_EQ(CDeviceListModel::BuildDetailsText(nameless), u"");
}

TEST(DeviceListText, DetailsShowEachAddressesOwnSharePathAcrossManyAddresses) {
  // More addresses than the details keep at hand, twice round: each line still shows
  // the path of its own address.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 300; ++k) {
      SCOPED_TRACE(k);
      const std::u16string address =
          platform::WidenAscii(k % 2 ? "fe80::" + std::to_string(k) + "%3" : "10.0.1." + std::to_string(k));
      IniSectionInfo device;
      device.name = u"d";
      device.AddKeyValue(k % 2 ? u"ipv6[0]" : u"ipv4[0]", address);
      EXPECT_EQ(CDeviceListModel::BuildDetailsText(device), u"[d]\r\n" + device.First()->value.name + u"=" + address +
                                                                u"\r\nsmbv" + (k % 2 ? u"6" : u"4") + u"[0]=" +
                                                                sharepath::MakeSharePath(std::u16string_view(address)));
    }
  }
}

TEST(DeviceListText, FormatRecvTimeShowsUtcPlus8) {
  const std::pair<int64_t, const char*> cases[] = {
      {1700000000123, "2023-11-15 06:13:20.123"},
      {0, "1970-01-01 08:00:00.000"},
      {-28800001, "1969-12-31 23:59:59.999"},
      {951782400000 - 28800000, "2000-02-29 00:00:00.000"},
      {std::numeric_limits<int64_t>::max(), "292278994-08-17 07:12:55.807"},
      {std::numeric_limits<int64_t>::min(), "-292275055-05-17 00:47:04.192"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(U8(CDeviceListModel::FormatRecvTime(ms)), text) << ms;
}

TEST(DeviceListText, MakeSharePathBuildsTheWindowsSharePath) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"192.168.1.20:50000", "\\\\192.168.1.20\\data"},
      {u"1.2.3.4", "\\\\1.2.3.4\\data"},
      {u"fe80::211:32ff:fe01:203", "\\\\FE80--211-32FF-FE01-203.ipv6-literal.net\\data"},
      {u"[FE80::1%7]:50000", "\\\\FE80--1s7.ipv6-literal.net\\data"},
      {u"::1", "\\\\--1.ipv6-literal.net\\data"},
      {u"printer", ""},
      {u"", ""},
      {nullptr, ""},
  };
  for (const auto& [address, path] : cases) {
    SCOPED_TRACE(address ? U8(address) : "(absent)");
    EXPECT_EQ(U8(sharepath::MakeSharePath(address)), path);
  }
}

TEST(DeviceListText, SmbUrlFromSharePath) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"\\\\192.168.1.20\\data", "smb://192.168.1.20/data"},
      {u"\\\\FE80--211-32FF-FE01-203.ipv6-literal.net\\data", "smb://[FE80::211:32FF:FE01:203]/data"},
      {u"\\\\FE80--1s7.ipv6-literal.net\\data", "smb://[FE80::1%257]/data"},
      {u"\\\\--1.IPV6-LITERAL.NET\\data", "smb://[::1]/data"},
      {u"\\\\nas\\my share\\a#b", "smb://nas/my%20share/a%23b"},
      {u"\\\\nas", "smb://nas"},
      // Not share paths, or a literal that is no IPv6 address.
      {u"", ""},
      {u"\\\\", ""},
      {u"\\\\\\data", ""},
      {u"//192.168.1.20/data", ""},
      {u"\\\\zz.ipv6-literal.net\\data", ""},
      {u"\\\\1-2.ipv6-literal.net\\data", ""},
  };
  for (const auto& [path, url] : cases) {
    SCOPED_TRACE(U8(path));
    EXPECT_EQ(U8(sharepath::SmbUrlFromSharePath(path)), url);
  }
}

TEST(DeviceListText, BuildDetailsTextMatchesPrefixesCaseSensitively) {
  IniFileManager document;
  IniSectionInfo* device = document.FindSection(u"10.0.0.5:1", 1);
  device->AddKeyValue(u"RECVTIME", u"0");
  device->AddKeyValue(u"IPV4[0]", u"10.0.0.5");
  device->AddKeyValue(u"ipv6[2]", u"bad");
  EXPECT_EQ(U8(CDeviceListModel::BuildDetailsText(*device)),
            "[10.0.0.5:1]\r\nRECVTIME=0\r\nIPV4[0]=10.0.0.5\r\nipv6[2]=bad\r\nsmbv6[2]=");
}

TEST(DeviceListText, PayloadTextEndsAtZeroOrAtTheBuffer) {
  const char16_t units[] = {u'[', u'a', u']', 0, u'x'};
  EXPECT_EQ(CDeviceListModel::RecordTextFromPayload(units, sizeof units), u"[a]");
  // No terminator inside the buffer: the text ends with it; an odd byte is ignored.
  EXPECT_EQ(CDeviceListModel::RecordTextFromPayload(units, 3 * sizeof(char16_t) + 1), u"[a]");
  EXPECT_EQ(CDeviceListModel::RecordTextFromPayload(units, 1), u"");
  EXPECT_EQ(CDeviceListModel::RecordTextFromPayload(nullptr, 8), u"");
}

TEST_F(DeviceListTest, OpenSharePathOnlyForASelectedOnlineDevice) {
  EXPECT_EQ(model.GetOpenSharePath(), u"");
  Announce(u"[FE80::1%7]:50000", "N");
  view.SetSelection(0);
  now = kT0 + 2000;
  EXPECT_EQ(U8(model.GetOpenSharePath()), "\\\\FE80--1s7.ipv6-literal.net\\data");
  now = kT0 + 2001;
  EXPECT_EQ(model.GetOpenSharePath(), u"");
}

// The memory a device's strings hold, read from the strings themselves: each one's heap
// block (capacity and terminator, two bytes a unit), none for a string short enough to
// live inside its object.
size_t TextBytes(IniSectionInfo& device) {
  const size_t local = std::u16string().capacity();
  const auto held = [local](const std::u16string& s) { return s.capacity() > local ? 2 * (s.capacity() + 1) : 0; };
  size_t bytes = 0;
  for (IniKeyInfo& key : device)
    for (const std::u16string* s : {&key.name, &key.spaceBeforeName, &key.spaceAfterName, &key.value,
                                    &key.spaceBeforeValue, &key.spaceAfterValue})
      bytes += held(*s);
  return bytes;
}

// The list's bytes as they are held: every device's strings, a record a key, and the
// labels the view keeps.
size_t HeldListBytes(CDeviceListModel& model, const MemoryListView& view) {
  size_t held = 0;
  for (IniSectionInfo& d : model.GetDocument()) held += TextBytes(d) + d.Count() * CDeviceListModel::kKeyBytes;
  for (const auto& item : view.Items()) held += 2 * (item.label.size() + 1);
  return held;
}

TEST_F(DeviceListTest, ValuesThatGrowAndShrinkHoldNoMoreThanTheBudgetCounts) {
  // Each key in turn grows to nearly a datagram's length and shrinks to one character
  // in the next record: a value must not keep the block it once needed.
  struct Case {
    const char* what;
    int devices;
    int keys;
  };
  for (const Case& c : {Case{"one device over every key it may hold", 1, CDeviceListModel::kMaxDeviceKeys - 3},
                        Case{"many devices over a few keys", 40, 12}}) {
    SCOPED_TRACE(c.what);
    model.Clear();
    platform::TrimHeap();
    const uint64_t heapBefore = platform::HeapBytesInUse();
    for (int key = 0; key < c.keys; ++key) {
      for (int d = 0; d < c.devices; ++d) {
        const std::string name = "\nk" + std::to_string(key) + "=";
        Announce(Sender(d).c_str(), "walker" + name + std::string(1900, 'g'));
        Announce(Sender(d).c_str(), "walker" + name + "s");
      }
    }
    ASSERT_EQ(view.GetCount(), c.devices);
    for (IniSectionInfo& d : model.GetDocument()) {
      EXPECT_EQ(d.Count(), 3 + c.keys);
      EXPECT_LE(TextBytes(d), CDeviceListModel::kMaxDeviceTextBytes);
    }
    EXPECT_EQ(model.ListBytes(), HeldListBytes(model, view));
    // The heap, measured apart from any count: what the walk left is what the list holds
    // (its budget's figure) and the small records around it, not a block a key.
    const uint64_t heapGrowth = platform::HeapBytesInUse() - std::min(heapBefore, platform::HeapBytesInUse());
    EXPECT_LT(heapGrowth, model.ListBytes() + uint64_t{512} * static_cast<uint64_t>(c.devices) + uint64_t{64} * 1024);
  }
}

TEST_F(DeviceListTest, ByteBudgetsDropWhatWouldExceedThemAndCountIt) {
  // One device: new keys of 1,000 characters until its budget is spent.
  const std::string value(1000, 'v');
  for (int k = 0; k < 20; ++k) {
    now = kT0 + k;
    Announce(u"10.0.0.1:1", "BIG\nk" + std::to_string(k) + "=" + value);
  }
  IniSectionInfo* device = model.GetDeviceSection(0);
  ASSERT_NE(device, nullptr);
  EXPECT_LE(TextBytes(*device), CDeviceListModel::kMaxDeviceTextBytes);
  EXPECT_GT(TextBytes(*device), CDeviceListModel::kMaxDeviceTextBytes - size_t{2} * 1010);
  EXPECT_NE(device->FindKey(u"k0"), nullptr);
  EXPECT_EQ(device->FindKey(u"k19"), nullptr);
  const uint64_t dropped = model.DroppedKeys();
  EXPECT_GT(dropped, 0u);
  // A longer value past the budget is dropped too, and the key keeps its value; values
  // that do not grow, the receive time among them, are always taken.
  now = kT0 + 100;
  Announce(u"10.0.0.1:1", "BIG\nk0=" + value + value);
  EXPECT_EQ(device->GetKeyString(u"k0", u""), platform::WidenAscii(value));
  EXPECT_EQ(model.DroppedKeys(), dropped + 1);
  Announce(u"10.0.0.1:1", "BIG\nk0=short");
  EXPECT_EQ(device->GetKeyString(u"k0", u""), u"short");
  EXPECT_EQ(device->GetKeyInt64(u"RecvTime", 0), kT0 + 100);
  EXPECT_LE(TextBytes(*device), CDeviceListModel::kMaxDeviceTextBytes);

  // The list: devices that fill their budgets until the list's is spent; later senders
  // are dropped and counted long before the count bound, listed devices still update.
  model.Clear();
  std::string full = "FULL";
  for (int k = 0; k < 7; ++k) full += "\nk" + std::to_string(k) + "=" + std::string(570, 'w');
  const int most = static_cast<int>(CDeviceListModel::kMaxListBytes / CDeviceListModel::kMaxDeviceTextBytes);
  for (int k = 0; k < most; ++k) Announce(Sender(k).c_str(), full);
  EXPECT_LT(view.GetCount(), most);
  EXPECT_GT(model.DroppedDevices(), 0u);
  EXPECT_LE(model.ListBytes(), CDeviceListModel::kMaxListBytes);
  EXPECT_EQ(model.ListBytes(), HeldListBytes(model, view));
  now += 1000;
  Announce(Sender(0).c_str(), full);
  EXPECT_EQ(model.GetDeviceSection(0)->GetKeyInt64(u"RecvTime", 0), now);
  // Once the sweep has freed room, new devices get in again.
  now += 2001;
  model.CheckOffline();
  EXPECT_EQ(model.ListBytes(), 0u);
  Announce(Sender(most).c_str(), full);
  EXPECT_EQ(view.GetCount(), 1);
}

TEST_F(DeviceListTest, AnOrdinaryLanKeepsEveryDeviceAndKey) {
  // 1,000 devices whose datagrams are under 1 KiB: addresses and free lines, one of them
  // as many short keys as a device may hold.
  constexpr int kDevices = 1000;
  std::vector<int> keysOf;
  for (int k = 0; k < kDevices; ++k) {
    std::string datagram = "NAS-" + std::to_string(k) + "\n10.0.0." + std::to_string(k % 250 + 1) +
                           "\nfe80::211:32ff:fe01:" + std::to_string(k % 9999) +
                           "%2\n2001:db8::" + std::to_string(k % 9999) + "\n192.168.1." + std::to_string(k % 250 + 1) +
                           ":445";
    const bool many = k == kDevices / 2;
    for (int line = 0; datagram.size() < 1000; ++line) {
      const std::string next = many ? "\nk" + std::to_string(line) + "="
                                    : "\nfield" + std::to_string(line) + "=" + std::string(30, char('a' + line % 26));
      if (datagram.size() + next.size() >= 1024 || (many && line == CDeviceListModel::kMaxDeviceKeys - 7)) break;
      datagram += next;
    }
    ASSERT_LT(datagram.size(), 1024u);
    Announce(Sender(k).c_str(), datagram);
    Announce(Sender(k).c_str(), datagram);  // and once more, as a live LAN does
    keysOf.push_back(model.GetDeviceSection(k)->Count());
  }
  EXPECT_EQ(view.GetCount(), kDevices);
  EXPECT_EQ(model.DroppedDevices(), 0u);
  EXPECT_EQ(model.DroppedKeys(), 0u);
  EXPECT_EQ(keysOf[kDevices / 2], CDeviceListModel::kMaxDeviceKeys);
  EXPECT_GT(keysOf[0], 20);
}

TEST_F(DeviceListTest, DetailsWorkPerRecordIsBoundedAndTheRefreshRulesHold) {
  // The selected device fills its budget; another device announces again and again.
  std::string big = "BIG";
  for (int k = 0; k < 7; ++k) big += "\nipv4[" + std::to_string(k) + "-" + std::string(500, 'n') + "]=10.0.0.9";
  Announce(u"10.0.0.9:1", big);
  Announce(u"10.0.0.2:1", "OTHER\nmodel=M1");
  view.SetSelection(0);
  model.ShowDeviceDetails();
  const std::u16string shown = details.text;
  ASSERT_NE(shown.find(u"smbv4[0-"), std::u16string::npos);
  EXPECT_LE(shown.size() * 2, 2 * CDeviceListModel::kMaxDeviceTextBytes + 4096) << "bounded by the device's budget";
  const uint64_t builds = model.DetailsBuilds();
  const int writes = details.writes;
  for (int i = 0; i < 100; ++i) Announce(u"10.0.0.2:1", "OTHER\nmodel=M" + std::to_string(i));
  EXPECT_EQ(model.DetailsBuilds(), builds) << "a record of another device builds nothing";
  EXPECT_EQ(details.writes, writes + 100) << "every record refreshes the pane";
  EXPECT_EQ(details.text, shown);
  // Typed text goes at the next refresh.
  details.text = u"typed";
  Announce(u"10.0.0.2:1", "OTHER");
  EXPECT_EQ(details.text, shown);
  // A record of the selected device builds its details once.
  now += 10;
  Announce(u"10.0.0.9:1", "BIG");
  EXPECT_EQ(model.DetailsBuilds(), builds + 1);
  EXPECT_NE(details.text, shown);
  EXPECT_NE(details.text.find(u"06:13:20.133"), std::u16string::npos);

  // A reference into another device stays current with that device's records.
  Announce(u"10.0.0.9:1", "BIG\nmodel=[Sec]10.0.0.2:1,model");
  Announce(u"10.0.0.2:1", "OTHER\nmodel=X1");
  EXPECT_NE(details.text.find(u"\r\nmodel=X1"), std::u16string::npos);
  Announce(u"10.0.0.2:1", "OTHER\nmodel=X2");
  EXPECT_NE(details.text.find(u"\r\nmodel=X2"), std::u16string::npos);
  // Removing the selected device and listing another at its place shows the new one.
  now += 5000;
  model.CheckOffline();
  Announce(u"10.0.0.3:1", "NEW\nmodel=fresh");
  Announce(u"10.0.0.3:1", "NEW\nmodel=fresh");
  EXPECT_NE(details.text.find(u"model=fresh"), std::u16string::npos);
}

TEST(DeviceListText, OneDetailsTextFollowsABoundedNumberOfReferences) {
  // A chain that takes the whole allowance and three keys that each follow it: the
  // first resolves, the reads after it find nothing left and give way.
  constexpr int kLinks = CDeviceListModel::kMaxDetailsReferenceHops - 1;
  IniFileManager document;
  for (int k = 0; k < kLinks; ++k) {
    IniSectionInfo* link = document.FindSection(platform::WidenAscii("s" + std::to_string(k)), 1);
    link->AddKeyValue(u"v", platform::WidenAscii("[Sec]s" + std::to_string(k + 1) + ",v"));
  }
  document.FindSection(platform::WidenAscii("s" + std::to_string(kLinks)), 1)->AddKeyValue(u"v", u"end");
  IniSectionInfo* device = document.FindSection(u"dev", 1);
  for (const char16_t* name : {u"a", u"b", u"c"}) device->AddKeyValue(name, u"[Sec]s0,v");
  EXPECT_EQ(U8(CDeviceListModel::BuildDetailsText(*device)), "[dev]\r\na=end\r\nb=\r\nc=");
  EXPECT_EQ(device->GetKeyString(u"c", u""), u"end") << "a single read keeps its own allowance";
}

TEST_F(DeviceListTest, ReceiveTimeIsStoredAsAPlainNumberOfThePast) {
  struct Case {
    const char* line;
    int64_t stored;
  };
  const Case cases[] = {
      // clang-format off
      {"RecvTime=[Sec]10.0.0.2:1,RecvTime", kT0 - 500},  // the other device's time, once
      {"RecvTime=[Sec]10.0.0.2:1,missing", 0},
      {"RecvTime=[Val]1700000000000", 1700000000000},
      {"RecvTime=[Sec]10.0.0.2:1,future", kT0},
      {"RecvTime=junk", 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    model.Clear();
    now = kT0 - 500;
    Announce(u"10.0.0.2:1", "LIVE\nfuture=99999999999999");
    now = kT0;
    Announce(u"10.0.0.1:1", std::string("REF\n") + c.line);
    IniSectionInfo* device = model.GetDocument().FindSection(u"10.0.0.1:1", 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->FindKey(u"RecvTime")->value, platform::WidenAscii(std::to_string(c.stored)));
    // The live device goes on announcing; the silent one leaves 2 s after its datagram.
    for (int tick = 1; tick <= 3; ++tick) {
      now = kT0 + int64_t{tick} * 1000;
      Announce(u"10.0.0.2:1", "LIVE");
      model.CheckOffline();
    }
    EXPECT_EQ(view.Labels(), std::vector<std::string>{"LIVE"});
  }
}

TEST_F(DeviceListTest, AClockSteppedBackLetsSilentDevicesLeave) {
  now = kT0 + int64_t{3600} * 1000;
  Announce(u"10.0.0.1:1", "A");
  Announce(u"10.0.0.2:1", "B");
  now = kT0;  // the clock is stepped back an hour; A goes on announcing, B falls silent
  model.CheckOffline();
  EXPECT_EQ(model.GetDeviceSection(1)->GetKeyInt64(u"RecvTime", 0), kT0) << "stored as the sweep's now, once";
  for (int tick = 1; tick <= 3; ++tick) {
    now = kT0 + int64_t{tick} * 1000;
    Announce(u"10.0.0.1:1", "A");
    model.CheckOffline();
    EXPECT_EQ(view.GetCount(), tick < 3 ? 2 : 1) << tick;
  }
  EXPECT_EQ(view.Labels(), std::vector<std::string>{"A"});
}

// What an observer is told, and what it can read while it is told.
class RecordingObserver : public IDeviceListObserver {
 public:
  void OnDeviceChange(Change change, IniSectionInfo& device, std::u16string_view id, bool offline) override {
    static const char* const kNames[] = {"appeared", "relabelled", "offline", "online", "left"};
    std::string line = std::string(kNames[static_cast<int>(change)]) + " " + U8(device.name) + " " +
                       U8(std::u16string(id)) + (offline ? " [off]" : "");
    if (IniKeyInfo* address = device.FindKey(u"ipv4[0]")) line += " " + U8(address->value);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

TEST_F(DeviceListTest, TheObserverIsToldEachChangeInOrderWithTheDeviceReadable) {
  RecordingObserver observer;
  model.SetObserver(&observer);
  model.SetShowOffline(true);
  Announce(u"10.0.0.1:1", "A\n1.1.1.1");
  Announce(u"10.0.0.1:1", "B\n2.2.2.2");
  Announce(u"10.0.0.1:1", "B\n2.2.2.2");  // the new id reaches the label
  EXPECT_TRUE(model.IsDeviceOnline(model.GetDeviceSection(0)));
  now += 2001;
  model.CheckOffline();
  EXPECT_FALSE(model.IsDeviceOnline(model.GetDeviceSection(0)));
  now += 1000;
  model.CheckOffline();                   // an equal label: nothing to tell
  Announce(u"10.0.0.1:1", "C\n3.3.3.3");  // 3001 ms after the last: back online
  Announce(u"10.0.0.1:1", "D");
  now += 4001;
  Announce(u"10.0.0.1:1", "D");  // a new id and the marker at once: one change
  Announce(u"10.0.0.1:1", "E");  // a new id that no label shows yet
  model.SetShowOffline(false);
  now += 2001;
  model.CheckOffline();
  EXPECT_EQ(observer.lines, (std::vector<std::string>{
                                "appeared 10.0.0.1:1 A 1.1.1.1",
                                "relabelled 10.0.0.1:1 B 2.2.2.2",
                                "offline 10.0.0.1:1 B [off] 2.2.2.2",
                                "online 10.0.0.1:1 B 3.3.3.3",
                                "relabelled 10.0.0.1:1 C 3.3.3.3",
                                "offline 10.0.0.1:1 D [off] 3.3.3.3",
                                "online 10.0.0.1:1 D 3.3.3.3",
                                "left 10.0.0.1:1 D 3.3.3.3",
                            }));
  EXPECT_FALSE(model.IsDeviceOnline(nullptr));
  model.SetObserver(nullptr);
}

TEST_F(DeviceListTest, WithShowOfflineAFullListOfSilentDevicesMakesRoomForALiveOne) {
  // A peer fills the list, by its device count or by its bytes, and falls silent; the
  // list shows offline devices. A real device then still gets in: the device heard
  // longest ago leaves, as the sweep removes one.
  struct Case {
    const char* what;
    std::string datagram;
    int devices;  // the most that are announced; the list fills before that
  };
  std::string full = "FULL";
  for (int k = 0; k < 7; ++k) full += "\nk" + std::to_string(k) + "=" + std::string(570, 'w');
  for (const Case& c : {Case{"the device bound", "x", CDeviceListModel::kMaxDevices + 1},
                        Case{"the byte bound", full, CDeviceListModel::kMaxDevices}}) {
    SCOPED_TRACE(c.what);
    model.Clear();
    model.SetShowOffline(true);
    RecordingObserver observer;
    model.SetObserver(&observer);
    const uint64_t droppedBefore = model.DroppedDevices();
    // All heard within one second; the first device once more at its end, so that the
    // second is the one heard longest ago.
    int listed = 0;
    for (; listed < c.devices && model.DroppedDevices() == droppedBefore; ++listed) {
      now = kT0 + listed * 1000 / c.devices;
      Announce(Sender(listed).c_str(), c.datagram);
    }
    now = kT0 + 1000;
    Announce(Sender(0).c_str(), c.datagram);
    ASSERT_EQ(model.DroppedDevices(), droppedBefore + 1) << "a live list refuses a new sender";
    const int count = view.GetCount();
    ASSERT_EQ(count, listed - 1);

    // An hour of silence: every device stays, marked.
    now = kT0 + int64_t{3600} * 1000;
    model.CheckOffline();
    ASSERT_EQ(view.GetCount(), count);
    observer.lines.clear();
    const uint64_t evictedBefore = model.EvictedDevices();
    for (int k = 0; k < 2; ++k) Announce(Sender(100000 + k).c_str(), c.datagram);
    EXPECT_EQ(model.DroppedDevices(), droppedBefore + 1);
    const auto evicted = static_cast<int>(model.EvictedDevices() - evictedBefore);
    EXPECT_GE(evicted, 2);
    EXPECT_EQ(view.GetCount(), count - evicted + 2);
    EXPECT_EQ(model.GetDeviceSection(view.GetCount() - 1)->name, Sender(100001));
    // The longest silent first, in the order they were heard: the second device, the
    // third, ..., never the first, heard last.
    const std::string id = c.datagram.substr(0, c.datagram.find('\n'));
    std::vector<std::string> left, expected;
    for (const std::string& line : observer.lines)
      if (line.rfind("left ", 0) == 0) left.push_back(line);
    for (int k = 1; k <= evicted; ++k) expected.push_back("left " + U8(Sender(k)) + " " + id + " [off]");
    EXPECT_EQ(left, expected);
    EXPECT_EQ(view.Labels().back(), id);
    EXPECT_EQ(model.FindDeviceIndex(model.GetDocument().FindSection(Sender(0), 0)), 0);
    EXPECT_EQ(model.ListBytes(), HeldListBytes(model, view));
    model.SetObserver(nullptr);
  }
  model.Clear();
  EXPECT_EQ(model.ListBytes(), 0u);
}

TEST(DeviceBudget, AccountsNeverGoBelowWhatWasCharged) {
  DeviceBudget budget;
  DeviceBudget::Account device;
  budget.ChargeKey(device, 100);
  budget.ReplaceLabel(device, 9);
  EXPECT_EQ(budget.ListBytes(), 100 + DeviceBudget::kKeyBytes + DeviceBudget::LabelBytes(9));
  budget.ReplaceText(device, 100, 40);
  EXPECT_EQ(device.text, 40u);
  // A refund of more than the device was charged is a broken account: it stops the
  // program in every build instead of counting less than the list holds.
  EXPECT_DEATH(budget.ReplaceText(device, 41, 0), "more than was charged");
  budget.RefundDevice(device);
  EXPECT_EQ(budget.ListBytes(), 0u);
  EXPECT_DEATH(budget.ReplaceText(device, 1, 0), "more than was charged");
}

TEST(DeviceKeyTable, FindsKeysAsTheSectionDoes) {
  IniSectionInfo device;
  for (int k = 0; k < CDeviceListModel::kMaxDeviceKeys - 2; ++k)
    device.AddKeyValue(platform::WidenAscii("k" + std::to_string(k)), u"v");
  device.AddKeyValue(u"RecvTime", u"1");
  device.AddKeyValue(u"RECVTIME", u"2");  // never found by name: the first one is
  DeviceKeyTable table;
  ASSERT_TRUE(table.Build(device));
  for (const char16_t* name : {u"k0", u"K77", u"recvtime", u"RecvTime", u"k125", u"missing", u"", u"k1000"}) {
    SCOPED_TRACE(U8(name));
    EXPECT_EQ(table.Find(name), device.FindKey(name));
  }
  IniKeyInfo* added = device.AddKeyValue(u"New", u"x");
  EXPECT_EQ(table.Find(u"new"), nullptr);
  table.Add(added);
  EXPECT_EQ(table.Find(u"NEW"), added);
  for (int k = 0; k < 300; ++k) device.AddKeyValue(platform::WidenAscii("more" + std::to_string(k)), u"v");
  EXPECT_FALSE(table.Build(device)) << "more keys than the table holds";
}

}  // namespace

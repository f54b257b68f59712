// The device events that `nasfinder-cli watch` prints: what the list model tells
// DeviceEventView becomes, and the text and JSON forms of an event.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceRecord.h"
#include "app/sources/SourceHost.h"
#include "platform/Env.h"
#include "platform/Utf.h"
#include "tools/events/DeviceEventView.h"
#include "tools/events/EventFormat.h"

namespace {

// Base clock in milliseconds. The fixture clock starts here, and the IsoTime cases use it as a
// known instant.
constexpr int64_t kT0 = 1700000000123;

// Converts to UTF-8 so the expectations can compare against narrow literals.
std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

class DeviceEventsTest : public testing::Test {
 protected:
  // The family given to the view appears in every event. Members are initialized in declaration
  // order, so view exists before model takes its address. The clock lambda returns now, so tests
  // move time forward by adding to now instead of sleeping.
  DeviceEventsTest() : view("ipv4"), model(&view) {
    model.SetClock([this] { return now; });
    model.SetObserver(&view);
    view.SetModel(&model);
  }

  void Announce(const char16_t* sender, const std::string& datagram) {
    // Decodes the datagram bytes from UTF-8, builds a record keyed by the sender at the current
    // time, and hands its compact text to OnRecvDevMsg.
    const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
    model.OnRecvDevMsg(BuildDeviceRecord(text, true, sender, now)->GetCompactText());
  }
  // The sweep either removes silent devices or, with show-offline set, marks them.
  void Sweep() { model.CheckOffline(); }
  // The events since the last call as text lines.
  std::vector<std::string> Taken() {
    std::vector<std::string> lines;
    // TakeEvents drains the view, so each call returns only the events since the previous one.
    for (const DeviceEvent& e : view.TakeEvents()) lines.push_back(eventformat::EventText(e));
    return lines;
  }

  // now is declared before the model that reads it through the clock.
  int64_t now = kT0;
  DeviceEventView view;
  CDeviceListModel model;
};

using Lines = std::vector<std::string>;

TEST_F(DeviceEventsTest, NewDeviceAppearsWithTheKeysOfItsFirstRecord) {
  // The first line becomes the id and the next two become addresses in order. The key=value line
  // is not counted as an address.
  Announce(u"10.0.0.5:5000", "NAS-01\n10.0.0.5\nfe80::1\nmodel=X");
  const std::vector<DeviceEvent> events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::Appeared);
  const DeviceState& d = events[0].device;
  EXPECT_EQ(d.family, "ipv4");
  EXPECT_EQ(U8(d.key), "10.0.0.5:5000");
  EXPECT_EQ(U8(d.id), "NAS-01");
  ASSERT_EQ(d.addresses.size(), 2u);
  EXPECT_EQ(U8(d.addresses[0]), "10.0.0.5");
  EXPECT_EQ(U8(d.addresses[1]), "fe80::1");
  EXPECT_EQ(d.recvTimeMs, kT0);
  EXPECT_FALSE(d.offline);
  EXPECT_TRUE(view.TakeEvents().empty()) << "events are taken once";
}

TEST_F(DeviceEventsTest, LabelChangeFollowsTheAnnouncementAfterTheNewId) {
  // A new id is reported only on the second record that carries it: the first "B" gives nothing,
  // the second gives a "~" line.
  Announce(u"10.0.0.5:5000", "A");
  Announce(u"10.0.0.5:5000", "A");
  EXPECT_EQ(Taken(), (Lines{"+ 10.0.0.5:5000 A"})) << "a repeat changes no label";
  Announce(u"10.0.0.5:5000", "B");
  EXPECT_EQ(Taken(), Lines{});
  Announce(u"10.0.0.5:5000", "B");
  EXPECT_EQ(Taken(), (Lines{"~ 10.0.0.5:5000 B"}));
}

TEST_F(DeviceEventsTest, SweepRemovesSilentDevicesWithTheirLastKeys) {
  Announce(u"10.0.0.5:5000", "A\n1.1.1.1");
  Announce(u"10.0.0.6:5000", "B");
  now += 1000;
  Announce(u"10.0.0.5:5000", "A\n2.2.2.2");  // a merge that changes no label
  view.TakeEvents();
  // At the sweep B has been silent 2001 ms and goes, while A (1001 ms) stays, so the sweep limit
  // lies between those two values.
  now += 1001;
  Sweep();  // B is 2001 ms silent, A 1001 ms
  std::vector<DeviceEvent> events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, DeviceEvent::Kind::Left);
  EXPECT_EQ(U8(events[0].device.key), "10.0.0.6:5000");
  // A is now 2001 ms silent and leaves. Its event carries the address list from the last merge,
  // which replaced the earlier one, and the time of that merge.
  now += 1000;
  Sweep();
  events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventformat::EventText(events[0]), "- 10.0.0.5:5000 A");
  ASSERT_EQ(events[0].device.addresses.size(), 1u);
  EXPECT_EQ(U8(events[0].device.addresses[0]), "2.2.2.2") << "the keys as they were before the sweep";
  EXPECT_EQ(events[0].device.recvTimeMs, kT0 + 1000);
  EXPECT_EQ(view.GetCount(), 0);
}

TEST_F(DeviceEventsTest, ShowOfflineMarksOnceAndAnnouncementsUnmark) {
  // With show-offline set, a silent device is marked with "!" instead of being removed.
  model.SetShowOffline(true);
  Announce(u"10.0.0.5:5000", "A");
  Taken();
  now += 2001;
  Sweep();
  EXPECT_EQ(Taken(), (Lines{"! 10.0.0.5:5000 A"}));
  now += 1000;
  Sweep();
  EXPECT_EQ(Taken(), Lines{}) << "an equal label is no change";
  now += 1000;  // 4001 ms silent: the first announcement keeps the marker
  // The first announcement after the marker gives no event. The second clears offline and reports
  // "~", the same one-record delay that label changes have.
  Announce(u"10.0.0.5:5000", "A");
  EXPECT_EQ(Taken(), Lines{});
  Announce(u"10.0.0.5:5000", "A");
  const std::vector<DeviceEvent> events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventformat::EventText(events[0]), "~ 10.0.0.5:5000 A");
  EXPECT_FALSE(events[0].device.offline);
}

TEST_F(DeviceEventsTest, ReceiptAfterLongSilenceReportsOffline) {
  // Without a sweep in between (show offline clear), a record whose predecessor is
  // more than 4000 ms old marks the device on receipt.
  Announce(u"10.0.0.5:5000", "A");
  Taken();
  // 4001 ms is just past the 4000 ms limit, so the device is marked on this receipt even without a
  // sweep.
  now += 4001;
  Announce(u"10.0.0.5:5000", "A");
  EXPECT_EQ(Taken(), (Lines{"! 10.0.0.5:5000 A"}));
}

TEST_F(DeviceEventsTest, IdEndingInTheMarkerIsNoOfflineDevice) {
  // The offline marker in UTF-8, used to build ids that already end with it.
  const std::string marker = U8(std::u16string(CDeviceListModel::kOfflineMarker));
  model.SetShowOffline(true);
  Announce(u"10.0.0.5:5000", "A" + marker);
  Announce(u"10.0.0.6:5000", "B");
  Announce(u"10.0.0.6:5000", "B" + marker);
  Announce(u"10.0.0.6:5000", "B" + marker);
  std::vector<DeviceEvent> events = view.TakeEvents();
  // The three events are A appearing, B appearing, and B's change on its second marked record. The
  // first marked record gives nothing, by the same one-record delay.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(U8(events[0].device.id), "A" + marker);
  EXPECT_FALSE(events[0].device.offline);
  EXPECT_EQ(events[2].kind, DeviceEvent::Kind::Changed);
  EXPECT_EQ(U8(events[2].device.id), "B" + marker);
  EXPECT_FALSE(events[2].device.offline);
  now += 2001;
  Sweep();
  events = view.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const DeviceEvent& e : events) {
    EXPECT_EQ(e.kind, DeviceEvent::Kind::Offline);
    EXPECT_TRUE(e.device.offline);
  }
  // Both rows are past 2001 ms, so both are marked by the sweep, and A comes first.
  EXPECT_EQ(U8(events[0].device.id), "A" + marker);
}

TEST_F(DeviceEventsTest, DevicesListsTheCurrentState) {
  model.SetShowOffline(true);
  Announce(u"10.0.0.5:5000", "A\n1.1.1.1");
  // Only A has been silent 2001 ms when the sweep runs, so A is marked while B stays online.
  // Devices lists both in row order.
  now += 2001;
  Announce(u"10.0.0.6:5000", "B");
  Sweep();
  const std::vector<DeviceState> devices = view.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(U8(devices[0].id), "A");
  EXPECT_TRUE(devices[0].offline);
  EXPECT_EQ(U8(devices[1].key), "10.0.0.6:5000");
  EXPECT_FALSE(devices[1].offline);
}

// Builds a DNS-SD host whose key is "dns-sd:" plus the host name. It has fixed SMB and adisk
// services and an SMB open URL for the given address.
sources::SourceHost Host(const std::string& name, const std::string& label, const std::string& address, int64_t heard) {
  sources::SourceHost host;
  host.key = "dns-sd:" + name;
  host.label = label;
  host.hostName = name;
  host.services = {{sources::ServiceKind::kSmb, 445}, {sources::ServiceKind::kAdisk, 9}};
  host.model = "DS220+";
  host.addresses = {address};
  host.senderAddresses = {address};
  host.openUrl = sources::OpenUrl(sources::ServiceKind::kSmb, address, 445);
  host.receivedMs = heard;
  return host;
}

// A DNS-SD host on a row of its own and joined to an announcing device, as watch prints
// them: the host's key and name as they came, escaped once by each form.
TEST_F(DeviceEventsTest, DnsSdRowsCarryTheirSourceFactsInBothForms) {
  struct Case {
    const char* name;
    bool joined;
    std::string hostName, label, address;
    std::string text;       // the text line of its appearance (or join)
    nlohmann::json fields;  // JSON fields beyond family, time and offline
  };
  // The link-local case shows the URL bracketing the address and escaping % as %25. The control
  // case shows the text line escaping backslash, newline and ESC, while the parsed JSON gives the
  // raw text back. The joined case shows the announcing row keeping its key and id and gaining
  // dns-sd as a source.
  const Case cases[] = {
      {"own row",
       false,
       "nas.local",
       "Büro NAS",
       "192.0.2.7",
       "+ dns-sd:nas.local Büro NAS",
       {{"key", "dns-sd:nas.local"},
        {"id", "Büro NAS"},
        {"addresses", {"192.0.2.7"}},
        {"sources", {"dns-sd"}},
        {"services", {{{"type", "_smb._tcp"}, {"port", 445}}, {{"type", "_adisk._tcp"}, {"port", 9}}}},
        {"model", "DS220+"},
        {"open", "smb://192.0.2.7/"}}},
      {"own row, link-local",
       false,
       "nas.local",
       "NAS",
       "fe80::1%eth0",
       "+ dns-sd:nas.local NAS",
       {{"key", "dns-sd:nas.local"}, {"addresses", {"fe80::1%eth0"}}, {"open", "smb://[fe80::1%25eth0]/"}}},
      {"LAN text with a backslash and controls",
       false,
       "a\\b\n.local",
       "x\\y\x1b[2J",
       "192.0.2.8",
       "+ dns-sd:a\\\\b\\n.local x\\\\y\\x1b[2J",
       {{"key", "dns-sd:a\\b\n.local"}, {"id", "x\\y\x1b[2J"}}},
      {"joined to an announcing device",
       true,
       "nas.local",
       "Büro NAS",
       "10.0.0.5",
       "~ 10.0.0.5:5000 NAS-01",
       {{"key", "10.0.0.5:5000"},
        {"id", "NAS-01"},
        {"addresses", {"10.0.0.5"}},
        {"sources", {"announce", "dns-sd"}},
        {"model", "DS220+"},
        {"open", "smb://10.0.0.5/data"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the model and drains the view so each case starts with no rows and no leftover
    // events.
    model.Clear();
    view.TakeEvents();
    if (c.joined) {
      Announce(u"10.0.0.5:5000", "NAS-01\n10.0.0.5");
      // Before the join, the announcing row lists only its own source.
      EXPECT_EQ(nlohmann::json::parse(eventformat::EventJson(view.TakeEvents().at(0)))["sources"],
                nlohmann::json({"announce"}));
    }
    model.OnSourceHost(Host(c.hostName, c.label, c.address, now));
    const std::vector<DeviceEvent> events = view.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << "one event, also for a join that leaves the label";
    EXPECT_EQ(eventformat::EventText(events[0]), c.text);
    const nlohmann::json json = nlohmann::json::parse(eventformat::EventJson(events[0]));
    EXPECT_EQ(json["family"], "ipv4");
    EXPECT_EQ(json["offline"], false);
    // Only the fields listed in the case are compared, beyond the family and offline checks above.
    for (const auto& [field, want] : c.fields.items()) EXPECT_EQ(json[field], want) << field;
    // Devices reports the same sources as the event.
    EXPECT_EQ(view.Devices().at(0).sources, events[0].device.sources);
  }
}

// A change of what DNS-SD found is one "changed" event; a refresh of its liveness none;
// a host that leaves a joined device takes its facts along.
TEST_F(DeviceEventsTest, DnsSdFactsChangeOnceAndLivenessIsSilent) {
  Announce(u"10.0.0.5:5000", "NAS-01\n10.0.0.5");
  model.OnSourceHost(Host("nas.local", "NAS", "192.0.2.7", now));
  view.TakeEvents();
  EXPECT_EQ(model.DroppedKeys(), 0u);
  now += 1000;
  // OnSourceAlive only refreshes liveness, so together with the repeated announcement it produces
  // no event.
  model.OnSourceAlive("dns-sd:nas.local", now);
  Announce(u"10.0.0.5:5000", "NAS-01\n10.0.0.5");
  EXPECT_EQ(Taken(), Lines{}) << "liveness and a repeat change nothing shown";

  sources::SourceHost moved = Host("nas.local", "NAS", "192.0.2.7", now);
  moved.model = "DS920+";
  // The host is at an address the announcing device does not have, so its changed model is a "~"
  // on its own dns-sd row.
  model.OnSourceHost(moved);
  std::vector<DeviceEvent> events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventformat::EventText(events[0]), "~ dns-sd:nas.local NAS");
  EXPECT_EQ(U8(events[0].device.model), "DS920+");

  // A host at the announcing device's address joins that row, which is reported as a change on the
  // row.
  model.OnSourceHost(Host("other.local", "Other", "10.0.0.5", now));
  EXPECT_EQ(Taken(), (Lines{"~ 10.0.0.5:5000 NAS-01"}));
  // When the joined host goes, its facts leave the row: the sources fall back to "announce" and
  // the services empty out.
  model.OnSourceGone("dns-sd:other.local");
  events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].device.sources, (std::vector<std::string>{"announce"}));
  EXPECT_TRUE(events[0].device.services.empty());

  // A row of its own that the source says left leaves at once, with its facts; the
  // announcing device follows at the sweep.
  model.OnSourceGone("dns-sd:nas.local");
  // The own row goes at once on OnSourceGone. Its event comes out together with the sweep's, ahead
  // of the announcing device, which is 2001 ms silent.
  now += 2001;
  Sweep();
  events = view.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(eventformat::EventText(events[0]), "- dns-sd:nas.local NAS");
  EXPECT_EQ(events[0].device.sources, (std::vector<std::string>{"dns-sd"}));
  EXPECT_EQ(eventformat::EventText(events[1]), "- 10.0.0.5:5000 NAS-01");
}

// The label falls back to the address while the computer name is empty. The workgroup string is
// passed with its "Workgroup:" or "Domain:" prefix, which the cases expect to be split into a
// workgroup or a domain field.
sources::SourceHost WsdHost(const std::string& endpoint, const std::string& computer, const std::string& workgroup,
                            const std::string& address, int64_t heard) {
  sources::SourceHost host;
  host.source = sources::SourceKind::kWsDiscovery;
  host.key = "ws-discovery:" + endpoint;
  host.label = computer.empty() ? address : computer;
  host.hostName = computer;
  host.workgroup = workgroup;
  host.services = {{sources::ServiceKind::kSmb, 445}};
  host.addresses = {address};
  host.senderAddresses = {address};
  host.openUrl = sources::OpenUrl(sources::ServiceKind::kSmb, address, 445);
  host.receivedMs = heard;
  return host;
}

// A WS-Discovery host on a row of its own (by its address until its computer name is
// known) and joined to an announcing device, as watch prints them.
TEST_F(DeviceEventsTest, WsdRowsCarryTheComputerAndItsWorkgroupOrDomain) {
  struct Case {
    const char* name;
    bool joined;
    std::string computer, workgroup, address;
    std::string text;       // the text line of its appearance (or join)
    nlohmann::json fields;  // JSON fields beyond family, time and offline
    // JSON fields the case requires to be missing.
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"before its name is known",
       false,
       "",
       "",
       "192.0.2.9",
       "+ ws-discovery:urn:uuid:1 192.0.2.9",
       {{"key", "ws-discovery:urn:uuid:1"},
        {"id", "192.0.2.9"},
        {"addresses", {"192.0.2.9"}},
        {"sources", {"ws-discovery"}},
        {"services", {{{"type", "_smb._tcp"}, {"port", 445}}}},
        {"open", "smb://192.0.2.9/"}},
       {"model", "computer", "workgroup", "domain"}},
      {"named, in a workgroup",
       false,
       "NASWSD",
       "Workgroup:TESTGRP",
       "fe80::2%eth0",
       "+ ws-discovery:urn:uuid:1 NASWSD",
       {{"id", "NASWSD"},
        {"computer", "NASWSD"},
        {"workgroup", "TESTGRP"},
        {"addresses", {"fe80::2%eth0"}},
        {"open", "smb://[fe80::2%25eth0]/"}},
       {"domain"}},
      {"named, in a domain",
       false,
       "PC\x1b[2J",
       "Domain:CORP",
       "192.0.2.9",
       "+ ws-discovery:urn:uuid:1 PC\\x1b[2J",
       {{"id", "PC\x1b[2J"}, {"computer", "PC\x1b[2J"}, {"domain", "CORP"}},
       {"workgroup"}},
      {"joined to an announcing device",
       true,
       "NASWSD",
       "Workgroup:TESTGRP",
       "10.0.0.5",
       "~ 10.0.0.5:5000 NAS-01",
       {{"key", "10.0.0.5:5000"},
        {"id", "NAS-01"},
        {"sources", {"announce", "ws-discovery"}},
        {"services", {{{"type", "_smb._tcp"}, {"port", 445}}}},
        {"computer", "NASWSD"},
        {"workgroup", "TESTGRP"},
        {"open", "smb://10.0.0.5/data"}},
       {"model"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model.Clear();
    view.TakeEvents();
    if (c.joined) {
      Announce(u"10.0.0.5:5000", "NAS-01\n10.0.0.5");
      view.TakeEvents();
    }
    model.OnSourceHost(WsdHost("urn:uuid:1", c.computer, c.workgroup, c.address, now));
    const std::vector<DeviceEvent> events = view.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(eventformat::EventText(events[0]), c.text);
    const nlohmann::json json = nlohmann::json::parse(eventformat::EventJson(events[0]));
    for (const auto& [field, want] : c.fields.items()) EXPECT_EQ(json[field], want) << field;
    for (const char* field : c.absent) EXPECT_FALSE(json.contains(field)) << field;
    // The event line without its "event" field must equal DeviceJson of the listed device.
    nlohmann::json state = json;
    state.erase("event");
    EXPECT_EQ(nlohmann::json::parse(eventformat::DeviceJson(view.Devices().at(0))), state) << "devices --json alike";
  }
}

// Hosts of both sources at one address share a row: each change is one event, the row
// keeps the key it appeared with, and the marks and facts follow the hosts it holds.
TEST_F(DeviceEventsTest, ARowOfBothSourcesKeepsItsKeyAndFollowsItsHosts) {
  // Two WS-Discovery hosts at different addresses make two rows. The unnamed one is labelled by
  // its address, the named one by its computer name.
  model.OnSourceHost(WsdHost("urn:uuid:1", "", "", "192.0.2.7", now));
  model.OnSourceHost(WsdHost("urn:uuid:2", "OTHER", "", "192.0.2.8", now));
  EXPECT_EQ(Taken(), (Lines{"+ ws-discovery:urn:uuid:1 192.0.2.7", "+ ws-discovery:urn:uuid:2 OTHER"}));

  // DNS-SD's instance name goes first in the label; the row stays the one WSD made.
  model.OnSourceHost(Host("nas.local", "Büro NAS", "192.0.2.7", now));
  std::vector<DeviceEvent> events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventformat::EventText(events[0]), "~ ws-discovery:urn:uuid:1 Büro NAS");
  nlohmann::json json = nlohmann::json::parse(eventformat::EventJson(events[0]));
  EXPECT_EQ(json["sources"], nlohmann::json({"dns-sd", "ws-discovery"}));
  EXPECT_EQ(json["services"],
            nlohmann::json({{{"type", "_smb._tcp"}, {"port", 445}}, {{"type", "_adisk._tcp"}, {"port", 9}}}))
      << "each service once";
  EXPECT_EQ(json["model"], "DS220+");
  EXPECT_EQ(json["addresses"], nlohmann::json({"192.0.2.7"}));
  // GetItemMark lists a row's sources, and each row's mark is kept separately.
  EXPECT_EQ(view.GetItemMark(0), u" · DNS-SD · WSD");
  EXPECT_EQ(view.GetItemMark(1), u" · WSD") << "each row its own marks";

  // The computer name arriving leaves the label as it is: one change of the facts.
  model.OnSourceHost(WsdHost("urn:uuid:1", "NASWSD", "Workgroup:G", "192.0.2.7", now));
  events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventformat::EventText(events[0]), "~ ws-discovery:urn:uuid:1 Büro NAS");
  EXPECT_EQ(U8(events[0].device.computer), "NASWSD");
  EXPECT_EQ(U8(events[0].device.workgroup), "G");
  model.OnSourceAlive("ws-discovery:urn:uuid:1", now);
  EXPECT_EQ(Taken(), Lines{}) << "liveness is silent";

  // DNS-SD leaves: the computer name labels the row, under the same key.
  model.OnSourceGone("dns-sd:nas.local");
  events = view.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventformat::EventText(events[0]), "~ ws-discovery:urn:uuid:1 NASWSD");
  EXPECT_EQ(events[0].device.sources, (std::vector<std::string>{"ws-discovery"}));
  EXPECT_TRUE(events[0].device.model.empty());
  EXPECT_EQ(view.GetItemMark(0), u" · WSD");

  // A DNS-SD host coming first keys the row, and WSD's Bye leaves it to DNS-SD.
  model.OnSourceHost(Host("other.local", "Other NAS", "192.0.2.8", now));
  EXPECT_EQ(Taken(), (Lines{"~ ws-discovery:urn:uuid:2 Other NAS"}));
  model.OnSourceGone("ws-discovery:urn:uuid:2");
  EXPECT_EQ(Taken(), (Lines{"~ ws-discovery:urn:uuid:2 Other NAS"})) << "the key it appeared with";
  model.OnSourceGone("dns-sd:other.local");
  model.OnSourceGone("ws-discovery:urn:uuid:1");
  // The Left events come in the order of the OnSourceGone calls.
  EXPECT_EQ(Taken(), (Lines{"- ws-discovery:urn:uuid:2 Other NAS", "- ws-discovery:urn:uuid:1 NASWSD"}));

  // An announcing device with hosts of both sources names all three.
  Announce(u"10.0.0.5:5000", "NAS-01\n10.0.0.5");
  model.OnSourceHost(WsdHost("urn:uuid:3", "NASWSD", "", "10.0.0.5", now));
  model.OnSourceHost(Host("nas.local", "NAS", "10.0.0.5", now));
  events = view.TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(eventformat::EventText(events.back()), "~ 10.0.0.5:5000 NAS-01");
  EXPECT_EQ(events.back().device.sources, (std::vector<std::string>{"announce", "dns-sd", "ws-discovery"}));
}

// Cases cover: C0 controls, DEL, C1 and the two Unicode line separators become escapes; a
// backslash is doubled; quotes stay; an unpaired surrogate becomes U+FFFD; other text passes
// through as UTF-8.
TEST(EventFormat, EscapeForLineKeepsEveryEventOnOneLine) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"NAS-01 with spaces", "NAS-01 with spaces"},
      {u"a\nb\rc\td", "a\\nb\\rc\\td"},
      {u"\x1b[31m\x7f\x01", "\\x1b[31m\\x7f\\x01"},
      {std::u16string(u"z\0y", 3), "z\\x00y"},
      {u"back\\slash \"quoted\"", "back\\\\slash \"quoted\""},
      {u"\u0085\u009f\u2028\u2029", "\\u0085\\u009f\\u2028\\u2029"},
      {u"\u00e9\u79bb\U0001F600", "\u00e9\u79bb\U0001F600"},
      {std::u16string(1, char16_t(0xD800)) + u"x" + std::u16string(1, char16_t(0xDC00)), "\uFFFDx\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(eventformat::EscapeForLine(c.in), c.out) << U8(c.in);
}

// The terminal form of listen and devices: the lines and backslashes of a record stay,
// every other control character is escaped as in an event line.
TEST(EventFormat, EscapeForTerminalKeepsLinesAndEscapesEveryControl) {
  // Unlike EscapeForLine, newlines and backslashes pass through unchanged, so multi-line records
  // print as they are, while every other control is escaped.
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"[NAS]\nid=NAS-01\nsmbv4[0]=\\\\1.2.3.4\\data", "[NAS]\nid=NAS-01\nsmbv4[0]=\\\\1.2.3.4\\data"},
      {u"NAS-01\x1b]0;owned\x07\x1b[2K\x1b[1A", "NAS-01\\x1b]0;owned\\x07\\x1b[2K\\x1b[1A"},
      {u"a\rb\tc\x7f\x01", "a\\rb\\tc\\x7f\\x01"},
      {std::u16string(u"z\0y", 3), "z\\x00y"},
      {u"\u0085\u009b31m\u009f\u2028\u2029", "\\u0085\\u009b31m\\u009f\\u2028\\u2029"},
      {u"\u00a0\u00e9\u79bb\U0001F600\u2027\u202a", "\u00a0\u00e9\u79bb\U0001F600\u2027\u202a"},
      {std::u16string(1, char16_t(0xD800)) + u"x" + std::u16string(1, char16_t(0xDC00)), "\uFFFDx\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(eventformat::EscapeForTerminal(c.in), c.out) << U8(c.in);
}

// JSON escapes what a terminal or a line-based reader would act on, C1 and the Unicode
// line separators included, and the line still parses back to the same text.
TEST(EventFormat, JsonEscapesEveryControlCharacter) {
  struct Case {
    std::u16string id;
    const char* escaped;
  } cases[] = {
      {u"a\u0085b", "a\\u0085b"},
      {u"a\u009b2Jb", "a\\u009b2Jb"},
      {u"a\u2028b", "a\\u2028b"},
      {u"a\u2029b", "a\\u2029b"},
      {u"a\u0080\u009f", "a\\u0080\\u009f"},
      {u"a\x7f", "a\\u007f"},
      {u"a\x1b[1Ab", "a\\u001b[1Ab"},
      {u"\u00a0\u00e9\u2027\u202a", "\u00a0\u00e9\u2027\u202a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.id));
    DeviceState device;
    device.family = "ipv4";
    device.key = u"10.0.0.5:5000";
    device.id = c.id;
    device.addresses = {c.id};
    const std::string line = eventformat::DeviceJson(device);
    EXPECT_NE(line.find(std::string("\"id\":\"") + c.escaped + "\""), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("\"addresses\":[\"") + c.escaped + "\"]"), std::string::npos) << line;
    // Every byte of the line must be printable ASCII or part of a UTF-8 sequence, and the raw
    // UTF-8 forms of C1 and the line separators must not appear.
    for (unsigned char b : line) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << line;
    for (const char* raw : {"\xc2\x80", "\xc2\x85", "\xc2\x9b", "\xc2\x9f", "\xe2\x80\xa8", "\xe2\x80\xa9"})
      EXPECT_EQ(line.find(raw), std::string::npos) << line;
    // The escaped line parses back to the original text.
    EXPECT_EQ(nlohmann::json::parse(line).at("id").get<std::string>(), U8(c.id));
    DeviceEvent event;
    event.kind = DeviceEvent::Kind::Appeared;
    event.device = device;
    EXPECT_NE(eventformat::EventJson(event).find(c.escaped), std::string::npos);
  }
}

// The offset is in seconds but only whole minutes are used. For example, 8*3600+5*60+43 shifts the
// time by 8:05 and prints "+08:05", and the negative offset shifts back by the same 8:05. The -1
// case shows milliseconds rounded toward earlier time. Years 0000 through 9999 are formatted;
// anything outside that range, including the int64 extremes, gives an empty string.
TEST(EventFormat, IsoTimeWithMillisecondsAndOffset) {
  struct Case {
    int64_t ms;
    int32_t offset;
    const char* out;
  } cases[] = {
      {kT0, 0, "2023-11-14T22:13:20.123+00:00"},
      {kT0, 8 * 3600, "2023-11-15T06:13:20.123+08:00"},
      {kT0, -(3 * 3600 + 30 * 60), "2023-11-14T18:43:20.123-03:30"},
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {0, 8 * 3600 + 5 * 60 + 43, "1970-01-01T08:05:00.000+08:05"},  // a local mean time
      {0, -(8 * 3600 + 5 * 60 + 43), "1969-12-31T15:55:00.000-08:05"},
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
      {-62167219200000, 0, "0000-01-01T00:00:00.000+00:00"},
      {253402300799999, 0, "9999-12-31T23:59:59.999+00:00"},
      {253402300800000, 0, ""},  // year 10000
      {-62167219200001, 0, ""},
      {std::numeric_limits<int64_t>::max(), 3600, ""},
      {std::numeric_limits<int64_t>::min(), -3600, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(eventformat::IsoTime(c.ms, c.offset), c.out) << c.ms << " " << c.offset;
}

TEST(EventFormat, LocalOffsetFollowsTheTimeZone) {
  const auto saved = platform::GetEnv(u"TZ");
  // A POSIX TZ string writes the offset with the opposite sign: "XST-8" is 8 hours ahead of UTC
  // and "NST+3:30" is 3.5 hours behind.
  ASSERT_TRUE(platform::SetEnv(u"TZ", u"XST-8"));
  EXPECT_EQ(eventformat::LocalUtcOffsetSeconds(kT0), 8 * 3600);
  ASSERT_TRUE(platform::SetEnv(u"TZ", u"NST+3:30"));
  EXPECT_EQ(eventformat::LocalUtcOffsetSeconds(kT0), -(3 * 3600 + 30 * 60));
  ASSERT_TRUE(platform::SetEnv(u"TZ", u"UTC0"));
  EXPECT_EQ(eventformat::LocalUtcOffsetSeconds(kT0), 0);
  // An instant far beyond any calendar date gives an offset of 0.
  EXPECT_EQ(eventformat::LocalUtcOffsetSeconds(std::numeric_limits<int64_t>::max()), 0);
  // Restores TZ so that later tests see the environment as it was.
  if (saved)
    platform::SetEnv(u"TZ", *saved);
  else
    platform::UnsetEnv(u"TZ");
}

TEST(EventFormat, JsonLineCarriesEveryFieldAndParsesBack) {
  const auto saved = platform::GetEnv(u"TZ");
  ASSERT_TRUE(platform::SetEnv(u"TZ", u"XST-8"));
  DeviceEvent e;
  e.kind = DeviceEvent::Kind::Left;
  e.device.family = "ipv6";
  e.device.key = u"[FE80::1%2]:5000";
  // The id mimics a closing brace, a newline and a new event object, and ends in an unpaired low
  // surrogate that is expected back as U+FFFD.
  e.device.id = u"x\"},\n{\"event\":\"appeared\u2028\x1b" + std::u16string(1, char16_t(0xDFFF));
  e.device.addresses = {u"fe80::1", u"10.0.0.1"};
  e.device.recvTimeMs = kT0;
  e.device.offline = true;
  const std::string line = eventformat::EventJson(e);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  const nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["event"], "left");
  EXPECT_EQ(parsed["family"], "ipv6");
  EXPECT_EQ(parsed["key"], "[FE80::1%2]:5000");
  EXPECT_EQ(parsed["id"], "x\"},\n{\"event\":\"appeared\u2028\x1b\uFFFD");
  EXPECT_EQ(parsed["addresses"], nlohmann::json::array({"fe80::1", "10.0.0.1"}));
  EXPECT_EQ(parsed["time"], "2023-11-15T06:13:20.123+08:00");
  EXPECT_EQ(parsed["offline"], true);
  EXPECT_EQ(line.rfind("{\"event\":\"left\",\"family\":\"ipv6\",\"key\":", 0), 0u) << "fields in a fixed order";

  // An instant with no representable date gives a null time instead of an empty string.
  e.device.recvTimeMs = std::numeric_limits<int64_t>::max();
  const nlohmann::json state = nlohmann::json::parse(eventformat::DeviceJson(e.device));
  EXPECT_FALSE(state.contains("event"));
  EXPECT_TRUE(state["time"].is_null()) << "a time no calendar date can show";
  if (saved)
    platform::SetEnv(u"TZ", *saved);
  else
    platform::UnsetEnv(u"TZ");
}

}  // namespace

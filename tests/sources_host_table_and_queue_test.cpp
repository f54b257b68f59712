// DnsSdHostTable, OpenUrl and SourceEventQueue without a daemon: instances into hosts,
// liveness, bounds, and delivery on the consumer's thread.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/sources/DnsSdHostTable.h"
#include "app/sources/SourceEventQueue.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "tests/PumpWait.h"

namespace {

using sources::DnsSdHostTable;
using sources::HostFamily;
using sources::InstanceKey;
using sources::ResolvedAddress;
using sources::ServiceKind;
using sources::SourceHost;

// Exercises DnsSdHostTable, OpenUrl and SourceEventQueue directly, with no discovery daemon. A
// table is fed instances through AddInstance, Resolved and SetDeviceInfoModel, and the tests read
// back the HostChange list that TakeChanges drains, the hosts of each family, and the counters
// that bound what peers may publish. DueProbes, ProbeResult and RefreshAlive drive liveness with
// explicit millisecond times. Namer turns interface indexes 7 and 8 into eth0 and wlan0, which
// appear as IPv6 zone suffixes. V4 and V6 build ResolvedAddress values on interface 7 unless told
// otherwise, and the queue test posts from one thread and checks coalesced delivery on the pumping
// thread.
std::string Namer(uint32_t index) { return index == 7 ? "eth0" : index == 8 ? "wlan0" : ""; }

// Only the first four bytes are set; the default interface 7 is the one Namer calls eth0.
ResolvedAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t ifIndex = 7) {
  ResolvedAddress r;
  r.bytes[0] = a, r.bytes[1] = b, r.bytes[2] = c, r.bytes[3] = d;
  r.ifIndex = ifIndex;
  return r;
}

// Copies the listed bytes in order from the start of bytes; with the default interface 7,
// link-local results carry the zone eth0.
ResolvedAddress V6(std::initializer_list<uint8_t> bytes, uint32_t ifIndex = 7) {
  ResolvedAddress r;
  std::size_t i = 0;
  for (uint8_t b : bytes) r.bytes[i++] = b;
  r.ifIndex = ifIndex;
  return r;
}

// Default ports are left out of the URL (445 for smb, 443 for davs) and other ports are appended;
// IPv6 literals go in brackets with the zone's % written as %25, kWebDav uses http, and kAdisk,
// kDeviceInfo or an empty address give no URL.
TEST(OpenUrlTest, SchemeAddressAndPortByService) {
  struct Case {
    ServiceKind kind;
    std::string address;
    uint16_t port;
    std::string url;
  };
  const Case cases[] = {
      {ServiceKind::kSmb, "192.0.2.7", 445, "smb://192.0.2.7/"},
      {ServiceKind::kSmb, "fe80::1%eth0", 445, "smb://[fe80::1%25eth0]/"},
      {ServiceKind::kSmb, "2001:db8::7", 1445, "smb://[2001:db8::7]:1445/"},
      {ServiceKind::kAfp, "192.0.2.7", 548, "afp://192.0.2.7/"},
      {ServiceKind::kNfs, "192.0.2.7", 2049, "nfs://192.0.2.7/"},
      {ServiceKind::kWebDavs, "192.0.2.7", 443, "davs://192.0.2.7/"},
      {ServiceKind::kWebDavs, "192.0.2.7", 8443, "davs://192.0.2.7:8443/"},
      {ServiceKind::kWebDav, "192.0.2.7", 5005, "http://192.0.2.7:5005/"},
      {ServiceKind::kAdisk, "192.0.2.7", 9, ""},
      {ServiceKind::kDeviceInfo, "192.0.2.7", 0, ""},
      {ServiceKind::kSmb, "", 445, ""},
  };
  // Streaming the address names the failing row, since every case shares one EXPECT.
  for (const Case& c : cases) EXPECT_EQ(sources::OpenUrl(c.kind, c.address, c.port), c.url) << c.address;
}

// One host seen on two interfaces with SMB, a backup disk and its model: one row a family.
TEST(DnsSdHostTableTest, InstancesOfOneHostOnSeveralInterfacesAreOneHostAFamily) {
  // Namer is called to name the interface of each link-local address.
  DnsSdHostTable table(&Namer);
  // Keys differ by family, instance name, kind and interface index: the first four share the IPv6
  // family and the name, and smbV4 repeats the SMB instance in the IPv4 family.
  const InstanceKey smbEth{HostFamily::kV6, "NAS", ServiceKind::kSmb, 7};
  const InstanceKey smbWlan{HostFamily::kV6, "NAS", ServiceKind::kSmb, 8};
  const InstanceKey adisk{HostFamily::kV6, "NAS", ServiceKind::kAdisk, 7};
  const InstanceKey info{HostFamily::kV6, "NAS", ServiceKind::kDeviceInfo, 7};
  const InstanceKey smbV4{HostFamily::kV4, "NAS", ServiceKind::kSmb, 7};
  for (const InstanceKey& k : {smbEth, smbWlan, adisk, info, smbV4}) ASSERT_TRUE(table.AddInstance(k));
  // A key already known is refused, so a repeated browse result adds nothing.
  EXPECT_FALSE(table.AddInstance(smbEth)) << "known already";
  // The model arrives before any address and is attached once the host exists.
  table.SetDeviceInfoModel(info, "RackMac");
  // The host names differ in case, NAS.local and nas.local, yet all resolve into one host keyed
  // dns-sd:nas.local, so the host name is matched without regard to case; the 1000 becomes the
  // host's receivedMs.
  ASSERT_TRUE(
      table.Resolved(smbEth, "NAS.local", V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7), 445, 1000, 0));
  ASSERT_TRUE(table.Resolved(smbWlan, "nas.local", V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 8),
                             445, 1000, 0));
  ASSERT_TRUE(
      table.Resolved(adisk, "nas.local", V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7), 9, 1000, 0));
  // The SMB instance resolved in IPv4 makes a second host of the same name in the other family.
  ASSERT_TRUE(table.Resolved(smbV4, "nas.local", V4(192, 0, 2, 7), 445, 1000, 0));

  // Two changes: one new host per family, however many instances resolved into it.
  std::vector<sources::HostChange> changes = table.TakeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(table.HostCount(HostFamily::kV6), 1u);
  const SourceHost v6 = *table.Host(HostFamily::kV6, "nas.local");
  EXPECT_EQ(v6.key, "dns-sd:nas.local");
  EXPECT_EQ(v6.label, "NAS");
  EXPECT_EQ(v6.model, "RackMac");
  EXPECT_TRUE(v6.backupDisk);
  // The adisk instance both sets backupDisk and is listed as a service with its port; the
  // device-info instance adds only the model.
  EXPECT_EQ(v6.services, (std::vector<sources::SourceService>{{ServiceKind::kSmb, 445}, {ServiceKind::kAdisk, 9}}));
  // The routable address first: it opens without a zone.
  EXPECT_EQ(v6.addresses, (std::vector<std::string>{"2001:db8::7", "fe80::1%eth0"}));
  // openUrl is built from the first address and the SMB service, whose default port is left out.
  EXPECT_EQ(v6.openUrl, "smb://[2001:db8::7]/");
  const SourceHost v4 = *table.Host(HostFamily::kV4, "nas.local");
  EXPECT_EQ(v4.addresses, std::vector<std::string>{"192.0.2.7"});
  EXPECT_EQ(v4.model, "") << "the model came in the other family";

  // Leaves with its last instance, not before; the model's own remove leaves it listed.
  table.RemoveInstance(smbEth);
  table.RemoveInstance(info);
  changes = table.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_TRUE(changes[0].host.has_value());
  EXPECT_EQ(changes[0].host->model, "");
  EXPECT_EQ(changes[0].host->addresses, (std::vector<std::string>{"2001:db8::7", "fe80::1%eth0"}));
  table.RemoveInstance(smbWlan);
  // Only the adisk instance remains and it still holds an address, so the host is updated rather
  // than gone.
  EXPECT_FALSE(table.TakeChanges()[0].host->addresses.empty());
  // With the last instance gone, the change carries the key and no host.
  table.RemoveInstance(adisk);
  changes = table.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].key, "dns-sd:nas.local");
  EXPECT_FALSE(changes[0].host.has_value()) << "gone";
  EXPECT_EQ(table.HostCount(HostFamily::kV6), 0u);
  // The IPv4 host keeps its own instance, so removals in one family leave the other alone.
  EXPECT_EQ(table.HostCount(HostFamily::kV4), 1u);
}

// The host is resolved and removed between two TakeChanges calls, so TakeChanges reports neither
// its arrival nor its departure.
TEST(DnsSdHostTableTest, HostNeverToldIsNotToldGone) {
  DnsSdHostTable table(&Namer);
  const InstanceKey k{HostFamily::kV4, "X", ServiceKind::kSmb, 7};
  table.AddInstance(k);
  table.Resolved(k, "x.local", V4(192, 0, 2, 9), 445, 1, 0);
  table.RemoveInstance(k);
  EXPECT_TRUE(table.TakeChanges().empty());
}

TEST(DnsSdHostTableTest, TwoMissesInARowMakeAHostOfflineAndAnAnswerBringsItBack) {
  DnsSdHostTable table(&Namer);
  const InstanceKey smb{HostFamily::kV4, "NAS", ServiceKind::kSmb, 7};
  const InstanceKey adisk{HostFamily::kV4, "NAS", ServiceKind::kAdisk, 7};
  table.AddInstance(adisk);
  table.AddInstance(smb);
  table.Resolved(adisk, "nas.local", V4(192, 0, 2, 7), 9, 1000, 0);
  table.Resolved(smb, "nas.local", V4(192, 0, 2, 7), 1445, 1000, 0);
  table.TakeChanges();
  // The first probe falls due a full kProbeIntervalMs after the time passed as Resolved's last
  // argument, 0 here, not after the 1000 ms that became receivedMs.
  const int64_t interval = DnsSdHostTable::kProbeIntervalMs;
  EXPECT_TRUE(table.DueProbes(interval - 1, 8).empty()) << "a fresh host is not probed at once";
  std::vector<sources::ProbeTarget> due = table.DueProbes(interval, 8);
  ASSERT_EQ(due.size(), 1u);
  // Two instances share the host, and the probe targets the SMB port 1445.
  EXPECT_EQ(due[0].port, 1445) << "the file service's port, never _adisk's";
  // While a probe is outstanding, the host is not offered again.
  EXPECT_TRUE(table.DueProbes(interval, 8).empty()) << "one probe at a time";

  // ProbeResult takes the answered flag, the received time 2000 and the time of the result; one
  // miss changes nothing visible.
  table.ProbeResult(HostFamily::kV4, "nas.local", false, 2000, interval + 2000);
  EXPECT_TRUE(table.TakeChanges().empty()) << "one miss is not enough";
  ASSERT_EQ(table.DueProbes(interval + 2000, 8).size(), 1u) << "a miss is retried at once";
  // A second miss in a row marks the host offline in one change, and receivedMs keeps the last
  // answered time, 1000, rather than 4000.
  table.ProbeResult(HostFamily::kV4, "nas.local", false, 4000, interval + 4000);
  std::vector<sources::HostChange> changes = table.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].host->alive);
  EXPECT_EQ(changes[0].host->receivedMs, 1000) << "an offline host's time stands still";
  // An offline host gets no refresh from RefreshAlive.
  EXPECT_TRUE(table.RefreshAlive(5000).empty());

  ASSERT_EQ(table.DueProbes(interval * 3, 8).size(), 1u) << "still probed while offline";
  // One answer brings it back with receivedMs now 9000, and RefreshAlive reports it again.
  table.ProbeResult(HostFamily::kV4, "nas.local", true, 9000, interval * 3);
  changes = table.TakeChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].host->alive);
  EXPECT_EQ(changes[0].host->receivedMs, 9000);
  EXPECT_EQ(table.RefreshAlive(9500).size(), 1u);
}

TEST(DnsSdHostTableTest, WhatAPeerCanPublishIsBoundedAndGivenBackWhenItLeaves) {
  DnsSdHostTable table(&Namer);
  // longName is exactly kMaxNameBytes long; name(i) takes 200 of its bytes plus the index, so
  // every instance name is distinct and within the bound.
  const std::string longName(DnsSdHostTable::kMaxNameBytes, 'n');
  auto name = [&](std::size_t i) { return longName.substr(0, 200) + std::to_string(i); };
  // Fifty more than the per-family instance bound are offered; AddInstance's bool counts as 0 or 1
  // in the sum.
  const std::size_t offered = DnsSdHostTable::kMaxInstancesPerFamily + 50;
  std::size_t added = 0;
  for (std::size_t i = 0; i < offered; ++i)
    added += table.AddInstance({HostFamily::kV4, name(i), ServiceKind::kSmb, 7});
  EXPECT_EQ(added, DnsSdHostTable::kMaxInstancesPerFamily);
  // One byte over kMaxNameBytes is refused, even in the other family, which still has room.
  EXPECT_FALSE(table.AddInstance({HostFamily::kV6, longName + "x", ServiceKind::kSmb, 7})) << "name too long";
  // Each its own host at its own address: the family's host bound holds, and the
  // instances beyond it are forgotten, not kept unresolved.
  for (std::size_t i = 0; i < offered; ++i) {
    // The address is 10 followed by the three low bytes of i, so every instance resolves to its
    // own address and its own host.
    table.Resolved({HostFamily::kV4, name(i), ServiceKind::kSmb, 7}, name(i) + ".local",
                   V4(10, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)), 445, 1,
                   0);
  }
  // Instances whose host would pass kMaxHostsPerFamily are dropped rather than kept unresolved, so
  // the instance and host counts end equal.
  EXPECT_EQ(table.HostCount(HostFamily::kV4), DnsSdHostTable::kMaxHostsPerFamily);
  EXPECT_EQ(table.InstanceCount(HostFamily::kV4), DnsSdHostTable::kMaxHostsPerFamily);
  // Many names at one address: no more hosts than a machine has names.
  const ResolvedAddress crowded = V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6});
  for (std::size_t i = 0; i < 40; ++i) {
    const InstanceKey k{HostFamily::kV6, "flood" + std::to_string(i), ServiceKind::kSmb, 7};
    table.AddInstance(k);
    table.Resolved(k, "flood" + std::to_string(i) + ".local", crowded, 445, 1, 0);
  }
  EXPECT_EQ(table.HostCount(HostFamily::kV6), DnsSdHostTable::kMaxHostsPerAddress);
  EXPECT_EQ(table.InstanceCount(HostFamily::kV6), DnsSdHostTable::kMaxHostsPerAddress);
  const InstanceKey plain{HostFamily::kV6, "plain", ServiceKind::kSmb, 7};
  table.AddInstance(plain);
  // Another address on the same interface is not held back by the crowded address's bound.
  EXPECT_TRUE(
      table.Resolved(plain, "plain.local", V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}), 445, 1, 0))
      << "an ordinary host beside the flood";
  // The same address on another interface is another address.
  const InstanceKey other{HostFamily::kV6, "other", ServiceKind::kSmb, 8};
  table.AddInstance(other);
  ResolvedAddress elsewhere = crowded;
  elsewhere.ifIndex = 8;
  // The same bytes on interface 8 count as a separate address with a bound of its own.
  EXPECT_TRUE(table.Resolved(other, "other.local", elsewhere, 445, 1, 0));
  EXPECT_LE(table.HeldBytes(), DnsSdHostTable::kMaxHeldBytes);

  const InstanceKey info{HostFamily::kV6, "I", ServiceKind::kDeviceInfo, 7};
  ASSERT_TRUE(table.AddInstance(info));
  const std::size_t before = table.HeldBytes();
  table.SetDeviceInfoModel(info, std::string(1000, 'm'));
  // A 1000-byte model is cut to kMaxTxtValueBytes, and HeldBytes grows by exactly that many bytes.
  EXPECT_EQ(table.HeldBytes() - before, DnsSdHostTable::kMaxTxtValueBytes) << "the model is cut to its bound";

  // Removing keys that were refused or dropped must leave the byte count untouched, which the zero
  // below checks.
  for (std::size_t i = 0; i < offered; ++i) table.RemoveInstance({HostFamily::kV4, name(i), ServiceKind::kSmb, 7});
  for (std::size_t i = 0; i < 40; ++i) {
    table.RemoveInstance({HostFamily::kV6, "flood" + std::to_string(i), ServiceKind::kSmb, 7});
  }
  for (const InstanceKey& k : {plain, other, info}) table.RemoveInstance(k);
  EXPECT_EQ(table.HeldBytes(), 0u) << "every byte counted in is counted out";
  EXPECT_EQ(table.HostCount(HostFamily::kV4) + table.HostCount(HostFamily::kV6), 0u);
}

// A sink that notes what it was told, and on which thread.
struct Notes : sources::IHostSourceSink {
  // Notes in arrival order, since the expectations compare the whole sequence.
  std::vector<std::string> log;
  // Taken when the sink is built, on the test's thread, which is also the thread that pumps the
  // queue.
  uint32_t thread = platform::GetCurrentThreadId();
  bool wrongThread = false;
  void Note(std::string s) {
    // Sticky: one call from any other thread keeps it true.
    wrongThread |= platform::GetCurrentThreadId() != thread;
    log.push_back(std::move(s));
  }
  void OnSourceAvailable() override { Note("available"); }
  void OnSourceUnavailable(std::string_view reason) override { Note("unavailable " + std::string(reason)); }
  void OnHostUpdated(const SourceHost& h) override {
    // The timestamp shows which post's value was delivered, and offline hosts get a suffix.
    Note("updated " + h.key + " " + std::to_string(h.receivedMs) + (h.alive ? "" : " offline"));
  }
  void OnHostAlive(std::string_view key, HostFamily, int64_t ms) override {
    Note("alive " + std::string(key) + " " + std::to_string(ms));
  }
  void OnHostGone(std::string_view key, HostFamily) override { Note("gone " + std::string(key)); }
};

TEST(SourceEventQueueTest, DeliversOnTheConsumersThreadOnlyTheNewestStateOfEachHost) {
  Notes notes;
  sources::SourceEventQueue queue(notes);
  std::thread producer([&] {
    // Unavailable and then available: only the newest availability is delivered.
    queue.PostAvailable(false, "no daemon");
    queue.PostAvailable(true, "");
    SourceHost a;
    a.key = "dns-sd:a.local";
    a.receivedMs = 1;
    queue.PostUpdated(a);
    // The update for a is then delivered once, with receivedMs reading 5.
    queue.PostAlive(a.key, HostFamily::kV4, 5);  // folded into the pending update
    SourceHost b = a;
    b.key = "dns-sd:b.local";
    queue.PostUpdated(b);
    queue.PostGone(b.key, HostFamily::kV4);      // replaces it
    queue.PostAlive(b.key, HostFamily::kV4, 6);  // a gone host is not brought back by a late refresh
    // A thousand refreshes of one key coalesce into the last, 1099.
    for (int i = 0; i < 1000; ++i) queue.PostAlive("dns-sd:c.local", HostFamily::kV6, 100 + i);
  });
  // Joining first leaves every post pending before anything is pumped.
  producer.join();
  EXPECT_EQ(platform::QueuedMessageCount(), 1u) << "one wake-up however much is pending";
  // PumpUntil dispatches messages on this thread until four notes arrive; they are expected in the
  // order each key was first posted.
  ASSERT_TRUE(testwait::PumpUntil([&] { return notes.log.size() >= 4; }));
  EXPECT_EQ(notes.log, (std::vector<std::string>{"available", "updated dns-sd:a.local 5", "gone dns-sd:b.local",
                                                 "alive dns-sd:c.local 1099"}));
  // Every callback ran on the thread that built the sink.
  EXPECT_FALSE(notes.wrongThread);
}

}  // namespace

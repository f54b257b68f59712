// Announcement datagrams from the bytes to the device list: decode, build the record,
// render it, merge it into a model over an in-memory list, show details, sweep with a
// clock the input moves. The input is a script of steps (FuzzedDataProvider).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/CDeviceListModel.h"
#include "app/DeviceRecord.h"
#include "app/IDeviceDetailsSink.h"
#include "app/MemoryDeviceListView.h"
#include "app/SharePath.h"
#include "fuzz/FuzzSupport.h"
#include "ini/IniFileManager.h"
#include "ini/IniText.h"
#include "net/TQSocketAddress.h"

namespace {

class Details : public IDeviceDetailsSink {
 public:
  std::u16string text;
  void SetDetailsText(const std::u16string& t) override { text = t; }
};

// Senders as the receive path formats them (GetAddressText with the port).
const char16_t* const kSenders[] = {
    u"192.168.1.20:50000",
    u"192.168.1.21:50000",
    u"10.0.0.5:30001",
    u"0.0.0.0:0",
    u"[FE80::211:32FF:FE01:203%7]:50000",
    u"[::1]:1",
    u"[2001:DB8::8:800:200C:417A]:445",
    u"[::]:0",
};

// One list item per device section, in the document's order, each holding its section.
void CheckModel(CDeviceListModel& model, const MemoryDeviceListView& view) {
  IniFileManager& doc = model.GetDocument();
  FUZZ_CHECK(view.GetCount() == doc.Count());
  int index = 0;
  for (IniSectionInfo& section : doc) {
    FUZZ_CHECK(view.Items()[static_cast<size_t>(index)].data == &section);
    FUZZ_CHECK(model.GetDeviceSection(index) == &section);
    FUZZ_CHECK(model.FindDeviceIndex(&section) == index);
    ++index;
  }
  FUZZ_CHECK(view.GetSelection() >= -1 && view.GetSelection() < view.GetCount());
  // The bytes the bounds count are the bytes the list holds, within its budget: every
  // string's heap block as its capacity gives it (none for one kept inside its object),
  // so that no value keeps memory the count does not see.
  const size_t local = std::u16string().capacity();
  const auto held = [local](const std::u16string& s) { return s.capacity() > local ? 2 * (s.capacity() + 1) : 0; };
  size_t bytes = 0;
  for (IniSectionInfo& section : doc) {
    size_t text = 0;
    for (IniKeyInfo& key : section) {
      text += held(key.name) + held(key.spaceBeforeName) + held(key.spaceAfterName) + held(key.value) +
              held(key.spaceBeforeValue) + held(key.spaceAfterValue);
      // A value keeps at most twice the block a fresh copy of it would need.
      FUZZ_CHECK(held(key.value) <= 2 * (key.value.size() + 1) * 2 || key.value.capacity() <= local);
    }
    FUZZ_CHECK(text <= CDeviceListModel::kMaxDeviceTextBytes + 64);  // a receive time may be stored past it
    bytes += text + static_cast<size_t>(section.Count()) * CDeviceListModel::kKeyBytes;
  }
  // And the labels the view keeps.
  for (const auto& item : view.Items()) bytes += CDeviceListModel::LabelBytes(item.label.size());
  FUZZ_CHECK(bytes == model.ListBytes());
  FUZZ_CHECK(bytes <= CDeviceListModel::kMaxListBytes + 64 * static_cast<size_t>(doc.Count()));
}

void CheckRecord(const std::u16string& decoded, IniSectionInfo& built, const std::u16string& record,
                 std::u16string_view sender, bool ipv4, int64_t now) {
  const std::u16string header = u"[" + std::u16string(sender) + u"]";
  FUZZ_CHECK(record.compare(0, header.size(), header) == 0);
  IniFileManager parsed;
  parsed.ParseText(record, 0);
  FUZZ_CHECK(parsed.Count() >= 1);
  IniSectionInfo& first = parsed.First()->value;
  FUZZ_CHECK(first.name == sender);
  FUZZ_CHECK(first.First()->value.name == u"RecvSockType");
  FUZZ_CHECK(first.First()->value.value == (ipv4 ? u"Ipv4" : u"Ipv6"));
  FUZZ_CHECK(first.First()->next->value.name == u"RecvTime");
  FUZZ_CHECK(first.First()->next->value.ReadInt64(now ^ 1) == now);
  // Only the first line can be the identifier; an empty one gives none.
  const size_t end = decoded.find(u'\n');
  const bool hasId = end != 0 && !decoded.empty();
  IniKeyInfo* id = built.FindKey(u"id");
  FUZZ_CHECK((id != nullptr) == hasId);
  if (id != nullptr) FUZZ_CHECK(id->value == std::u16string_view(decoded).substr(0, end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  MemoryDeviceListView view;
  Details details;
  CDeviceListModel model(&view, &details);
  int64_t now = 1700000000000;
  model.SetClock([&now] { return now; });

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {  // one datagram
        const bool ipv4 = in.ConsumeBool();
        const size_t which = in.ConsumeIntegralInRange<size_t>(0, std::size(kSenders) - 1);
        const std::string bytes = in.ConsumeRandomLengthString(512);
        const std::u16string text = Utf8ToWide(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        FUZZ_CHECK(text.size() <= bytes.size());
        FUZZ_CHECK(text.find(u'\0') == std::u16string::npos);
        auto record = BuildDeviceRecord(text, ipv4, kSenders[which], now);
        FUZZ_CHECK(record != nullptr && record->name == kSenders[which]);
        const std::u16string recordText = record->GetCompactText();
        CheckRecord(text, *record, recordText, kSenders[which], ipv4, now);
        if (in.ConsumeBool())
          model.OnRecvDevMsg(recordText);
        else
          model.MergeDeviceRecord(recordText);
        break;
      }
      case 5: {  // a record text that did not come from the builder
        const std::string bytes = in.ConsumeRandomLengthString(512);
        model.MergeDeviceRecord(fuzz::WidenBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        break;
      }
      case 6: {  // the clock moves, now and then far
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
          now = in.ConsumeIntegral<int64_t>();
        else if (__builtin_add_overflow(now, in.ConsumeIntegralInRange<int64_t>(-1000, 6000), &now))
          now = 0;
        model.CheckOffline();
        break;
      }
      case 7: {  // the user: check boxes, selection, removal, double-click
        model.SetShowOffline(in.ConsumeBool());
        model.SetAutoRefresh(in.ConsumeBool());
        const int index = in.ConsumeIntegralInRange<int>(-1, view.GetCount());
        if (in.ConsumeBool()) {
          view.SetSelection(index);
          model.ShowDeviceDetails();
        } else {
          const int count = view.GetCount();
          FUZZ_CHECK(model.RemoveDevice(index) == (index >= 0 && index < count));
        }
        const std::u16string path = model.GetOpenSharePath();
        if (!path.empty()) FUZZ_CHECK(!sharepath::SmbUrlFromSharePath(path).empty());
        break;
      }
      case 8: {  // the details and share paths of every device
        for (IniSectionInfo& device : model.GetDocument()) {
          (void)CDeviceListModel::BuildDetailsText(device);
          for (IniKeyInfo& key : device) {
            const std::u16string path = sharepath::MakeSharePath(std::u16string_view(key.value));
            if (!path.empty()) FUZZ_CHECK(!sharepath::SmbUrlFromSharePath(path).empty());
          }
        }
        break;
      }
      case 9: {  // share-path texts of any shape
        const std::string bytes = in.ConsumeRandomLengthString(128);
        (void)sharepath::SmbUrlFromSharePath(
            fuzz::WidenBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        (void)CDeviceListModel::FormatRecvTime(in.ConsumeIntegral<int64_t>());
        break;
      }
    }
    CheckModel(model, view);
  }
  return 0;
}

#pragma once
// DeviceStore: what one device list holds, apart from the list's rules. The device
// document (one named section a device), what is kept beside each section (its account
// of the bounds, its place in the order of receipt, and the list's own state of its row,
// which the store holds but never reads), the memory budget (DeviceBudget), and named
// keys merged within the bounds. The list (CDeviceListModel) decides which devices come
// and go and what their rows show; the store holds and counts.
//
// Before a bound refuses anything the store asks its room maker (SetRoomMaker) to free
// room: only the list knows which devices may go for it. Announcing devices and the
// hosts of other discovery sources are stored alike.
//
// Not thread-safe: the list's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app/DeviceBudget.h"
#include "app/DeviceKeyTable.h"
#include "app/sources/SourceHost.h"
#include "ini/IniFileManager.h"
#include "ini/IniSectionInfo.h"

// The list's state of one row, kept beside its section by the store.
struct DeviceRowState {
  static constexpr int kSourceKinds = 2;
  // One discovery source's host on the row.
  struct SourceSlot {
    std::unique_ptr<sources::SourceHost> host;
    size_t bytes = 0;   // what its facts are charged
    bool gone = false;  // its source said it left
    int64_t heard = 0;  // the source's receive time
  };
  bool offline = false;  // its label carries the marker
  // Each source's host on this row, by SourceKind.
  std::array<SourceSlot, kSourceKinds> sources;
  bool sourceOnly = false;  // a source's own row: no announcement behind it
  bool HasSource() const {
    for (const SourceSlot& slot : sources)
      if (slot.host != nullptr) return true;
    return false;
  }
};

class DeviceStore {
 public:
  // What the store keeps beside a device's section.
  struct Device : DeviceRowState {
    DeviceBudget::Account account;  // what the list counts for it
    bool ordered = false;           // it has a place in the order of receipt
    int64_t heard = 0;              // its receive time as last placed
    uint64_t arrival = 0;           // orders devices heard at the same time
  };
  // Frees room for `more` bytes in the list, never by removing `keep`; false when it
  // cannot.
  using RoomMaker = std::function<bool(size_t more, const IniSectionInfo* keep)>;

  DeviceStore();
  static constexpr int kMaxDeviceKeys = 128;

  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  void SetRoomMaker(RoomMaker maker) { roomMaker_ = std::move(maker); }

  IniFileManager& Document() { return document_; }
  int Count() const { return document_.Count(); }
  IniSectionInfo* FindSection(std::u16string_view name) { return document_.FindSection(name, 0); }
  // A new section named `name` and its record, placed after every device before it.
  IniSectionInfo* AddDevice(std::u16string_view name);
  // The record of `device`. A section the store did not add itself (one a view attached
  // from outside held) is charged as it stands, so that its account holds what its keys hold.
  Device& Of(const IniSectionInfo* device);
  // The record of `device`, or null when the store has none.
  Device* Find(const IniSectionInfo* device);
  const Device* Find(const IniSectionInfo* device) const;
  // Refunds `device`, forgets it and removes its section (a section of this document only).
  void Remove(IniSectionInfo* device);
  // Every device goes at once.
  void Clear();

  // The list's bytes as the bounds count them, and whether `more` fit (after the room
  // maker freed what it could).
  size_t ListBytes() const { return budget_.ListBytes(); }
  bool MakeRoom(size_t more, const IniSectionInfo* keep);
  // Whether `device` may hold `text` bytes more of text and the list `list` bytes more.
  bool Room(const IniSectionInfo* device, const Device& entry, size_t text, size_t list);

  // The key table for merging into `device`, or null when a walk is cheaper (few keys).
  DeviceKeyTable* KeysFor(IniSectionInfo& device);
  // One named key merged into `device` within the bounds; false when dropped. `keys`
  // finds the device's keys by name (null: the section's own walk).
  bool MergeKey(IniSectionInfo* device, Device& entry, DeviceKeyTable* keys, std::u16string_view key,
                std::u16string_view value);
  // Replaces `key`'s value and the blanks around it, keeping the counts in step. With
  // `bounded`, false (nothing changed) when the memory it needs more is past a bound.
  bool ReplaceValue(IniKeyInfo& key, Device& entry, std::u16string_view value, bool bounded);
  // Stores `number` as the plain decimal value of `key`, past the budget if need be (at
  // most 20 characters); false when it already held exactly that.
  bool StoreNumber(IniKeyInfo& key, Device& entry, int64_t number);
  // Appends `key` with `value` to `device` outside the bounds (a number the store keeps).
  IniKeyInfo* AddNumberKey(IniSectionInfo* device, Device& entry, std::u16string_view key, int64_t number);
  // `entry`'s label is now `units` UTF-16 units long.
  void ChargeLabel(Device& entry, size_t units) { budget_.ReplaceLabel(entry.account, units); }
  // Text the row holds beside its keys (a source's facts) went from `oldBytes` to `newBytes`.
  void ReplaceHeld(Device& entry, size_t oldBytes, size_t newBytes) {
    budget_.ReplaceText(entry.account, oldBytes, newBytes);
  }

  // Moves `device` to its place for receive time `ms` in the order of receipt.
  void PlaceHeard(const IniSectionInfo* device, Device& entry, int64_t ms);
  // The device heard longest ago other than `keep`, and when; null for none.
  const IniSectionInfo* OldestHeard(const IniSectionInfo* keep, int64_t& heard) const;

 private:
  struct HeardSlot {
    int64_t heard;
    uint64_t arrival;
    const IniSectionInfo* device;
    bool operator<(const HeardSlot& other) const {
      if (heard != other.heard) return heard < other.heard;
      if (arrival != other.arrival) return arrival < other.arrival;
      return std::less<const IniSectionInfo*>()(device, other.device);
    }
  };

  IniFileManager document_;
  std::unordered_map<const IniSectionInfo*, Device> devices_;
  std::set<HeardSlot> heardOrder_;
  uint64_t arrivals_ = 0;
  DeviceKeyTable keyTable_;
  DeviceBudget budget_;
  RoomMaker roomMaker_;
};

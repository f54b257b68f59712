#include "app/DeviceStore.h"

#include "platform/Utf.h"

namespace {

// Empties a string and gives back its block.
void Release(std::u16string& text) {
  if (DeviceBudget::HeldBytes(text) > 0)
    std::u16string().swap(text);
  else
    text.clear();
}

// A short walk is cheaper than a table for the few keys of an ordinary device.
constexpr int kWalkAtMost = 16;

}  // namespace

DeviceStore::DeviceStore() { document_.IndexSections(); }

IniSectionInfo* DeviceStore::AddDevice(std::u16string_view name) {
  IniSectionInfo* device = document_.FindSection(name, 1);
  Device& added = devices_[device];
  added.arrival = ++arrivals_;
  return device;
}

DeviceStore::Device& DeviceStore::Of(const IniSectionInfo* device) {
  const auto [it, added] = devices_.try_emplace(device);
  if (added && device != nullptr)
    for (const IniKeyInfo& key : *const_cast<IniSectionInfo*>(device))
      budget_.ChargeKey(it->second.account, DeviceBudget::KeyHeldBytes(key));
  return it->second;
}

DeviceStore::Device* DeviceStore::Find(const IniSectionInfo* device) {
  const auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second;
}

const DeviceStore::Device* DeviceStore::Find(const IniSectionInfo* device) const {
  const auto it = devices_.find(device);
  return it == devices_.end() ? nullptr : &it->second;
}

void DeviceStore::Remove(IniSectionInfo* device) {
  if (const auto it = devices_.find(device); it != devices_.end() && device != nullptr) {
    budget_.RefundDevice(it->second.account);
    if (it->second.ordered) heardOrder_.erase({it->second.heard, it->second.arrival, device});
    devices_.erase(it);
  }
  // Only a section of this document is removed; anything else is left alone.
  document_.RemoveSection(device);
}

void DeviceStore::Clear() {
  document_.Clear();
  devices_.clear();
  heardOrder_.clear();
  budget_.Clear();
}

bool DeviceStore::MakeRoom(size_t more, const IniSectionInfo* keep) {
  while (!budget_.ListHasRoom(more))
    if (!roomMaker_ || !roomMaker_(more, keep)) return false;
  return true;
}

bool DeviceStore::Room(const IniSectionInfo* device, const Device& entry, size_t text, size_t list) {
  if (!DeviceBudget::DeviceHasRoom(entry.account, text)) return false;
  return MakeRoom(list, device);
}

DeviceKeyTable* DeviceStore::KeysFor(IniSectionInfo& device) {
  return device.Count() > kWalkAtMost && keyTable_.Build(device) ? &keyTable_ : nullptr;
}

bool DeviceStore::MergeKey(IniSectionInfo* device, Device& entry, DeviceKeyTable* keys, std::u16string_view key,
                           std::u16string_view value) {
  // `key` and `value` come trimmed of blanks from the record's line.
  if (key.empty()) return true;
  if (IniKeyInfo* existing = keys != nullptr ? keys->Find(key) : device->FindKey(key))
    return ReplaceValue(*existing, entry, value, true);
  if (device->Count() >= kMaxDeviceKeys) return false;
  // The strings are made from the views, so they hold exactly what FreshBytes says.
  const size_t text = DeviceBudget::FreshBytes(key.size()) + DeviceBudget::FreshBytes(value.size());
  if (!Room(device, entry, text, text + DeviceBudget::kKeyBytes)) return false;
  IniKeyInfo* added = device->AddKeyValue(key, value);
  if (keys != nullptr) keys->Add(added);
  budget_.ChargeKey(entry.account, DeviceBudget::KeyHeldBytes(*added));
  return true;
}

bool DeviceStore::ReplaceValue(IniKeyInfo& key, Device& entry, std::u16string_view value, bool bounded) {
  const size_t oldBytes = DeviceBudget::HeldBytes(key.value) + DeviceBudget::HeldBytes(key.spaceBeforeValue) +
                          DeviceBudget::HeldBytes(key.spaceAfterValue);
  // The value is written into its block while that fits and holds at most twice what a
  // fresh string would; otherwise it gets a fresh one, so that a value that shrank gives
  // its memory back rather than keeping a block the budget no longer sees.
  const bool inPlace = value.size() <= key.value.capacity() &&
                       DeviceBudget::HeldBytes(key.value) <= 2 * DeviceBudget::FreshBytes(value.size());
  std::u16string fresh = inPlace ? std::u16string() : std::u16string(value);
  const size_t newBytes = inPlace ? DeviceBudget::HeldBytes(key.value) : DeviceBudget::HeldBytes(fresh);
  if (bounded && newBytes > oldBytes && !Room(key.section, entry, newBytes - oldBytes, newBytes - oldBytes))
    return false;
  if (inPlace)
    key.value.assign(value);
  else
    key.value.swap(fresh);
  Release(key.spaceBeforeValue);
  Release(key.spaceAfterValue);
  budget_.ReplaceText(entry.account, oldBytes, newBytes);
  return true;
}

bool DeviceStore::StoreNumber(IniKeyInfo& key, Device& entry, int64_t number) {
  char16_t digits[platform::kMaxDecimalLength];
  const std::u16string_view text(digits, platform::WriteDecimal(digits, number, 1));
  if (key.value == text && key.spaceBeforeValue.empty() && key.spaceAfterValue.empty()) return false;
  ReplaceValue(key, entry, text, false);
  return true;
}

IniKeyInfo* DeviceStore::AddNumberKey(IniSectionInfo* device, Device& entry, std::u16string_view key, int64_t number) {
  char16_t digits[platform::kMaxDecimalLength];
  IniKeyInfo* added = device->AddKeyValue(key, std::u16string_view(digits, platform::WriteDecimal(digits, number, 1)));
  budget_.ChargeKey(entry.account, DeviceBudget::KeyHeldBytes(*added));
  return added;
}

void DeviceStore::PlaceHeard(const IniSectionInfo* device, Device& entry, int64_t ms) {
  if (entry.ordered) {
    if (entry.heard == ms) return;
    heardOrder_.erase({entry.heard, entry.arrival, device});
  }
  entry.heard = ms;
  entry.ordered = true;
  heardOrder_.insert({ms, entry.arrival, device});
}

const IniSectionInfo* DeviceStore::OldestHeard(const IniSectionInfo* keep, int64_t& heard) const {
  for (const HeardSlot& slot : heardOrder_) {
    if (slot.device == keep) continue;
    heard = slot.heard;
    return slot.device;
  }
  return nullptr;
}

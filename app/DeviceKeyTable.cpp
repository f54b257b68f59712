/*
 * Maps each name of one section to its first key, with ASCII letters folded. Build clears and
 * fills the slots, then Find and Add probe the same way through SlotOf. Filling stops at half the
 * slots, so every probe meets an empty slot.
 */
#include "app/DeviceKeyTable.h"

#include "ini/IniSectionInfo.h"
#include "ini/IniText.h"

uint32_t DeviceKeyTable::Hash(std::u16string_view name) {
  // FNV-1a over the units with ASCII letters folded, as the names compare.
  uint32_t h = 2166136261u;
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    h = (h ^ c) * 16777619u;
  }
  return h;
}

size_t DeviceKeyTable::SlotOf(std::u16string_view name) const {
  size_t slot = Hash(name) & (kSlots - 1);
  while (slots_[slot] != nullptr && !ini::NamesMatch(slots_[slot]->name, name)) slot = (slot + 1) & (kSlots - 1);
  return slot;
}

bool DeviceKeyTable::Build(IniSectionInfo& section) {
  slots_.fill(nullptr);
  count_ = 0;
  for (IniKeyInfo& key : section) {
    if (count_ >= kSlots / 2) return false;
    // The first key of a name is the one FindKey finds.
    const size_t slot = SlotOf(key.name);
    if (slots_[slot] == nullptr) {
      slots_[slot] = &key;
      ++count_;
    }
  }
  return true;
}

IniKeyInfo* DeviceKeyTable::Find(std::u16string_view name) const { return slots_[SlotOf(name)]; }

void DeviceKeyTable::Add(IniKeyInfo* key) {
  if (count_ >= kSlots / 2) return;
  const size_t slot = SlotOf(key->name);
  if (slots_[slot] == nullptr) {
    slots_[slot] = key;
    ++count_;
  }
}

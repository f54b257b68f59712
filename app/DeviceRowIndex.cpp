#include "app/DeviceRowIndex.h"

#include <algorithm>

void DeviceRowIndex::Append(const IniSectionInfo* section) {
  if (used_ == slots_.size()) Compact(std::max<size_t>(64, 2 * static_cast<size_t>(live_) + 1));
  const size_t slot = used_;
  if (section != nullptr) slotOf_.try_emplace(section, slot);  // a repeated section keeps its first row
  slots_[slot] = {section, true};
  ++used_;
  ++live_;
  AddAt(slot, 1);
}

void DeviceRowIndex::Remove(const IniSectionInfo* section) {
  const auto it = slotOf_.find(section);
  if (it == slotOf_.end()) return;
  const size_t slot = it->second;
  slotOf_.erase(it);
  slots_[slot].live = false;
  --live_;
  AddAt(slot, -1);
}

int DeviceRowIndex::Row(const IniSectionInfo* section) const {
  const auto it = slotOf_.find(section);
  if (it == slotOf_.end()) return -1;
  return CountThrough(it->second) - 1;
}

void DeviceRowIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  tree_.clear();
  tree_.shrink_to_fit();
  slotOf_.clear();
  used_ = 0;
  live_ = 0;
}

void DeviceRowIndex::Compact(size_t capacity) {
  std::vector<Slot> slots(capacity, Slot{nullptr, false});
  size_t next = 0;
  for (size_t i = 0; i < used_; ++i) {
    if (!slots_[i].live) continue;
    const IniSectionInfo* section = slots_[i].section;
    if (section != nullptr) {
      auto it = slotOf_.find(section);
      if (it != slotOf_.end() && it->second == i) it->second = next;
    }
    slots[next++] = slots_[i];
  }
  slots_ = std::move(slots);
  used_ = next;
  // The tree built bottom-up in linear time.
  tree_.assign(capacity + 1, 0);
  for (size_t i = 1; i <= capacity; ++i) {
    tree_[i] += slots_[i - 1].live ? 1 : 0;
    const size_t parent = i + (i & (~i + 1));
    if (parent <= capacity) tree_[parent] += tree_[i];
  }
}

void DeviceRowIndex::AddAt(size_t slot, int32_t delta) {
  for (size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

int32_t DeviceRowIndex::CountThrough(size_t slot) const {
  int32_t sum = 0;
  for (size_t i = slot + 1; i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

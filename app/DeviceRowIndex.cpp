/*
 * Keeps each section's list row as a count of live slots: Append hands out the next slot, Remove
 * marks a slot dead, and a Fenwick tree counts the live slots up to a slot. Row caches that count
 * until the next removal. When every slot is used, Compact packs the live slots from 0 and
 * rebuilds the tree.
 */
#include "app/DeviceRowIndex.h"

#include <algorithm>

void DeviceRowIndex::Append(const IniSectionInfo* section) {
  // Room grows to at least 64 or twice the live rows plus one; for example, 100 live rows give 201
  // slots.
  if (used_ == slots_.size()) Compact(std::max<size_t>(64, 2 * static_cast<size_t>(live_) + 1));
  const size_t slot = used_;
  // A repeated section keeps its first row.
  if (section != nullptr) placeOf_.try_emplace(section, Place{slot, live_, removals_});
  slots_[slot] = {section, true};
  ++used_;
  ++live_;
  AddAt(slot, 1);
}

void DeviceRowIndex::Remove(const IniSectionInfo* section) {
  const auto it = placeOf_.find(section);
  if (it == placeOf_.end()) return;
  const size_t slot = it->second.slot;
  placeOf_.erase(it);
  slots_[slot].live = false;
  --live_;
  ++removals_;
  AddAt(slot, -1);
}

int DeviceRowIndex::Row(const IniSectionInfo* section) const {
  const auto it = placeOf_.find(section);
  if (it == placeOf_.end()) return -1;
  Place& place = it->second;
  if (place.removals != removals_) {
    // The row is the live slots through this one, less one: with live slots 0, 2 and 5, slot 5
    // counts 3 and has row 2.
    place.row = CountThrough(place.slot) - 1;
    place.removals = removals_;
  }
  return place.row;
}

void DeviceRowIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  tree_.clear();
  tree_.shrink_to_fit();
  placeOf_.clear();
  used_ = 0;
  live_ = 0;
  ++removals_;
}

void DeviceRowIndex::Compact(size_t capacity) {
  std::vector<Slot> slots(capacity, Slot{nullptr, false});
  size_t next = 0;
  for (size_t i = 0; i < used_; ++i) {
    if (!slots_[i].live) continue;
    const IniSectionInfo* section = slots_[i].section;
    if (section != nullptr) {
      auto it = placeOf_.find(section);
      // Only the slot of a section's first row moves; its repeats have no entry.
      if (it != placeOf_.end() && it->second.slot == i) it->second.slot = next;
    }
    slots[next++] = slots_[i];
  }
  slots_ = std::move(slots);
  used_ = next;
  // The tree built bottom-up in linear time.
  tree_.assign(capacity + 1, 0);
  for (size_t i = 1; i <= capacity; ++i) {
    tree_[i] += slots_[i - 1].live ? 1 : 0;
    // `i & (~i + 1)` is the lowest set bit, so 6 passes its sum to 8.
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

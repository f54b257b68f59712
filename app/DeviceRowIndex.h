#pragma once
// DeviceRowIndex: the row of each device's item in a device list, kept beside the list
// so that finding a device's item costs O(log n) instead of a walk over every item.
//
// Rows are counted like the list's items: appending adds the last row, removing one
// moves every later row up by one (a Fenwick tree over append slots answers the rank).
// A row may stand for no section (an item without data) or repeat a section (only its
// first row is found). The index holds only pointers and never follows them.
//
// The owner keeps it in step with the list it mirrors: every append and removal of an
// item goes through the owner, which tells the index.
// Not thread-safe: the user-interface thread owns it with its list.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

class IniSectionInfo;

class DeviceRowIndex {
 public:
  // Adds a last row standing for `section` (which may be null).
  void Append(const IniSectionInfo* section);
  // Drops the first row of `section`; a section without a row is ignored.
  void Remove(const IniSectionInfo* section);
  // The first row of `section`, or -1.
  int Row(const IniSectionInfo* section) const;
  int Count() const { return live_; }
  void Clear();

 private:
  struct Slot {
    const IniSectionInfo* section;
    bool live;
  };
  // Lays the live slots out again from 0, with room for `capacity` slots.
  void Compact(size_t capacity);
  void AddAt(size_t slot, int32_t delta);
  int32_t CountThrough(size_t slot) const;  // live slots 0..slot

  // Where a section stands: its slot, and its row as last counted. Rows change only
  // when a row is removed, so the count holds while `removals` has not moved on.
  struct Place {
    size_t slot;
    int row;
    uint64_t removals;
  };

  std::vector<Slot> slots_;
  std::vector<int32_t> tree_;  // Fenwick tree, 1-based, over slots_
  size_t used_ = 0;            // slots handed out so far
  int live_ = 0;
  uint64_t removals_ = 0;
  mutable std::unordered_map<const IniSectionInfo*, Place> placeOf_;
};

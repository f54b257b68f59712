#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/DeviceRowIndex.h"

namespace {

// Distinct addresses that stand for sections; the index only compares them.
const IniSectionInfo* Section(uintptr_t k) { return reinterpret_cast<const IniSectionInfo*>((k + 1) * 16); }

TEST(DeviceRowIndex, RowsAreThoseOfAListThatAppendsAndRemoves) {
  DeviceRowIndex index;
  std::vector<const IniSectionInfo*> list;  // what the index mirrors
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  uintptr_t made = 0;
  for (int step = 0; step < 20000; ++step) {
    // Mostly appends early on, mostly removals later, so the slots fill, compact and
    // empty again.
    const bool append = list.empty() || next(100) < (step < 10000 ? 70u : 30u);
    if (append) {
      const IniSectionInfo* s = Section(made++);
      index.Append(s);
      list.push_back(s);
    } else {
      const size_t at = next(static_cast<uint32_t>(list.size()));
      index.Remove(list[at]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_EQ(index.Count(), static_cast<int>(list.size()));
    if (step % 97 == 0) {
      for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(index.Row(list[i]), static_cast<int>(i)) << step;
    }
  }
  EXPECT_EQ(index.Row(Section(made)), -1);
  EXPECT_EQ(index.Row(nullptr), -1);
}

TEST(DeviceRowIndex, RowsWithoutASectionAndRepeatedSectionsCountAsRows) {
  DeviceRowIndex index;
  index.Append(nullptr);
  index.Append(Section(1));
  index.Append(Section(1));  // the first row of a repeated section is the one found
  index.Append(Section(2));
  EXPECT_EQ(index.Count(), 4);
  EXPECT_EQ(index.Row(Section(1)), 1);
  EXPECT_EQ(index.Row(Section(2)), 3);
  index.Remove(Section(1));
  EXPECT_EQ(index.Row(Section(1)), -1);
  EXPECT_EQ(index.Row(Section(2)), 2);
  index.Remove(Section(9));  // never there: nothing changes
  EXPECT_EQ(index.Count(), 3);
  index.Clear();
  EXPECT_EQ(index.Count(), 0);
  EXPECT_EQ(index.Row(Section(2)), -1);
}

}  // namespace

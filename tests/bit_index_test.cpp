/*
 * Tests three pieces: a rank helper over 16-bit bitmaps, a byte-keyed index, and a fixed-block
 * object pool. The index maps exact byte strings to pointer values. A key's first byte picks a
 * root node. Each further byte goes down two levels, first by its high nibble and then by its low
 * nibble, and each node records its children in a bitmap. Set, Get, Remove and FindNode take a
 * pointer and a length. Remove or a null Set prunes the nodes that led only to the removed key,
 * while a stored value with retain set is retained and later released by the index.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/TQBitIndex.h"
#include "base/TQMemoryObjectManager.h"
#include "base/TQObject.h"

namespace {

using Key = std::vector<uint8_t>;

// Distinct non-null multiples of 16 used as values; the Set helper passes retain as false by
// default, so the index only stores and compares them.
void* V(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n) * 16); }

void* Set(TQBitIndex& index, const Key& key, void* value, bool retain = false) {
  return index.Set(key.data(), static_cast<int32_t>(key.size()), value, retain);
}
void* Get(TQBitIndex& index, const Key& key) { return index.Get(key.data(), static_cast<int32_t>(key.size())); }
void* Remove(TQBitIndex& index, const Key& key) { return index.Remove(key.data(), static_cast<int32_t>(key.size())); }
TQBitNode* Find(TQBitIndex& index, const Key& key) {
  return index.FindNode(key.data(), static_cast<int32_t>(key.size()));
}

// Checks all 65536 bitmaps. Rank(b, k) is 0 when bit k is clear, otherwise the number of set bits
// at positions 0 through k: for b = 0b1011, Rank(b, 3) is 3 and Rank(b, 2) is 0.
TEST(TQBitRank, MatchesBitCountingForEveryBitmap) {
  for (uint32_t b = 0; b < 0x10000; ++b) {
    uint32_t seen = 0;
    for (uint32_t k = 0; k < 16; ++k) {
      if (b & (1u << k)) ++seen;
      ASSERT_EQ(TQBitRank::Rank(b, k), (b & (1u << k)) ? seen : 0u) << b << " " << k;
    }
    ASSERT_EQ(TQBitRank::Count(b), seen);
  }
}

TEST(TQBitIndex, RemovePrunesOnlyWhatLedToTheRemovedKey) {
  struct Case {
    const char* name;
    std::vector<Key> stored;  // stored with values V(1), V(2), ...
    Key removed;
    void* result;
    std::vector<std::pair<Key, void*>> readable;  // Get results afterwards
    std::vector<std::pair<Key, bool>> nodes;      // FindNode presence afterwards
    // Bit h is set when the root has a child for high nibble h; for example, a surviving key
    // {0x41, 0x42} leaves bit 4 and {0x41, 0x51} leaves bit 5.
    uint32_t rootBitmap;                          // of the root 41 afterwards
  };
  const Case cases[] = {
      // clang-format off
      {"sibling keeps its value", {{0x41}, {0x41, 0x42}}, {0x41, 0x42}, V(2),
       {{{0x41}, V(1)}, {{0x41, 0x42}, nullptr}}, {{{0x41, 0x42}, false}}, 0},
      {"prefix without value", {{0x41, 0x42, 0x43}}, {0x41, 0x42}, nullptr,
       {{{0x41, 0x42, 0x43}, V(1)}}, {{{0x41, 0x42}, true}}, 1u << 4},
      {"node still leads further", {{0x41, 0x42}, {0x41, 0x42, 0x43}}, {0x41, 0x42}, V(1),
       {{{0x41, 0x42}, nullptr}, {{0x41, 0x42, 0x43}, V(2)}}, {{{0x41, 0x42}, true}}, 1u << 4},
      {"shared high-nibble node", {{0x41, 0x42}, {0x41, 0x43}}, {0x41, 0x42}, V(1),
       {{{0x41, 0x43}, V(2)}}, {{{0x41, 0x42}, false}, {{0x41, 0x43}, true}}, 1u << 4},
      {"root with value and two children", {{0x41}, {0x41, 0x42}, {0x41, 0x51}}, {0x41, 0x42},
       V(2), {{{0x41}, V(1)}, {{0x41, 0x51}, V(3)}}, {{{0x41, 0x42}, false}}, 1u << 5},
      {"absent key changes nothing", {{0x41, 0x42}}, {0x41, 0x43}, nullptr,
       {{{0x41, 0x42}, V(1)}}, {{{0x41, 0x42}, true}}, 1u << 4},
      {"one-byte key keeps its root", {{0x41}}, {0x41}, V(1), {{{0x41}, nullptr}},
       {{{0x41}, true}}, 0},
      {"deep chain goes entirely", {{0x41, 0x01, 0x02, 0x03}}, {0x41, 0x01, 0x02, 0x03}, V(1),
       {{{0x41, 0x01, 0x02, 0x03}, nullptr}}, {{{0x41, 0x01}, false}}, 0},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQBitIndex index;
    int n = 0;
    // Every stored key is new, so each Set reports no previous value; V(++n) gives the first
    // stored key V(1).
    for (const Key& key : c.stored) EXPECT_EQ(Set(index, key, V(++n)), nullptr);
    EXPECT_EQ(Remove(index, c.removed), c.result);
    for (const auto& [key, value] : c.readable) EXPECT_EQ(Get(index, key), value);
    for (const auto& [key, present] : c.nodes) EXPECT_EQ(Find(index, key) != nullptr, present);
    // The root for the first byte stays even when everything below it is pruned, as in the
    // one-byte and deep-chain cases.
    ASSERT_NE(index.Root(0x41), nullptr);
    EXPECT_EQ(index.Root(0x41)->Bitmap(), c.rootBitmap);
  }
}

// Keys 0x42 and 0x43 share high nibble 4, so removing one must leave the shared node with only the
// low-nibble-3 child, with bitmap bit 3 and size 1.
TEST(TQBitIndex, SharedHighNibbleNodeKeepsOneChildAfterRemoval) {
  TQBitIndex index;
  Set(index, {0x41, 0x42}, V(1));
  Set(index, {0x41, 0x43}, V(2));
  Remove(index, {0x41, 0x42});
  TQBitNode* high = index.Root(0x41)->Child(4);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->Bitmap(), 1u << 3);
  EXPECT_EQ(high->Size(), 1u);
}

// The length is given explicitly, so zero bytes are ordinary key bytes: {0x00} and {0x00, 0x00}
// are distinct keys, and so are {0x61} and {0x61, 0x00}.
TEST(TQBitIndex, KeysAreExactByteStringsOfTheirLength) {
  TQBitIndex index;
  const std::vector<Key> keys = {{0x00}, {0x00, 0x00}, {0x61, 0x00, 0x62}, {0x61}, {0xff, 0xff}, {0x61, 0x00}};
  int n = 0;
  for (const Key& key : keys) Set(index, key, V(++n));
  n = 0;
  for (const Key& key : keys) EXPECT_EQ(Get(index, key), V(++n));
  // Strict prefixes and extensions of stored keys hold nothing.
  EXPECT_EQ(Get(index, {0x61, 0x00, 0x62, 0x00}), nullptr);
  EXPECT_EQ(Get(index, {0xff}), nullptr);
  EXPECT_EQ(Get(index, {0x00, 0x00, 0x00}), nullptr);

  const uint8_t byte = 0x61;
  // A length of zero or below, or a null key pointer, makes every call do nothing and return null;
  // the last check shows that the fourth key, {0x61}, still holds V(4).
  for (int32_t length : {0, -1}) {
    EXPECT_EQ(index.Set(&byte, length, V(9), false), nullptr);
    EXPECT_EQ(index.Get(&byte, length), nullptr);
    EXPECT_EQ(index.Remove(&byte, length), nullptr);
    EXPECT_EQ(index.FindNode(&byte, length), nullptr);
    EXPECT_EQ(index.FindOrCreateNode(&byte, length), nullptr);
  }
  EXPECT_EQ(index.Set(nullptr, 1, V(9), false), nullptr);
  EXPECT_EQ(index.Get(nullptr, 1), nullptr);
  EXPECT_EQ(Get(index, {0x61}), V(4));
}

// Set returns the value it replaces, and setting nullptr behaves exactly like Remove, pruning
// included.
TEST(TQBitIndex, SetReturnsThePreviousValueAndNullValueRemoves) {
  TQBitIndex index;
  EXPECT_EQ(Set(index, {0x41, 0x42}, V(1)), nullptr);
  EXPECT_EQ(Set(index, {0x41, 0x42}, V(2)), V(1));
  EXPECT_EQ(Get(index, {0x41, 0x42}), V(2));
  EXPECT_EQ(Set(index, {0x41, 0x42}, nullptr), V(2));
  EXPECT_EQ(Get(index, {0x41, 0x42}), nullptr);
  EXPECT_EQ(Find(index, {0x41, 0x42}), nullptr) << "a null Set prunes like Remove";
}

// Repeat calls return the same node. A nibble node's Key() is the nibble it was reached by, here 2
// from 0x42, while a root's Key() is its whole byte, 0x41. A node without children holds the
// shared EmptySlots() value.
TEST(TQBitIndex, FindOrCreateNodeMakesThePathWithoutAValue) {
  TQBitIndex index;
  TQBitNode* node = index.FindOrCreateNode("\x41\x42", 2);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node, Find(index, {0x41, 0x42}));
  EXPECT_EQ(index.FindOrCreateNode("\x41\x42", 2), node);
  EXPECT_FALSE(node->HasValue());
  EXPECT_EQ(node->Key(), 2u);
  EXPECT_EQ(index.Root(0x41)->Key(), 0x41u);
  EXPECT_EQ(node->slots, TQBitNode::EmptySlots());
  EXPECT_EQ(Get(index, {0x41, 0x42}), nullptr);
}

// A reference-counted value whose count the test can read.
class Counted : public TQObject {};

// The test's own Retain puts each count at 1, so a release by the index shows as a drop back to 1
// and never frees the stack objects. When retain is set, Set retains and Remove releases.
// Replacing or removing an owned value also releases it but returns null instead of the old value.
// Clear and the index's destruction release only the values stored with retain.
TEST(TQBitIndex, OwnedValuesAreRetainedAndReleasedByTheIndex) {
  Counted a, b;  // not heap-owned: a release to zero leaves them alive
  a.Retain();
  b.Retain();
  {
    TQBitIndex index;
    EXPECT_EQ(Set(index, {0x41, 0x42}, &a, true), nullptr);
    EXPECT_EQ(a.RetainCount(), 2);
    // Replacing an owned value releases it and reports no previous value.
    EXPECT_EQ(Set(index, {0x41, 0x42}, &b, true), nullptr);
    EXPECT_EQ(a.RetainCount(), 1);
    EXPECT_EQ(b.RetainCount(), 2);
    EXPECT_EQ(Remove(index, {0x41, 0x42}), nullptr);
    EXPECT_EQ(b.RetainCount(), 1);

    Set(index, {0x41}, &a, true);
    Set(index, {0x41, 0x42, 0x43}, &b, true);
    index.Clear();
    EXPECT_EQ(a.RetainCount(), 1);
    EXPECT_EQ(b.RetainCount(), 1);
    EXPECT_EQ(index.Root(0x41), nullptr);

    Set(index, {0x42, 0x00}, &a, true);
    Set(index, {0x43}, &b, false);  // not owned: never released
  }
  EXPECT_EQ(a.RetainCount(), 1);
  EXPECT_EQ(b.RetainCount(), 1);
}

// Keys of one to four bytes from a six-byte alphabet, so that keys often repeat and share
// prefixes, and the map stays a small model to compare against.
TEST(TQBitIndex, AgreesWithAMapOverRandomSetsAndRemoves) {
  std::mt19937 rng(7);
  TQBitIndex index;
  std::map<Key, void*> model;
  auto randomKey = [&] {
    Key key(1 + rng() % 4);
    for (auto& byte : key) byte = static_cast<uint8_t>("\x00\x01\x10\x11\x41\xff"[rng() % 6]);
    return key;
  };
  for (int step = 0; step < 4000; ++step) {
    const Key key = randomKey();
    if (rng() % 3 == 0) {
      // The count guard keeps operator[] from inserting null entries for absent keys.
      void* expected = model.count(key) ? model[key] : nullptr;
      ASSERT_EQ(Remove(index, key), expected);
      model.erase(key);
    } else {
      // V(step + 1) never yields V(0), which is the null pointer and would turn the Set into a
      // removal.
      void* value = V(step + 1);
      void* expected = model.count(key) ? model[key] : nullptr;
      ASSERT_EQ(Set(index, key, value), expected);
      model[key] = value;
    }
    // Every 100 steps, 50 random probes check absent keys as well as stored ones.
    if (step % 100 == 0) {
      for (int probe = 0; probe < 50; ++probe) {
        const Key k = randomKey();
        ASSERT_EQ(Get(index, k), model.count(k) ? model[k] : nullptr);
      }
    }
  }
  for (const auto& [key, value] : model) ASSERT_EQ(Get(index, key), value);
}

// ---- TQMemoryObjectManager --------------------------------------------------------

struct Element {
  int payload = 0;
};

// A new pool holds one block of 1024 free elements, handed out at adjacent ascending addresses.
// The 1025th Alloc adds a second block, which leaves 1023 free.
TEST(TQMemoryObjectManager, HandsOutANewBlockInAddressOrderThenGrows) {
  TQMemoryObjectManager<Element> pool;
  EXPECT_EQ(pool.FreeCount(), 1024u);
  EXPECT_EQ(pool.BlockCount(), 1);
  auto* previous = pool.Alloc();
  for (int i = 1; i < 1024; ++i) {
    auto* next = pool.Alloc();
    ASSERT_EQ(next, previous + 1);
    previous = next;
  }
  EXPECT_EQ(pool.FreeCount(), 0u);
  ASSERT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.BlockCount(), 2);
  EXPECT_EQ(pool.FreeCount(), 1023u);
}

// A freed element goes behind every element already free: it comes back only after the 1023
// untouched ones, and its contents are not reset.
TEST(TQMemoryObjectManager, FreedObjectComesBackAfterEveryObjectAlreadyFree) {
  TQMemoryObjectManager<Element> pool;
  auto* first = pool.Alloc();
  first->element.payload = 42;
  pool.Free(first);
  for (int i = 0; i < 1023; ++i) ASSERT_NE(pool.Alloc(), first);
  auto* again = pool.Alloc();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->element.payload, 42) << "elements are handed out as they were left";
  EXPECT_EQ(pool.BlockCount(), 1);
}

// With SetGrowBy(0), Grow fails and Alloc returns null once the first block is used up. After
// SetGrowBy(2), the next Alloc grows by two elements and takes one, leaving 1 free.
TEST(TQMemoryObjectManager, AllocGivesNullWhenThePoolMayNotGrow) {
  TQMemoryObjectManager<Element> pool;
  pool.SetGrowBy(0);
  EXPECT_FALSE(pool.Grow());
  for (int i = 0; i < 1024; ++i) ASSERT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.Alloc(), nullptr);
  pool.SetGrowBy(2);
  EXPECT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.FreeCount(), 1u);
}

}  // namespace

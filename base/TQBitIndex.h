#pragma once
// TQBitIndex: maps byte strings to pointers through a nibble trie.
//
// The first key byte selects one of 256 roots; every further byte adds a node for its
// high nibble and one for its low nibble. A node keeps only the children that exist, in
// nibble order, in one compact slots array addressed through a 16-bit presence bitmap
// (rank = set bits at or below the nibble), followed by the node's value when it has
// one. Lookups never allocate; adding or removing a child reallocates that one array.
// Nodes come from the index's own TQMemoryObjectManager, which keeps their memory until
// the index is destroyed.
//
// Keys are a pointer and a byte length; any byte values are allowed. A null key or a
// length <= 0 does nothing and gives null.
//
// Threads: the index does not lock; its owner serialises every call.
// Ownership: the index owns its nodes and their arrays. A value stored with `retain`
// must be a TQObject* (passed as void*): the index retains it and releases it
// (Release(true)) when it is replaced, removed, cleared or the index is destroyed;
// other values are never touched. Roots stay once made, until Clear.
//
// Virtual operations in slot order: Set, Get, Remove, Clear, FindNode, FindOrCreateNode.

#include <array>
#include <bit>
#include <cstdint>

#include "base/TQMemoryObjectManager.h"

// The rank arithmetic of a 16-bit presence bitmap. Bit counts come from a 256-entry
// table built at compile time: the baseline x86-64 target has no population-count
// instruction, and a library call per trie level would dominate a lookup.
struct TQBitRank {
  static constexpr std::array<uint8_t, 256> kByteCounts = [] {
    std::array<uint8_t, 256> counts{};
    for (int b = 0; b < 256; ++b) counts[b] = static_cast<uint8_t>(std::popcount(unsigned(b)));
    return counts;
  }();

  // The number of set bits of a 16-bit bitmap.
  static uint32_t Count(uint32_t b) { return kByteCounts[b & 0xffu] + kByteCounts[(b >> 8) & 0xffu]; }
  // Set bits of b at positions 0..k when bit k is set, else 0.
  static uint32_t Rank(uint32_t b, uint32_t k) { return ((b >> k) & 1u) ? Count(b & ((2u << k) - 1u)) : 0u; }
};

// One trie node. Layout of flags: bits 0-15 bitmap, 16-27 key (the nibble under which
// the node hangs, or for a root the first key byte), bit 28 hasValue, bit 29
// ownedValue. `slots` holds the children in nibble order, then the value; it is the
// shared empty array when that would be nothing.
struct TQBitNode {
  static constexpr uint32_t kBitmapMask = 0xffffu;
  static constexpr uint32_t kKeyShift = 16;
  static constexpr uint32_t kKeyMask = 0xfffu << kKeyShift;
  static constexpr uint32_t kHasValue = 1u << 28;
  static constexpr uint32_t kOwnedValue = 1u << 29;

  // The shared zero-length array of every node without children and value; never freed.
  static void** EmptySlots();

  TQBitNode() = default;
  TQBitNode(const TQBitNode&) = delete;
  TQBitNode& operator=(const TQBitNode&) = delete;
  // Releases an owned value and frees the array. Children are pool objects of their
  // own and are not touched here.
  ~TQBitNode();

  uint32_t Bitmap() const { return flags & kBitmapMask; }
  uint32_t Key() const { return (flags & kKeyMask) >> kKeyShift; }
  bool HasValue() const { return (flags & kHasValue) != 0; }
  bool OwnsValue() const { return (flags & kOwnedValue) != 0; }
  uint32_t ChildCount() const { return TQBitRank::Count(Bitmap()); }
  // Children plus one for a value.
  uint32_t Size() const { return ChildCount() + (HasValue() ? 1u : 0u); }
  TQBitNode* Child(uint32_t nibble) const {
    const uint32_t rank = TQBitRank::Rank(Bitmap(), nibble);
    return rank == 0 ? nullptr : static_cast<TQBitNode*>(slots[rank - 1]);
  }
  void* Value() const { return HasValue() ? slots[ChildCount()] : nullptr; }

  uint32_t flags = 0;
  void** slots = EmptySlots();
};

class TQBitIndex {
 public:
  TQBitIndex();
  TQBitIndex(const TQBitIndex&) = delete;
  TQBitIndex& operator=(const TQBitIndex&) = delete;
  // Clears (releasing owned values), then destroys the pool.
  virtual ~TQBitIndex();

  // Stores `value` under the key; a null value removes the key. Returns the previous
  // value, or null when there was none or it was owned (it has been released).
  virtual void* Set(const void* key, int32_t length, void* value, bool retain);
  // The value stored under exactly this key, or null.
  virtual void* Get(const void* key, int32_t length);
  // Takes the key's value out and prunes the nodes that only led to it. Returns the
  // value, or null when there was none or it was owned (it has been released).
  virtual void* Remove(const void* key, int32_t length);
  // Destroys every tree; all roots become null.
  virtual void Clear();
  // The node of the key, whether or not it holds a value; null when absent.
  virtual TQBitNode* FindNode(const void* key, int32_t length);
  // The node of the key, made with every missing node on the way; null only when
  // memory runs out.
  virtual TQBitNode* FindOrCreateNode(const void* key, int32_t length);

  // The root of a first byte, or null.
  TQBitNode* Root(uint8_t first) const { return roots_[first]; }

 private:
  TQBitNode* NewNode(uint32_t key);
  void DestroyTree(TQBitNode* node);
  static void* SetValue(TQBitNode* node, void* value, bool retain);
  static TQBitNode* AddChild(TQBitNode* node, TQBitNode* child);
  static TQBitNode* RemoveChild(TQBitNode* node, uint32_t nibble);
  static void ReplaceSlots(TQBitNode* node, void** slots);

  TQBitNode* roots_[256] = {};
  TQMemoryObjectManager<TQBitNode> pool_;
};

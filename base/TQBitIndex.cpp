/*
 * Implements the nibble trie. Lookups walk roots_ and then two child levels per further key byte.
 * Writes rebuild one node's compact slots array at a time through AddChild, RemoveChild and
 * SetValue, all via ReplaceSlots, so the shared empty array is never deleted. Nodes come from
 * pool_ and go back to it through DestroyTree, which leaves them zeroed for the next NewNode.
 */
#include "base/TQBitIndex.h"

#include <array>
#include <vector>

#include "base/TQObject.h"

namespace {

// Shared by every node with no children and no value; comparing slots against it decides whether
// delete[] may run.
void* gEmptySlots[1] = {nullptr};

const uint8_t* Bytes(const void* key) { return static_cast<const uint8_t*>(key); }

// A key byte's two trie levels: high nibble first.
std::array<uint32_t, 2> Nibbles(uint8_t byte) { return {uint32_t{byte} >> 4, uint32_t{byte} & 0xfu}; }

// The slot count of an array for `bitmap` plus an optional value.
uint32_t SlotCount(uint32_t bitmap, bool hasValue) { return TQBitRank::Count(bitmap) + (hasValue ? 1u : 0u); }

}  // namespace

void** TQBitNode::EmptySlots() { return gEmptySlots; }

TQBitNode::~TQBitNode() {
  if (OwnsValue() && HasValue() && Value() != nullptr) static_cast<TQObject*>(Value())->Release(true);
  if (slots != gEmptySlots) delete[] slots;
}

TQBitIndex::TQBitIndex() = default;

TQBitIndex::~TQBitIndex() { Clear(); }

TQBitNode* TQBitIndex::NewNode(uint32_t key) {
  auto* object = pool_.Alloc();
  if (object == nullptr) return nullptr;
  TQBitNode* node = &object->element;
  // The key field is 12 bits wide, enough for a root's whole first byte (up to 255) as well as a
  // nibble.
  node->flags = (key << TQBitNode::kKeyShift) & TQBitNode::kKeyMask;
  node->slots = gEmptySlots;
  return node;
}

void TQBitIndex::DestroyTree(TQBitNode* top) {
  // Iterative, so that long keys cannot exhaust the stack.
  std::vector<TQBitNode*> pending{top};
  while (!pending.empty()) {
    TQBitNode* node = pending.back();
    pending.pop_back();
    // Children are queued before this node's slots array is freed, since they are reachable only
    // through it.
    for (uint32_t i = 0, n = node->ChildCount(); i < n; ++i) pending.push_back(static_cast<TQBitNode*>(node->slots[i]));
    if (node->OwnsValue() && node->Value() != nullptr) static_cast<TQObject*>(node->Value())->Release(true);
    if (node->slots != gEmptySlots) delete[] node->slots;
    // Pool objects are handed out as they were left, so leave them empty.
    node->flags = 0;
    node->slots = gEmptySlots;
    pool_.Free(TQMemoryObjectManager<TQBitNode>::ObjectOf(node));
  }
}

void TQBitIndex::ReplaceSlots(TQBitNode* node, void** slots) {
  if (node->slots != gEmptySlots) delete[] node->slots;
  node->slots = slots;
}

void* TQBitIndex::SetValue(TQBitNode* node, void* value, bool retain) {
  // Retaining the new value before the old one is released keeps it alive when the same object is
  // stored again.
  if (retain && value != nullptr) static_cast<TQObject*>(value)->Retain();
  void* previous = node->Value();
  const uint32_t children = node->ChildCount();
  if (node->OwnsValue() && previous != nullptr) {
    static_cast<TQObject*>(previous)->Release(true);
    // An owned previous value is released here and reported as null; an unowned one is returned to
    // the caller.
    node->slots[children] = nullptr;
    previous = nullptr;
  }
  if (value != nullptr) {
    if (!node->HasValue()) {
      // The value sits after the children: a node with 2 children gets a 3-slot array with the
      // value at index 2.
      void** slots = new void*[children + 1];
      for (uint32_t i = 0; i < children; ++i) slots[i] = node->slots[i];
      ReplaceSlots(node, slots);
      node->flags |= TQBitNode::kHasValue;
    }
    node->slots[children] = value;
    if (retain)
      node->flags |= TQBitNode::kOwnedValue;
    else
      node->flags &= ~TQBitNode::kOwnedValue;
  } else if (node->HasValue()) {
    void** slots = gEmptySlots;
    if (children > 0) {
      slots = new void*[children];
      for (uint32_t i = 0; i < children; ++i) slots[i] = node->slots[i];
    }
    ReplaceSlots(node, slots);
    node->flags &= ~(TQBitNode::kHasValue | TQBitNode::kOwnedValue);
  }
  return previous;
}

TQBitNode* TQBitIndex::AddChild(TQBitNode* node, TQBitNode* child) {
  const uint32_t k = child->Key();
  const uint32_t bitmap = node->Bitmap();
  if (bitmap & (1u << k)) {
    void*& slot = node->slots[TQBitRank::Rank(bitmap, k) - 1];
    // An existing child under the same nibble is swapped out and returned for the caller to
    // dispose of.
    if (slot == child) return nullptr;
    auto* replaced = static_cast<TQBitNode*>(slot);
    slot = child;
    return replaced;
  }
  const uint32_t grown = bitmap | (1u << k);
  const bool hasValue = node->HasValue();
  void** slots = new void*[SlotCount(grown, hasValue)];
  for (uint32_t i = 0, n = node->ChildCount(); i < n; ++i) {
    auto* c = static_cast<TQBitNode*>(node->slots[i]);
    // Each child goes to its rank in the grown bitmap: 0b0101 plus nibble 1 gives 0b0111, so
    // nibble 0 lands in slot 0, nibble 2 in slot 2, the new child in slot 1 and any value in slot
    // 3.
    slots[TQBitRank::Rank(grown, c->Key()) - 1] = c;
  }
  if (hasValue) slots[TQBitRank::Count(grown)] = node->Value();
  slots[TQBitRank::Rank(grown, k) - 1] = child;
  ReplaceSlots(node, slots);
  node->flags = (node->flags & ~TQBitNode::kBitmapMask) | grown;
  return nullptr;
}

TQBitNode* TQBitIndex::RemoveChild(TQBitNode* node, uint32_t k) {
  TQBitNode* removed = node->Child(k);
  if (removed == nullptr) return nullptr;
  const uint32_t shrunk = node->Bitmap() & ~(1u << k);
  const bool hasValue = node->HasValue();
  const uint32_t count = SlotCount(shrunk, hasValue);
  // Removing the last child of a node without a value leaves no slots, so the shared empty array
  // is used.
  void** slots = count == 0 ? gEmptySlots : new void*[count];
  for (uint32_t i = 0, n = node->ChildCount(); i < n; ++i) {
    auto* c = static_cast<TQBitNode*>(node->slots[i]);
    if (c != removed) slots[TQBitRank::Rank(shrunk, c->Key()) - 1] = c;
  }
  if (hasValue) slots[TQBitRank::Count(shrunk)] = node->Value();
  ReplaceSlots(node, slots);
  node->flags = (node->flags & ~TQBitNode::kBitmapMask) | shrunk;
  return removed;
}

TQBitNode* TQBitIndex::FindNode(const void* key, int32_t length) {
  if (key == nullptr || length <= 0) return nullptr;
  const uint8_t* bytes = Bytes(key);
  // The first byte indexes a root directly: key 0x41 0x7C walks roots_[0x41], its child 7, then
  // that node's child 0xC.
  TQBitNode* node = roots_[bytes[0]];
  for (int32_t i = 1; i < length && node != nullptr; ++i) {
    node = node->Child(bytes[i] >> 4);
    if (node != nullptr) node = node->Child(bytes[i] & 0xf);
  }
  return node;
}

void* TQBitIndex::Get(const void* key, int32_t length) {
  TQBitNode* node = FindNode(key, length);
  return node != nullptr ? node->Value() : nullptr;
}

TQBitNode* TQBitIndex::FindOrCreateNode(const void* key, int32_t length) {
  if (key == nullptr || length <= 0) return nullptr;
  const uint8_t* bytes = Bytes(key);
  TQBitNode*& root = roots_[bytes[0]];
  if (root == nullptr) root = NewNode(bytes[0]);
  TQBitNode* node = root;
  for (int32_t i = 1; i < length && node != nullptr; ++i) {
    for (uint32_t nibble : Nibbles(bytes[i])) {
      TQBitNode* child = node->Child(nibble);
      if (child == nullptr) {
        child = NewNode(nibble);
        if (child == nullptr) return nullptr;
        AddChild(node, child);
      }
      node = child;
    }
  }
  return node;
}

void* TQBitIndex::Set(const void* key, int32_t length, void* value, bool retain) {
  if (key == nullptr || length <= 0) return nullptr;
  // A null value is a removal, so Set never stores null and never creates nodes for it.
  if (value == nullptr) return Remove(key, length);
  TQBitNode* node = FindOrCreateNode(key, length);
  if (node == nullptr) return nullptr;
  return SetValue(node, value, retain);
}

void* TQBitIndex::Remove(const void* key, int32_t length) {
  if (key == nullptr || length <= 0) return nullptr;
  const uint8_t* bytes = Bytes(key);
  TQBitNode* node = roots_[bytes[0]];
  if (node == nullptr) return nullptr;
  // A root is never pruned; a one-byte key only loses its value.
  if (length == 1) return SetValue(node, nullptr, false);

  // The highest node from which everything below leads only to this key.
  TQBitNode* cutParent = nullptr;
  uint32_t cutNibble = 0;
  for (int32_t i = 1; i < length; ++i) {
    for (uint32_t nibble : Nibbles(bytes[i])) {
      TQBitNode* child = node->Child(nibble);
      if (child == nullptr) return nullptr;
      // A child of Size 1 holds only the next step of the path (or, at the end, only the value).
      // The cut starts at the first such child, is dropped when a later child has other entries,
      // and may restart below it.
      if (cutParent == nullptr && child->Size() == 1) {
        cutParent = node;
        cutNibble = nibble;
      } else if (cutParent != nullptr && child->Size() != 1) {
        cutParent = nullptr;
      }
      node = child;
    }
  }
  if (!node->HasValue()) return nullptr;
  // The value is taken out before pruning, so DestroyTree never releases it. With only key 0x41
  // 0x42 stored, the cut is roots_[0x41] at nibble 4: both lower nodes are freed and the root
  // stays.
  void* value = SetValue(node, nullptr, false);
  if (cutParent != nullptr) DestroyTree(RemoveChild(cutParent, cutNibble));
  return value;
}

void TQBitIndex::Clear() {
  for (TQBitNode*& root : roots_) {
    if (root != nullptr) DestroyTree(root);
    root = nullptr;
  }
}

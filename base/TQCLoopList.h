#pragma once
// TQCLoopList: the library's one list, a circular doubly linked list with a sentinel.
//
// The sentinel is allocated at construction and links to itself; the first element is
// the sentinel's next, the last its previous. A node holds its element by value; a list
// of pointers never deletes what they point to. `cursor` remembers where a walk is.
// Not thread-safe: the owner locks.
//
// Virtual operations in slot order: the destructor, then Clear().

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

template <class T>
class TQCLoopList {
 public:
  struct Node {
    T value{};
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  TQCLoopList() : sentinel_(new Node), cursor_(sentinel_) {
    sentinel_->prev = sentinel_;
    sentinel_->next = sentinel_;
  }
  TQCLoopList(const TQCLoopList&) = delete;
  TQCLoopList& operator=(const TQCLoopList&) = delete;

  virtual ~TQCLoopList() {
    RemoveAll();
    delete sentinel_;
    sentinel_ = nullptr;
    cursor_ = nullptr;
    count_ = 0;
  }

  // Removes the first element again and again until the list is empty; the cursor is
  // left where it is (callers reset it when they walk again).
  virtual void Clear() { RemoveAll(); }

  int32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  Node* Sentinel() const { return sentinel_; }
  // The first and last node; the sentinel when the list is empty.
  Node* First() const { return sentinel_->next; }
  Node* Last() const { return sentinel_->prev; }
  bool IsEnd(const Node* node) const { return node == sentinel_; }

  Node* Cursor() const { return cursor_; }
  void SetCursor(Node* node) { cursor_ = node; }

  // Links a new node between the last node and the sentinel.
  Node* Append(const T& value) { return InsertBefore(sentinel_, value); }
  Node* Append(T&& value) { return InsertBefore(sentinel_, std::move(value)); }

  // Links a new node in front of `pos` (the sentinel appends).
  Node* InsertBefore(Node* pos, T value) {
    Node* node = new Node;
    node->value = std::move(value);
    LinkBefore(pos, node);
    return node;
  }

  // Unlinks `node`, destroys it with its value. The node must belong to this list.
  void RemoveNode(Node* node) {
    if (node == nullptr || node == sentinel_) return;
    if (cursor_ == node) cursor_ = sentinel_;
    delete Unlink(node);
  }

  // Takes the first element out by moving it into `out`; false when empty.
  bool TakeFirst(T& out) {
    if (count_ == 0) return false;
    Node* node = sentinel_->next;
    out = std::move(node->value);
    RemoveNode(node);
    return true;
  }

  // The first node whose value equals `value` (identity for pointer lists), or null.
  Node* Find(const T& value) const {
    for (Node* node = sentinel_->next; node != sentinel_; node = node->next)
      if (node->value == value) return node;
    return nullptr;
  }

  // Node hand-over without copying the element: a pool hands out `&node->value` and
  // later relinks the same node. DetachNode unlinks without destroying; AttachNode
  // appends a detached node; NodeOf finds the node of a handed-out element.
  Node* DetachNode(Node* node) {
    if (node == nullptr || node == sentinel_) return nullptr;
    if (cursor_ == node) cursor_ = sentinel_;
    return Unlink(node);
  }
  void AttachNode(Node* node) { LinkBefore(sentinel_, node); }
  void AttachNodeBefore(Node* pos, Node* node) { LinkBefore(pos, node); }
  static Node* NodeOf(T* value) {
    // The value is the first member of a node without virtual functions, so the
    // addresses coincide under the Itanium C++ ABI that g++ and clang++ follow, also
    // when T itself is polymorphic (pooled buffers and lockers are).
    static_assert(!std::is_polymorphic_v<Node>, "NodeOf needs the value at the start of the node");
    return reinterpret_cast<Node*>(value);
  }
  // Deletes a node that no list holds any more.
  static void DeleteDetached(Node* node) { delete node; }

  // Range-for over the values, first to last. The list must not change during the walk.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;
    explicit Iterator(Node* n) : n_(n) {}
    T& operator*() const { return n_->value; }
    T* operator->() const { return &n_->value; }
    Iterator& operator++() {
      n_ = n_->next;
      return *this;
    }
    bool operator==(const Iterator& o) const { return n_ == o.n_; }
    bool operator!=(const Iterator& o) const { return n_ != o.n_; }

   private:
    Node* n_;
  };
  Iterator begin() const { return Iterator(sentinel_->next); }
  Iterator end() const { return Iterator(sentinel_); }

 private:
  void LinkBefore(Node* pos, Node* node) {
    node->prev = pos->prev;
    node->next = pos;
    pos->prev->next = node;
    pos->prev = node;
    ++count_;
  }
  Node* Unlink(Node* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
    --count_;
    return node;
  }
  void RemoveAll() {
    while (count_ > 0) {
      Node* node = sentinel_->next;
      if (cursor_ == node) cursor_ = sentinel_;
      delete Unlink(node);
    }
  }

  Node* sentinel_;
  Node* cursor_;
  int32_t count_ = 0;
};

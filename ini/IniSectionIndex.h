#pragma once
// IniSectionIndex: the named sections of one document by name (ASCII letters folded, as
// section names match) and by address, so that a document with thousands of sections
// finds one, or tells whether a section is its own, in constant time.
//
// The document keeps it in step: a section enters when AddSection links it and leaves
// when it is destroyed (RemoveNode, Clear, the document's destruction). A name that
// occurs more than once is answered with Scan: the caller walks the list, so "the first
// section of that name" keeps meaning list order. Sections with an empty name are
// members but have no name entry (lookups by the empty name give the nameless section).
//
// Not thread-safe: it belongs to its document's thread. Add raises std::bad_alloc and
// then leaves the index as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/TQCLoopList.h"

class IniSectionInfo;

class IniSectionIndex {
 public:
  using Node = TQCLoopList<IniSectionInfo>::Node;

  enum class Lookup {
    Missing,  // no section of that name
    Found,    // exactly one, in `node`
    Scan,     // several: the first in list order is the caller's to find
  };

  // Enters a section that is about to be linked (or is linked) into the document.
  void Add(Node* node);
  // Forgets a section that is being destroyed; sections it never held are ignored.
  void Remove(const IniSectionInfo* section);
  void Clear();

  Lookup Find(std::u16string_view name, Node*& node) const;
  // After a scan found `node`: remembers it when it is now the only one of its name.
  void Settle(Node* node);
  // Whether `section` is one of the document's named sections. The pointer is only
  // compared, never followed, so a stale one is answered safely.
  bool Contains(const IniSectionInfo* section) const { return members_.count(section) != 0; }
  size_t Size() const { return members_.size(); }

 private:
  // Hash and equality over names with ASCII A-Z folded to a-z; looked up by view, so a
  // lookup allocates nothing.
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const noexcept;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept;
  };
  struct Entry {
    Node* node;      // the section, when it is the only one of its name; else null
    uint32_t count;  // sections of this name
  };

  std::unordered_map<std::u16string, Entry, FoldedHash, FoldedEqual> byName_;
  std::unordered_set<const IniSectionInfo*> members_;
};

/*
 * Indexes one document's sections two ways: by a name map with ASCII case folded, and by a set of
 * member addresses. Each map entry holds a count and, while the name is unique, its node. Add and
 * Remove keep both structures in step, and Find answers from the map. Settle restores a node the
 * map dropped when duplicates shrank back to one.
 */
#include "ini/IniSectionIndex.h"

#include "ini/IniSectionInfo.h"
#include "ini/IniText.h"

namespace {
constexpr char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }
}  // namespace

size_t IniSectionIndex::FoldedHash::operator()(std::u16string_view name) const noexcept {
  // FNV-1a over the folded units.
  uint64_t h = 14695981039346656037ull;
  for (char16_t c : name) {
    h ^= FoldAscii(c);
    h *= 1099511628211ull;
  }
  // High bits are mixed into the low ones, so a 32-bit size_t still depends on all 64.
  return static_cast<size_t>(h ^ (h >> 32));
}

bool IniSectionIndex::FoldedEqual::operator()(std::u16string_view a, std::u16string_view b) const noexcept {
  return ini::NamesMatch(a, b);
}

void IniSectionIndex::Add(Node* node) {
  const IniSectionInfo* section = &node->value;
  members_.insert(section);
  if (section->name.empty()) return;
  try {
    auto it = byName_.find(std::u16string_view(section->name));
    if (it == byName_.end()) {
      byName_.emplace(section->name, Entry{node, 1});
    } else {
      // A second section of the same name clears the node, so Find answers Scan from then on.
      it->second.node = nullptr;
      ++it->second.count;
    }
  } catch (...) {
    // The address was inserted first; it is taken out again so a failed insert leaves the index
    // unchanged.
    members_.erase(section);
    throw;
  }
}

void IniSectionIndex::Remove(const IniSectionInfo* section) {
  if (members_.erase(section) == 0 || section->name.empty()) return;
  auto it = byName_.find(std::u16string_view(section->name));
  if (it == byName_.end()) return;
  if (--it->second.count == 0) {
    byName_.erase(it);
  } else {
    // The one left (when one is) is found by the next scan.
    it->second.node = nullptr;
  }
}

void IniSectionIndex::Clear() {
  byName_.clear();
  members_.clear();
}

IniSectionIndex::Lookup IniSectionIndex::Find(std::u16string_view name, Node*& node) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return Lookup::Missing;
  if (it->second.count != 1 || it->second.node == nullptr) return Lookup::Scan;
  node = it->second.node;
  return Lookup::Found;
}

void IniSectionIndex::Settle(Node* node) {
  auto it = byName_.find(std::u16string_view(node->value.name));
  if (it != byName_.end() && it->second.count == 1) it->second.node = node;
}

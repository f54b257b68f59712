/*
 * Implements the document-level operations on the circular list of sections: its lifetime with
 * auto-save, clearing, the optional section index, and section lookup, creation and removal. It
 * also renders the full and compact text forms, merges sections into another document and tracks
 * changes. FindSection is the hub: GetSection and MergeInto go through it, and it asks the index
 * first before falling back to a list walk that moves the cursor. Change tracking compares a fresh
 * GetCompactText against snapshot_, so every IsModified or NeedsAutoSave call renders the whole
 * compact text.
 */
#include "ini/IniFileManager.h"

#include <memory>

#include "platform/Debug.h"

namespace {
// True for an empty tail; GetText uses it so that a section text already ending in the line ending
// gets only one more, giving exactly one blank line.
bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

// The sentinel gets its document pointer so that keys in the nameless section can follow "[Sec]"
// references, which need section->document.
IniFileManager::IniFileManager() { NamelessSection()->document = this; }

IniFileManager::~IniFileManager() {
  // The save on destruction: nothing may escape, so a failure can only be told on the
  // debug channel.
  try {
    // SaveFile(nullptr) writes to the bound file, so an unbound document never saves here.
    if (NeedsAutoSave() && !filePath_.empty() && !SaveFile(nullptr))
      platform::OutputDebugString(u"IniFileManager: auto-save to " + filePath_ + u" failed");
  } catch (...) {
  }
  // The sections go while the index they report to still exists; the nameless section,
  // destroyed with the list, no longer reports.
  TQCLoopList<IniSectionInfo>::Clear();
  NamelessSection()->document = nullptr;
}

void IniFileManager::Clear() {
  // The index is emptied first so it holds no entry for a node about to be destroyed; it stays
  // switched on afterwards.
  if (index_ != nullptr) index_->Clear();
  TQCLoopList<IniSectionInfo>::Clear();
}

void IniFileManager::IndexSections() {
  // A second call keeps the existing index. The new one is built locally and stored only when
  // complete, so a throwing Add leaves index_ null and lookups keep walking.
  if (index_ != nullptr) return;
  auto index = std::make_unique<IniSectionIndex>();
  for (Node* node = First(); !IsEnd(node); node = node->next) index->Add(node);
  index_ = std::move(index);
}

bool IniFileManager::RemoveSection(const IniSectionInfo* section) {
  if (section == nullptr) return false;
  if (index_ != nullptr) {
    // Contains is checked before NodeOf, so a foreign or already destroyed pointer is never
    // followed.
    if (!index_->Contains(section)) return false;
    RemoveNode(NodeOf(const_cast<IniSectionInfo*>(section)));
    return true;
  }
  // The walk compares addresses and never visits the sentinel, so the nameless section gives
  // false.
  for (Node* node = First(); !IsEnd(node); node = node->next) {
    if (&node->value == section) {
      RemoveNode(node);
      return true;
    }
  }
  return false;
}

IniSectionInfo* IniFileManager::GetSection(IniText name, int create) { return FindSection(name, create); }

IniSectionInfo* IniFileManager::AddSection(IniText name) {
  // Sections cannot be copied, so the node is made here and linked only when complete.
  auto node = std::make_unique<Node>();
  node->value.name = name.ToString();
  node->value.document = this;
  // The index is updated while the unique_ptr still owns the node: if Add throws, the node is
  // freed and the list is unchanged.
  if (index_ != nullptr) index_->Add(node.get());
  Node* raw = node.release();
  AttachNode(raw);
  return &raw->value;
}

IniSectionInfo* IniFileManager::FindSection(IniText name, int create) {
  if (name.View().empty()) return NamelessSection();
  bool scan = true;
  if (index_ != nullptr) {
    Node* found = nullptr;
    // Found is rechecked against the live name; Missing skips the walk and goes straight to
    // create-or-null; Scan walks the list.
    switch (index_->Find(name.View(), found)) {
      case IniSectionIndex::Lookup::Found:
        if (ini::NamesMatch(found->value.name, name.View())) {
          SetCursor(found);
          return &found->value;
        }
        break;  // renamed behind the index's back: the walk answers
      case IniSectionIndex::Lookup::Missing: scan = false; break;
      case IniSectionIndex::Lookup::Scan: break;
    }
  }
  if (!IsEmpty()) {
    if (scan) {
      for (Node* node = First(); !IsEnd(node); node = node->next) {
        if (ini::NamesMatch(node->value.name, name.View())) {
          SetCursor(node);
          if (index_ != nullptr) index_->Settle(node);
          return &node->value;
        }
      }
    }
    // On a miss the cursor is parked on the sentinel; with an empty list the cursor is left
    // untouched.
    SetCursor(Sentinel());
  }
  // AddSection appends, so a created section always comes last.
  return create != 0 ? AddSection(name) : nullptr;
}

std::u16string IniFileManager::GetText(IniText lineEnding) const {
  const std::u16string eol = lineEnding.IsNull() ? lineEnding_ : lineEnding.ToString();
  std::u16string out = NamelessSection()->GetText();
  Node* node = First();
  if (out.empty()) {
    // Leading sections that write nothing are skipped, so the output starts with text.
    for (; !IsEnd(node); node = node->next) {
      out = node->value.GetText();
      if (!out.empty()) {
        node = node->next;
        break;
      }
    }
    if (out.empty()) return out;
  }
  for (; !IsEnd(node); node = node->next) {
    // Example with eol "\r\n": "a" becomes "a\r\n\r\n" and "a\r\n" becomes "a\r\n\r\n", so
    // sections are always separated by exactly one blank line.
    if (!EndsWith(out, eol)) out += eol;
    out += eol;
    out += node->value.GetText();
  }
  return out;
}

std::u16string IniFileManager::GetCompactText(IniText lineEnding) const {
  const std::u16string eol = lineEnding.IsNull() ? lineEnding_ : lineEnding.ToString();
  std::u16string out;
  Node* node = First();
  // The nameless section is left out, and leading sections whose compact text is empty are
  // skipped.
  for (; !IsEnd(node); node = node->next) {
    out = node->value.GetCompactText();
    if (!out.empty()) {
      node = node->next;
      break;
    }
  }
  for (; !IsEnd(node); node = node->next) {
    out += eol;
    out += eol;
    out += node->value.GetCompactText();
  }
  return out;
}

void IniFileManager::MergeInto(IniFileManager* target, int overwrite) {
  if (target == nullptr) return;
  // Duplicate names in this document all merge into the first matching section of target.
  for (Node* node = First(); !IsEnd(node); node = node->next)
    node->value.MergeKeysInto(target->FindSection(node->value.name, 1), overwrite);
}

void IniFileManager::SetAutoSave(int flag) {
  // An unchanged flag returns early, so the existing snapshot is not retaken.
  if (flag == autoSave_) return;
  autoSave_ = flag;
  // Unbound documents take no snapshot here, so IsModified compares against whatever snapshot_
  // holds.
  if (autoSave_ != 0 && !filePath_.empty()) TakeSnapshot();
}

int IniFileManager::GetAutoSave() { return autoSave_; }

void IniFileManager::TakeSnapshot() { snapshot_ = GetCompactText(); }

bool IniFileManager::NeedsAutoSave() { return autoSave_ != 0 && IsModified(); }

bool IniFileManager::IsModified() { return GetCompactText() != snapshot_; }

#include "ini/IniFileManager.h"

#include <memory>

#include "platform/Debug.h"

namespace {
bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

IniFileManager::IniFileManager() { NamelessSection()->document = this; }

IniFileManager::~IniFileManager() {
  // The save on destruction: nothing may escape, so a failure can only be told on the
  // debug channel.
  try {
    if (NeedsAutoSave() && !filePath_.empty() && !SaveFile(nullptr))
      platform::OutputDebugString(u"IniFileManager: auto-save to " + filePath_ + u" failed");
  } catch (...) {
  }
}

void IniFileManager::Clear() { TQCLoopList<IniSectionInfo>::Clear(); }

IniSectionInfo* IniFileManager::GetSection(IniText name, int create) { return FindSection(name, create); }

IniSectionInfo* IniFileManager::AddSection(IniText name) {
  // Sections cannot be copied, so the node is made here and linked only when complete.
  auto node = std::make_unique<Node>();
  node->value.name = name.ToString();
  node->value.document = this;
  Node* raw = node.release();
  AttachNode(raw);
  return &raw->value;
}

IniSectionInfo* IniFileManager::FindSection(IniText name, int create) {
  if (name.View().empty()) return NamelessSection();
  if (!IsEmpty()) {
    for (Node* node = First(); !IsEnd(node); node = node->next) {
      if (ini::NamesMatch(node->value.name, name.View())) {
        SetCursor(node);
        return &node->value;
      }
    }
    SetCursor(Sentinel());
  }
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
  for (Node* node = First(); !IsEnd(node); node = node->next)
    node->value.MergeKeysInto(target->FindSection(node->value.name, 1), overwrite);
}

void IniFileManager::SetAutoSave(int flag) {
  if (flag == autoSave_) return;
  autoSave_ = flag;
  if (autoSave_ != 0 && !filePath_.empty()) TakeSnapshot();
}

int IniFileManager::GetAutoSave() { return autoSave_; }

void IniFileManager::TakeSnapshot() { snapshot_ = GetCompactText(); }

bool IniFileManager::NeedsAutoSave() { return autoSave_ != 0 && IsModified(); }

bool IniFileManager::IsModified() { return GetCompactText() != snapshot_; }

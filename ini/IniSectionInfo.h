#pragma once
// IniSectionInfo: one INI section, a list of keys held by value in insertion order.
//
// A section inside a document comes from IniFileManager::AddSection or FindSection and
// points back at it; a standalone section (the device record) is constructed directly,
// has an empty name and no document, and its owner names it. The list's cursor is moved
// by every key lookup: it rests on the key found, or on the sentinel when none matched.
// One key is removed with the list's RemoveNode, which destroys it.
//
// Not thread-safe: one thread at a time. Lookups and additions raise TQFailError for a
// null key name in a section that holds keys, std::bad_alloc when memory runs out; a key
// is linked only once it is complete, so the list is intact after either.
//
// Virtual operations in slot order: the destructor, Clear() (the list's two).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "base/TQCLoopList.h"
#include "ini/IniKeyInfo.h"
#include "ini/IniText.h"

class IniFileManager;

class IniSectionInfo : public TQCLoopList<IniKeyInfo> {
 public:
  std::u16string name;                 // empty for the nameless and a new standalone section
  IniFileManager* document = nullptr;  // owning document, not owned; null when standalone

  IniSectionInfo() = default;
  // Tells its document, which may index its sections, that it is gone.
  ~IniSectionInfo() override;

  // Removes and destroys every key; the cursor is left as it is.
  void Clear() override;

  // The first key whose name matches (ASCII case ignored), or null. Later keys of the
  // same name are never found by name. A null name in a section with keys is a caller
  // error (TQFailError); in an empty section it finds nothing.
  IniKeyInfo* FindKey(IniText name);

  // Append a key (a name may repeat). The name, and the value, are blank-split: the
  // blanks around them go to the key's blank fields. A null name is the empty name.
  IniKeyInfo* AddKey(IniText name);
  IniKeyInfo* AddKeyValue(IniText name, IniText value);

  // Find the key or append it, then replace its value without touching its blank fields:
  // "%d", signed 64-bit decimal, or the text as it stands (null gives empty).
  IniKeyInfo* SetKeyInt(IniText name, int32_t value);
  IniKeyInfo* SetKeyInt64(IniText name, int64_t value);
  IniKeyInfo* SetKeyString(IniText name, IniText value);

  // Copies every named key into `target`: a key the target lacks is appended; one it has
  // gets this key's value (blank-split) when overwrite != 0 and is left alone otherwise.
  // Nameless keys are never copied.
  void MergeKeysInto(IniSectionInfo* target, int overwrite);
  // The same with a bound: a key the target lacks is appended only while the target
  // holds fewer than `keyLimit` keys, and dropped otherwise. Returns how many were
  // dropped.
  size_t MergeKeysInto(IniSectionInfo* target, int overwrite, int32_t keyLimit);

  // One step of MergeKeysInto, for a key given as its name and value: an empty name is
  // skipped; a key this section has gets `value` (blank-split) when overwrite != 0; a
  // new one is appended while the section holds fewer than `keyLimit` keys. False when
  // it was dropped for the bound.
  bool MergeKeyValue(std::u16string_view name, std::u16string_view value, int overwrite,
                     int32_t keyLimit = std::numeric_limits<int32_t>::max());

  // One non-header line as a key, appended. A line that starts with ":" or "=", or
  // holds no "=", becomes a nameless key holding the whole line; otherwise the text
  // before the first "=" is the name and the rest the value, both blank-split.
  IniKeyInfo* AppendLine(IniText line);

  // Like AppendLine, but a named line whose key exists already is merged into it: with
  // overwrite != 0 the key's value (and value blanks) are replaced, the name blanks stay;
  // with overwrite = 0 nothing changes. Nameless lines are always appended.
  IniKeyInfo* MergeLine(IniText line, int overwrite);

  // FindKey, then the key's ReadInt, ReadInt64 or ReadString with the default; a missing
  // key gives the default (a null default text is empty).
  int32_t GetKeyInt(IniText name, int32_t defaultValue);
  int64_t GetKeyInt64(IniText name, int64_t defaultValue);
  std::u16string GetKeyString(IniText name, IniText defaultValue);

  // The document's line ending, or "\r\n" for a section that belongs to no document.
  std::u16string GetLineEnding() const;

  // Full form: "[name]" and, for each key, the line ending and its key text; a section
  // with an empty name writes its key texts joined by the line ending, with no header.
  std::u16string GetText() const;

  // Compact form: "[name]" and the key line of each key (blank lines vanish); empty for
  // a section with an empty name, whatever keys it has.
  std::u16string GetCompactText() const;
};

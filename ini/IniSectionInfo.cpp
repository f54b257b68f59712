/*
 * Implements one section's key list: lookup, appending, typed get and set, merging into another
 * section, reading lines as keys, and writing text. FindKey is a linear scan that leaves the list
 * cursor on the match or on the sentinel. Setters and merges build on it, changing the found key
 * in place or appending through AddKeyValue, which blank-splits name and value. The destructor
 * reports to the owning document when there is one.
 */
#include "ini/IniSectionInfo.h"

#include <string>

#include "ini/IniFileManager.h"
#include "ini/IniLines.h"
#include "platform/Utf.h"

namespace {
// The position of the "=" that separates name and value, or npos for a nameless line.
size_t NameValueSeparator(std::u16string_view line) {
  // A line starting with ':' or '=' stays nameless even if it holds "=" later. Otherwise the first
  // "=" splits, so "a=b=c" gives name "a" and value "b=c".
  if (line.empty() || line[0] == u':' || line[0] == u'=') return std::u16string_view::npos;
  return line.find(u'=');
}
}  // namespace

IniSectionInfo::~IniSectionInfo() {
  if (document != nullptr) document->ForgetSection(this);
}

void IniSectionInfo::Clear() { TQCLoopList<IniKeyInfo>::Clear(); }

IniKeyInfo* IniSectionInfo::FindKey(IniText name) {
  if (name.IsNull()) {
    if (!IsEmpty()) throw TQFailError("IniSectionInfo::FindKey: null key name");
    SetCursor(Sentinel());
    return nullptr;
  }
  // The first match in list order wins; the scan is linear in the key count.
  for (Node* node = First(); !IsEnd(node); node = node->next) {
    if (ini::NamesMatch(node->value.name, name.View())) {
      SetCursor(node);
      return &node->value;
    }
  }
  SetCursor(Sentinel());
  return nullptr;
}

IniKeyInfo* IniSectionInfo::AddKey(IniText name) { return AddKeyValue(name, IniText(u"")); }

IniKeyInfo* IniSectionInfo::AddKeyValue(IniText name, IniText value) {
  IniKeyInfo key;
  key.name = name.ToString();
  ini::SplitBlanks(key.name, key.spaceBeforeName, key.spaceAfterName);
  key.value = value.ToString();
  ini::SplitBlanks(key.value, key.spaceBeforeValue, key.spaceAfterValue);
  key.section = this;
  return &Append(std::move(key))->value;
}

IniKeyInfo* IniSectionInfo::SetKeyInt(IniText name, int32_t value) {
  return SetKeyString(name, platform::WidenAscii(std::to_string(value)));
}

IniKeyInfo* IniSectionInfo::SetKeyInt64(IniText name, int64_t value) {
  return SetKeyString(name, platform::WidenAscii(std::to_string(static_cast<long long>(value))));
}

IniKeyInfo* IniSectionInfo::SetKeyString(IniText name, IniText value) {
  std::u16string text = value.ToString();
  IniKeyInfo* key = FindKey(name);
  if (key == nullptr) key = AddKey(name);
  key->value = std::move(text);
  return key;
}

void IniSectionInfo::MergeKeysInto(IniSectionInfo* target, int overwrite) {
  // The largest int32_t serves as the bound, so a key is dropped only when the target already
  // holds that many keys.
  MergeKeysInto(target, overwrite, std::numeric_limits<int32_t>::max());
}

size_t IniSectionInfo::MergeKeysInto(IniSectionInfo* target, int overwrite, int32_t keyLimit) {
  size_t dropped = 0;
  if (target == nullptr) return dropped;
  for (Node* node = First(); !IsEnd(node); node = node->next)
    if (!target->MergeKeyValue(node->value.name, node->value.value, overwrite, keyLimit)) ++dropped;
  return dropped;
}

bool IniSectionInfo::MergeKeyValue(std::u16string_view name, std::u16string_view value, int overwrite,
                                   int32_t keyLimit) {
  // Returning true counts a nameless key as handled, not dropped.
  if (name.empty()) return true;
  if (IniKeyInfo* existing = FindKey(name)) {
    if (overwrite == 0) return true;
    // The value blank-split into the key's value fields, assigned in place.
    const std::u16string_view kept = ini::TrimBlanks(value);
    // The offset of `kept` within `value` is taken as the lead length: "  x " gives lead 2, value
    // "x" and trail " ". The key's name blanks are not touched.
    const size_t lead = static_cast<size_t>(kept.data() - value.data());
    existing->spaceBeforeValue.assign(value.substr(0, lead));
    existing->spaceAfterValue.assign(value.substr(lead + kept.size()));
    existing->value.assign(kept);
    return true;
  }
  // The bound applies only to new keys; an existing key was updated above whatever the count.
  if (Count() >= keyLimit) return false;
  AddKeyValue(name, value);
  return true;
}

std::u16string IniSectionInfo::GetLineEnding() const {
  return document != nullptr ? document->LineEnding() : std::u16string(u"\r\n");
}

std::u16string IniSectionInfo::GetText() const {
  const std::u16string eol = GetLineEnding();
  std::u16string out;
  if (name.empty()) {
    for (Node* node = First(); !IsEnd(node); node = node->next) {
      // No ending goes before the first key, so a nameless section's text starts with its first
      // key and nothing trails the last.
      if (node != First()) out += eol;
      node->value.AppendText(out);
    }
    return out;
  }
  out = u"[" + name + u"]";
  for (Node* node = First(); !IsEnd(node); node = node->next) {
    // Here the ending goes before each key: name "a" with key texts t1 and t2 gives
    // "[a]\r\nt1\r\nt2", with no trailing ending.
    out += eol;
    node->value.AppendText(out);
  }
  return out;
}

std::u16string IniSectionInfo::GetCompactText() const {
  if (name.empty()) return {};
  const std::u16string eol = GetLineEnding();
  // Reserves the bracketed name plus, for each key, one line ending and its TextSize, so the
  // appends below start with that capacity.
  size_t size = name.size() + 2;
  for (Node* node = First(); !IsEnd(node); node = node->next) size += eol.size() + node->value.TextSize();
  std::u16string out;
  out.reserve(size);
  out += u'[';
  out += name;
  out += u']';
  for (Node* node = First(); !IsEnd(node); node = node->next) node->value.AppendLine(out, eol);
  return out;
}

IniKeyInfo* IniSectionInfo::AppendLine(IniText line) {
  const std::u16string_view text = line.View();
  const size_t eq = NameValueSeparator(text);
  // A nameless line becomes a key with an empty name and the whole line as value, which
  // AddKeyValue still blank-splits.
  if (eq == std::u16string_view::npos) return AddKeyValue(u"", text);
  return AddKeyValue(text.substr(0, eq), text.substr(eq + 1));
}

IniKeyInfo* IniSectionInfo::MergeLine(IniText line, int overwrite) {
  const std::u16string_view text = line.View();
  const size_t eq = NameValueSeparator(text);
  if (eq == std::u16string_view::npos) return AddKeyValue(u"", text);
  std::u16string name(text.substr(0, eq)), lead, trail;
  // The name is trimmed only for the lookup. A new key is appended from the raw substrings so that
  // AddKeyValue keeps the blanks in its fields. lead and trail are then reused for the value's
  // blanks.
  ini::SplitBlanks(name, lead, trail);
  IniKeyInfo* key = FindKey(name);
  if (key == nullptr) return AddKeyValue(text.substr(0, eq), text.substr(eq + 1));
  if (overwrite != 0) {
    std::u16string value(text.substr(eq + 1));
    ini::SplitBlanks(value, lead, trail);
    key->value = std::move(value);
    key->spaceBeforeValue = std::move(lead);
    key->spaceAfterValue = std::move(trail);
  }
  return key;
}

int32_t IniSectionInfo::GetKeyInt(IniText name, int32_t defaultValue) {
  const IniKeyInfo* key = FindKey(name);
  return key != nullptr ? key->ReadInt(defaultValue) : defaultValue;
}

int64_t IniSectionInfo::GetKeyInt64(IniText name, int64_t defaultValue) {
  const IniKeyInfo* key = FindKey(name);
  return key != nullptr ? key->ReadInt64(defaultValue) : defaultValue;
}

std::u16string IniSectionInfo::GetKeyString(IniText name, IniText defaultValue) {
  const IniKeyInfo* key = FindKey(name);
  return key != nullptr ? key->ReadString(defaultValue) : defaultValue.ToString();
}

/*
 * Renders one key as text or as a line, and resolves its value for the typed readers. AppendText
 * builds the text; GetText, GetLine and AppendLine wrap it, and AppendLine puts the line ending
 * before the key. Every reader goes through ResolveValueText, which strips "[Val]" or follows
 * "[Sec]" references through the document's FindSection and the section's FindKey. ReadNumber then
 * converts the resulting text.
 */
#include "ini/IniKeyInfo.h"

#include "ini/IniFileManager.h"
#include "ini/IniSectionInfo.h"

namespace {
constexpr std::u16string_view kLiteralMarker = u"[Val]";
constexpr std::u16string_view kReferenceMarker = u"[Sec]";

bool StartsWithMarker(std::u16string_view value, std::u16string_view marker) {
  // Only the first characters, as many as the marker has, are compared by NamesMatch, so "[val]7"
  // counts as the marker.
  return value.size() >= marker.size() && ini::NamesMatch(value.substr(0, marker.size()), marker);
}
}  // namespace

std::u16string IniKeyInfo::GetText() const {
  std::u16string out;
  AppendText(out);
  return out;
}

void IniKeyInfo::AppendText(std::u16string& out) const {
  // A nameless key writes neither a name nor "=".
  if (!name.empty()) {
    out += spaceBeforeName;
    out += name;
    out += spaceAfterName;
    out += u'=';
  }
  out += spaceBeforeValue;
  out += value;
  out += spaceAfterValue;
}

std::u16string IniKeyInfo::GetLine() const {
  std::u16string out;
  AppendLine(out);
  return out;
}

void IniKeyInfo::AppendLine(std::u16string& out) const { AppendLine(out, GetLineEnding()); }

void IniKeyInfo::AppendLine(std::u16string& out, std::u16string_view lineEnding) const {
  if (name.empty() && value.empty()) {
    out += spaceBeforeValue;
    out += spaceAfterValue;
    return;
  }
  // The ending comes before the text because a section's keys follow its header line.
  out += lineEnding;
  AppendText(out);
}

std::u16string IniKeyInfo::GetLineEnding() const {
  return section != nullptr ? section->GetLineEnding() : std::u16string(u"\r\n");
}

bool IniKeyInfo::ResolveValueText(std::u16string_view& text, int* hopsLeft) const {
  const IniKeyInfo* key = this;
  // Each pass examines one key. Example: A = "[Sec]S,B" and B = "[Sec]S,A" loop until hops reaches
  // kMaxReferenceHops, and the read then gives the default.
  for (int hops = 0;; ++hops) {
    const std::u16string_view value = key->value;
    if (value.empty()) return false;
    // "[Val]" is checked first, so "[Val][Sec]x,y" reads as the literal "[Sec]x,y".
    if (StartsWithMarker(value, kLiteralMarker)) {
      text = value.substr(kLiteralMarker.size());
      return true;
    }
    if (!StartsWithMarker(value, kReferenceMarker)) {
      text = value;
      return true;
    }
    const size_t comma = value.find(u',');
    // "[Sec]abc" without a comma gives the default, not the literal text.
    if (comma == std::u16string_view::npos || hops == kMaxReferenceHops) return false;
    if (hopsLeft != nullptr) {
      // The shared allowance is spent before the reference is followed; at zero the read fails.
      if (*hopsLeft <= 0) return false;
      --*hopsLeft;
    }
    // The section name runs up to the first comma and the key name is everything after it, both
    // untrimmed. A key name may therefore hold commas, but a section name cannot.
    const std::u16string_view sectionName = value.substr(kReferenceMarker.size(), comma - kReferenceMarker.size());
    const std::u16string_view keyName = value.substr(comma + 1);
    if (key->section == nullptr || key->section->document == nullptr || sectionName.empty()) return false;
    // With create = 0 nothing is added, but a hit or miss still moves the document's section
    // cursor.
    IniSectionInfo* target = key->section->document->FindSection(sectionName, 0);
    if (target == nullptr) return false;
    key = target->FindKey(keyName);
    if (key == nullptr) return false;
  }
}

int32_t IniKeyInfo::ReadInt(int32_t defaultValue) const { return ReadNumber(defaultValue, 10); }
uint32_t IniKeyInfo::ReadUInt(uint32_t defaultValue) const { return ReadNumber(defaultValue, 10); }
int32_t IniKeyInfo::ReadHexInt(int32_t defaultValue) const { return ReadNumber(defaultValue, 16); }
uint32_t IniKeyInfo::ReadHexUInt(uint32_t defaultValue) const { return ReadNumber(defaultValue, 16); }
int64_t IniKeyInfo::ReadInt64(int64_t defaultValue) const { return ReadNumber(defaultValue, 10); }
uint64_t IniKeyInfo::ReadUInt64(uint64_t defaultValue) const { return ReadNumber(defaultValue, 10); }
int64_t IniKeyInfo::ReadHexInt64(int64_t defaultValue) const { return ReadNumber(defaultValue, 16); }
uint64_t IniKeyInfo::ReadHexUInt64(uint64_t defaultValue) const { return ReadNumber(defaultValue, 16); }
double IniKeyInfo::ReadDouble(double defaultValue) const { return ReadNumber(defaultValue, 10); }

std::u16string IniKeyInfo::ReadString(IniText defaultValue) const {
  std::u16string_view text;
  // A failed resolve returns the default converted with ToString.
  return ResolveValueText(text) ? std::u16string(text) : defaultValue.ToString();
}

bool IniKeyInfo::TryReadString(std::u16string& out) const {
  std::u16string_view text;
  if (!ResolveValueText(text)) return false;
  out.assign(text);
  return true;
}

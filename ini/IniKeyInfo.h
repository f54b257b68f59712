#pragma once
// IniKeyInfo: one line of an INI section.
//
// A named key is a "name = value" line; a nameless key (empty name) is any other line:
// a comment, a blank line or free text, kept in value and its two blank fields and
// written back without "=". The blank fields keep what surrounded the name and the
// value in the text that was read, so a parsed text is written back as it was.
//
// Plain data with public fields, owned by value in its section's list; `section` is a
// back reference (null until the key is added to a section). One thread at a time.
//
// Typed readers: an empty value gives the default. A value that starts with "[Val]"
// (ASCII case ignored) is read from the text after those five characters. A value that
// starts with "[Sec]" and holds a "," refers to another key: "[Sec]section,key", names
// exactly as written, looked up in the document of this key's section without creating
// anything; the value is read from that key by the same reader. A reference without a
// ",", to an empty section name, a missing section or key, from a key outside any
// document, or a chain of more than kMaxReferenceHops references (a loop) gives the
// default. Numbers are converted as ini/IniNumber.h states.

#include <cstdint>
#include <string>
#include <string_view>

#include "ini/IniNumber.h"
#include "ini/IniText.h"

class IniSectionInfo;

class IniKeyInfo {
 public:
  std::u16string name;   // without surrounding blanks; empty for a nameless key
  std::u16string value;  // without surrounding blanks
  std::u16string spaceBeforeName;
  std::u16string spaceAfterName;    // between the name and the "="
  std::u16string spaceBeforeValue;  // between the "=" and the value (nameless: before the text)
  std::u16string spaceAfterValue;
  IniSectionInfo* section = nullptr;  // owning section, not owned

  // The key text: blanks, name, blanks, "=", blanks, value, blanks; a nameless key
  // writes only its value with the value's blanks.
  std::u16string GetText() const;

  // The key text preceded by the line ending. A nameless key with an empty value gives
  // only its value blanks, without a line ending, so blank lines vanish here.
  std::u16string GetLine() const;

  // GetText and GetLine appended to `out`, for the text forms that join many keys.
  void AppendText(std::u16string& out) const;
  void AppendLine(std::u16string& out) const;
  // AppendLine with the line ending given (the section's, looked up once by the caller).
  void AppendLine(std::u16string& out, std::u16string_view lineEnding) const;
  // The characters AppendLine adds, not counting the line ending.
  size_t TextSize() const {
    return (name.empty() ? 0 : spaceBeforeName.size() + name.size() + spaceAfterName.size() + 1) +
           spaceBeforeValue.size() + value.size() + spaceAfterValue.size();
  }

  // The section's line ending; "\r\n" for a key in no section.
  std::u16string GetLineEnding() const;

  // How many references one read follows before it gives up with the default.
  static constexpr int kMaxReferenceHops = 64;

  // Every number reader below: the value converted as a T in `base` (ini::ToNumber), or
  // the default.
  template <class T>
  T ReadNumber(T defaultValue, int base) const {
    std::u16string_view text;
    return ResolveValueText(text) ? ini::ToNumber<T>(text, base) : defaultValue;
  }

  int32_t ReadInt(int32_t defaultValue) const;        // signed decimal
  uint32_t ReadUInt(uint32_t defaultValue) const;     // unsigned decimal
  int32_t ReadHexInt(int32_t defaultValue) const;     // signed hexadecimal
  uint32_t ReadHexUInt(uint32_t defaultValue) const;  // unsigned hexadecimal
  int64_t ReadInt64(int64_t defaultValue) const;
  uint64_t ReadUInt64(uint64_t defaultValue) const;
  int64_t ReadHexInt64(int64_t defaultValue) const;
  uint64_t ReadHexUInt64(uint64_t defaultValue) const;
  double ReadDouble(double defaultValue) const;
  // The value text itself; "<r>" and "<n>" stay as they are. A null default is empty.
  std::u16string ReadString(IniText defaultValue) const;
  // ReadString without a default: false where ReadString would give its default.
  bool TryReadString(std::u16string& out) const;
  // The same as a view into the key that holds the text (this one or a referenced one),
  // valid until that key changes.
  bool ReadStringView(std::u16string_view& out) const { return ResolveValueText(out, nullptr); }
  // The same, for a caller that reads many keys with one allowance of references:
  // each reference followed takes one from `hopsLeft`, and a read that would need more
  // than are left gives the default, so the reads together cost a bounded time.
  bool ReadStringView(std::u16string_view& out, int& hopsLeft) const { return ResolveValueText(out, &hopsLeft); }

 private:
  // The text a typed reader converts, after "[Val]" and "[Sec]" are resolved; false
  // when the default applies. The view points into a key of the same document.
  bool ResolveValueText(std::u16string_view& text) const { return ResolveValueText(text, nullptr); }
  bool ResolveValueText(std::u16string_view& text, int* hopsLeft) const;
};

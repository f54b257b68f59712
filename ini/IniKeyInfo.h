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

#include <string>

class IniSectionInfo;

class IniKeyInfo {
 public:
  std::u16string name;              // without surrounding blanks; empty for a nameless key
  std::u16string value;             // without surrounding blanks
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

  // The section's line ending; "\r\n" for a key in no section.
  std::u16string GetLineEnding() const;
};

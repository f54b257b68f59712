#include "ini/IniKeyInfo.h"

#include "ini/IniSectionInfo.h"

std::u16string IniKeyInfo::GetText() const {
  std::u16string out;
  if (!name.empty()) {
    out.reserve(spaceBeforeName.size() + name.size() + spaceAfterName.size() + 1 +
                spaceBeforeValue.size() + value.size() + spaceAfterValue.size());
    out += spaceBeforeName;
    out += name;
    out += spaceAfterName;
    out += u'=';
  }
  out += spaceBeforeValue;
  out += value;
  out += spaceAfterValue;
  return out;
}

std::u16string IniKeyInfo::GetLine() const {
  if (name.empty() && value.empty()) return spaceBeforeValue + spaceAfterValue;
  return GetLineEnding() + GetText();
}

std::u16string IniKeyInfo::GetLineEnding() const {
  return section != nullptr ? section->GetLineEnding() : std::u16string(u"\r\n");
}

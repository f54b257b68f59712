// The text reader of IniFileManager.

#include "ini/IniFileManager.h"
#include "ini/IniLines.h"

// Returns true with the text between the brackets in `name`. Returns false with the whole line
// there, which ParseLine ignores before reading the line as a key.
bool IniFileManager::ParseSectionHeader(IniText line, std::u16string& name) {
  std::u16string_view inner;
  if (ini::SectionHeaderName(line.View(), inner)) {
    name.assign(inner);
    return true;
  }
  name.assign(line.View());
  return false;
}

IniSectionInfo* IniFileManager::ParseLine(IniText line, const int* mergeFlag) {
  std::u16string name;
  // Without a merge flag, every header appends a new section, so a repeated name yields separate
  // sections.
  if (ParseSectionHeader(line, name)) return mergeFlag == nullptr ? AddSection(name) : GetSection(name, *mergeFlag);
  SetCursor(Last());  // the sentinel, i.e. the nameless section, while there is no other
  IniSectionInfo* current = &Last()->value;
  if (mergeFlag == nullptr)
    current->AppendLine(line);
  else
    current->MergeLine(line, *mergeFlag);
  return current;
}

int IniFileManager::ParseText(IniText text, int append) {
  // append 0 empties the nameless section and the section list first; any other value adds to what
  // is already there.
  if (append == 0) {
    NamelessSection()->Clear();
    Clear();
  }
  const std::u16string_view all = text.View();
  const std::u16string_view separator = ini::LineSeparator(all);
  ini::ForEachLine(all, separator, [this](std::u16string_view line) { ParseLine(line, nullptr); });

  // The separator found in the text becomes the document's line ending.
  lineEnding_.assign(separator);
  if (autoSave_ != 0) TakeSnapshot();
  return 1;
}

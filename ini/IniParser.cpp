// The text reader of IniFileManager.

#include "ini/IniFileManager.h"

bool IniFileManager::ParseSectionHeader(IniText line, std::u16string& name) {
  const std::u16string_view text = line.View();
  if (text.size() >= 3 && text.front() == u'[' && text.back() == u']') {
    name.assign(text.substr(1, text.size() - 2));
    return true;
  }
  name.assign(text);
  return false;
}

IniSectionInfo* IniFileManager::ParseLine(IniText line, const int* mergeFlag) {
  std::u16string name;
  if (ParseSectionHeader(line, name))
    return mergeFlag == nullptr ? AddSection(name) : GetSection(name, *mergeFlag);
  SetCursor(Last());  // the sentinel, i.e. the nameless section, while there is no other
  IniSectionInfo* current = &Last()->value;
  if (mergeFlag == nullptr)
    current->AppendLine(line);
  else
    current->MergeLine(line, *mergeFlag);
  return current;
}

int IniFileManager::ParseText(IniText text, int append) {
  if (append == 0) {
    NamelessSection()->Clear();
    Clear();
  }
  const std::u16string_view all = text.View();
  std::u16string_view separator = u"\r\n";
  if (all.find(u"\r\n") != std::u16string_view::npos)
    separator = u"\r\n";
  else if (all.find(u'\n') != std::u16string_view::npos)
    separator = u"\n";
  else if (all.find(u'\r') != std::u16string_view::npos)
    separator = u"\r";

  size_t start = 0;
  for (size_t at; (at = all.find(separator, start)) != std::u16string_view::npos;
       start = at + separator.size())
    ParseLine(all.substr(start, at - start), nullptr);
  ParseLine(all.substr(start), nullptr);

  lineEnding_.assign(separator);
  if (autoSave_ != 0) TakeSnapshot();
  return 1;
}

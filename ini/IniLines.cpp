/*
 * Provides allocation-free functions that choose the line separator, trim blanks and classify a
 * line as header, key or other text; all of them return views into the input.
 */
#include "ini/IniLines.h"

#include "ini/IniText.h"

namespace ini {

std::u16string_view LineSeparator(std::u16string_view text) {
  // The order matters: a text holding both "\r\n" and a lone "\n" splits only on "\r\n".
  if (text.find(u"\r\n") != std::u16string_view::npos) return u"\r\n";
  if (text.find(u'\n') != std::u16string_view::npos) return u"\n";
  if (text.find(u'\r') != std::u16string_view::npos) return u"\r";
  return u"\r\n";
}

bool SectionHeaderName(std::u16string_view line, std::u16string_view& name) {
  // "[]" is too short; "[ ]" gives the name " ".
  if (line.size() < 3 || line.front() != u'[' || line.back() != u']') return false;
  name = line.substr(1, line.size() - 2);
  return true;
}

bool SplitKeyLine(std::u16string_view line, std::u16string_view& name, std::u16string_view& value) {
  // Lines starting with ":" or "=" are rejected and are kept as nameless keys.
  if (line.empty() || line[0] == u':' || line[0] == u'=') return false;
  const size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  // The split is at the first "=": "a = b=c" gives the name "a" and the value "b=c".
  name = TrimBlanks(line.substr(0, eq));
  value = TrimBlanks(line.substr(eq + 1));
  return true;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  // Blank-only text comes back whole; "  " stays "  ".
  if (begin == text.size()) return text;
  size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace ini

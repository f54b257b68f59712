#include "ini/IniText.h"

namespace ini {

namespace {
constexpr char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }
}  // namespace

void SplitBlanks(std::u16string& text, std::u16string& lead, std::u16string& trail) {
  lead.clear();
  trail.clear();
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  if (begin == text.size()) return;  // empty or blanks only: left whole
  size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  lead.assign(text, 0, begin);
  trail.assign(text, end, std::u16string::npos);
  // In place: most names and values have no blanks around them, and then nothing moves.
  text.erase(end);
  text.erase(0, begin);
}

bool NamesMatch(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace ini

/*
 * Splits wide texts into list pieces, either around an exact separator or as a run of
 * zero-terminated strings.
 */
#include "base/TQCStringList.h"

#include <cstddef>

void TQCStringList::SplitOnSeparator(std::u16string_view text, std::u16string_view separator) {
  Clear();
  if (separator.empty()) {
    Append(std::u16string(text));
  } else {
    size_t start = 0;
    for (;;) {
      const size_t hit = text.find(separator, start);
      if (hit == std::u16string_view::npos) break;
      Append(std::u16string(text.substr(start, hit - start)));
      // Resuming past the whole match keeps matches from overlapping: "aXXXb" split on "XX"
      // matches once, at 1, and gives "a" and "Xb".
      start = hit + separator.size();
    }
    Append(std::u16string(text.substr(start)));
  }
  SetCursor(First());
}

void TQCStringList::Split(const char16_t* text, const char16_t* separator) {
  if (text == nullptr) return;
  if (separator == nullptr || *separator == u'\0') {
    SplitSequence(text, static_cast<size_t>(-1));
    return;
  }
  SplitOnSeparator(std::u16string_view(text), std::u16string_view(separator));
}

void TQCStringList::SplitSequence(const char16_t* text, size_t length) {
  if (text == nullptr) return;
  size_t i = 0;
  // An empty string ends the walk, so u"ab\0c\0\0" appends "ab" and "c"; a string cut by `length`
  // is appended up to the bound.
  while (i < length && text[i] != u'\0') {
    size_t end = i;
    while (end < length && text[end] != u'\0') ++end;
    Append(std::u16string(text + i, end - i));
    if (end >= length) break;
    i = end + 1;
  }
}

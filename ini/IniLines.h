#pragma once
// How the INI reader cuts a text into lines and reads one line, as views into the text:
// the one definition that ParseText, AppendLine and MergeLine use, and that a caller
// which only needs to look at a text's keys (the device list's merge) uses without
// building a document.

#include <string_view>

namespace ini {

// The separator ParseText splits `text` on: "\r\n" when the text holds one anywhere,
// else "\n" when it holds one, else "\r" when it holds one, else "\r\n".
std::u16string_view LineSeparator(std::u16string_view text);

// Calls `onLine` with every line of `text` split on `separator`; the part after the
// last separator is always a line, even when empty.
template <class OnLine>
void ForEachLine(std::u16string_view text, std::u16string_view separator, OnLine&& onLine) {
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::u16string_view::npos; start = at + separator.size())
    onLine(text.substr(start, at - start));
  onLine(text.substr(start));
}

// A section header: "[" first, "]" last, at least three characters, not trimmed;
// `name` gets what lies between the brackets.
bool SectionHeaderName(std::u16string_view line, std::u16string_view& name);

// A key line: it holds an "=" and begins with neither ":" nor "=". `name` and `value`
// get the texts before and after the first "=" with their surrounding blanks removed
// (a text of blanks only stays whole). False for any other line, which the reader
// keeps as a nameless key holding the whole line.
bool SplitKeyLine(std::u16string_view line, std::u16string_view& name, std::u16string_view& value);

// The text without its leading and trailing blanks; a text of blanks only stays whole.
std::u16string_view TrimBlanks(std::u16string_view text);

}  // namespace ini

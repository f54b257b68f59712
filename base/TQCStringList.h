#pragma once
// TQCStringList: a TQCLoopList of wide strings that splits texts into pieces.
// Virtual operations after the list's two, in slot order: SplitOnSeparator, Split.

#include <string>
#include <string_view>

#include "base/TQCLoopList.h"

class TQCStringList : public TQCLoopList<std::u16string> {
 public:
  TQCStringList() = default;
  ~TQCStringList() override = default;

  // Clears the list, then appends the pieces of `text` between non-overlapping exact
  // matches of `separator`, searched from the start. Empty pieces are kept: n matches
  // give n + 1 pieces, an empty text one empty piece. The cursor ends on the first
  // piece. An empty separator gives the whole text as one piece.
  virtual void SplitOnSeparator(std::u16string_view text, std::u16string_view separator);

  // The entry point. A null text does nothing. A null or empty separator reads `text`
  // as zero-terminated strings ended by an empty string and appends each, without
  // clearing the list. Otherwise `text` is zero-terminated and split on `separator`.
  virtual void Split(const char16_t* text, const char16_t* separator);

  // Bounded form of the zero-terminated sequence: reads at most `length` units, so a
  // sequence that lacks its closing empty string ends at the bound.
  void SplitSequence(const char16_t* text, size_t length);
};

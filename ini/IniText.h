#pragma once
// Small text helpers shared by the INI classes.
//
// IniText is a text argument that may be absent: several INI operations treat a null
// name differently from an empty one (a null key name is a caller error, a null section
// name is the empty name). It only views the caller's characters; keep it no longer
// than the call.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class IniText {
 public:
  constexpr IniText() noexcept = default;
  constexpr IniText(std::nullptr_t) noexcept {}
  constexpr IniText(const char16_t* text) noexcept
      : view_(text == nullptr ? std::u16string_view() : std::u16string_view(text)), null_(text == nullptr) {}
  IniText(const std::u16string& text) noexcept : view_(text), null_(false) {}
  constexpr IniText(std::u16string_view text) noexcept : view_(text), null_(false) {}

  constexpr bool IsNull() const noexcept { return null_; }
  // The characters; empty for a null text.
  constexpr std::u16string_view View() const noexcept { return view_; }
  std::u16string ToString() const { return std::u16string(view_); }

 private:
  std::u16string_view view_;
  bool null_ = true;
};

// The library's failure error (E_FAIL), raised on caller errors such as a null key name
// looked up in a section that holds keys. The only other error that escapes the INI
// classes is std::bad_alloc; in both cases the lists are left as they were.
class TQFailError : public std::runtime_error {
 public:
  static constexpr uint32_t kCode = 0x80004005u;  // E_FAIL
  explicit TQFailError(const char* what) : std::runtime_error(what) {}
  uint32_t code() const noexcept { return kCode; }
};

namespace ini {

// Blanks are the space and the tab, nothing else.
constexpr bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Moves the blanks at the start of `text` into `lead` and those at its end into `trail`.
// A text that is empty or blanks only stays whole, and lead and trail become empty.
void SplitBlanks(std::u16string& text, std::u16string& lead, std::u16string& trail);

// Names match when equal after mapping ASCII A-Z to a-z; no other folding.
bool NamesMatch(std::u16string_view a, std::u16string_view b);

}  // namespace ini

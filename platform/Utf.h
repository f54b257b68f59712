#pragma once
// Plain UTF-8 <-> UTF-16 conversion for the platform boundary (environment, debug
// output, command lines, Qt-free file names). Invalid input becomes U+FFFD; these never
// read past their input. The announcement decoder has rules of its own (app/).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

// Each byte as one UTF-16 unit: for ASCII text (numbers, names made by the program)
// where a decoder would only cost time.
std::u16string WidenAscii(std::string_view ascii);

// The code point that starts at text[i] (i < size), a lone surrogate read as U+FFFD;
// `i` is left on the code point's last unit.
uint32_t NextCodePoint(std::u16string_view text, size_t& i);
// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t codePoint);

// `value` in decimal as printf's "%*lld" writes it: a '-' before a negative value, padded
// on the left with `pad` to at least `width` units; a '0' pad goes after the sign.
// WriteDecimal writes at `out` and returns the count written: at most
// max(width, kMaxDecimalLength) units. AppendDecimal appends.
constexpr size_t kMaxDecimalLength = 20;  // "-9223372036854775808"
size_t WriteDecimal(char16_t* out, int64_t value, size_t width = 0, char16_t pad = u' ');
void AppendDecimal(std::u16string& out, int64_t value, size_t width = 0, char16_t pad = u' ');

}  // namespace platform

#pragma once
// The encoding record of an INI document and the detection of a file's encoding from
// its bytes.

#include <cstddef>
#include <cstdint>

struct IniEncoding {
  static constexpr uint32_t kUnknown = 0;
  static constexpr uint32_t kAnsi = 1;  // the legacy 8-bit code page (GB18030 here)
  static constexpr uint32_t kUtf8 = 2;
  static constexpr uint32_t kUtf16Le = 3;

  uint32_t kind = kUnknown;
  uint32_t bomLength = 0;         // bytes of byte-order mark at the start of the file: 0, 2 or 3
  uint8_t bom[4] = {0, 0, 0, 0};  // the mark itself, zero-filled
};

// Classifies `length` bytes, never looking beyond them, in this order: FF FE at the
// start of an even length (UTF-16LE with mark); an even length holding an aligned pair
// with a non-zero first and a zero second byte (UTF-16LE without mark); EF BB BF (UTF-8
// with mark); a well-formed sequence of UTF-8 lead and trail bytes, the empty text
// included (UTF-8, sequences of up to six bytes, overlong forms and surrogates pass);
// anything else is ANSI. Null bytes count as the empty text.
IniEncoding DetectTextEncoding(const uint8_t* bytes, size_t length);

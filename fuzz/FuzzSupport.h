#pragma once
// Helpers shared by the fuzz programs: turning input bytes into wide text and a check
// that stops the run with a readable line (libFuzzer then saves the input).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// One UTF-16 unit per byte. Bytes below 0x80 are ASCII; the others become U+0100 to
// U+017F, units whose low byte is ASCII again, so that code which narrows a unit to a
// char (and takes U+0131 for '1') is caught.
inline std::u16string WidenBytes(const uint8_t* data, size_t size) {
  std::u16string text(size, u'\0');
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    text[i] = b < 0x80 ? char16_t(b) : char16_t(0x100 | (b & 0x7F));
  }
  return text;
}

// For the failure line only: ASCII as it is, every other unit as \uXXXX.
inline std::string Printable(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                  \
  do {                                                    \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond); \
  } while (0)

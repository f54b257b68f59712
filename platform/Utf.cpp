/*
 * Converts text between UTF-8 and UTF-16 and writes signed decimals as UTF-16 digits, all by hand.
 * Utf8ToUtf16 decodes byte sequences into code points that AppendCodePoint splits into surrogate
 * pairs. Utf16ToUtf8 walks units with NextCodePoint, which joins pairs, and AppendUtf8 encodes
 * each result. Malformed input in either direction becomes U+FFFD, never an error.
 */
#include "platform/Utf.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {

namespace {
constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Worked: U+1F600 minus 0x10000 is 0xF600; its high ten bits 0x3D give 0xD83D and its low ten
    // bits 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // Each input byte yields at most one unit (four bytes give two), so this reserve is never
  // exceeded.
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // A stray continuation byte or a lead of 0xF8 or above becomes one U+FFFD per byte.
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    // clang-format off
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { out.push_back(kReplacement); ++i; continue; }
    // clang-format on
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // k counts the lead plus the continuation bytes accepted, so E2 82 41 gives one U+FFFD for E2
    // 82, then 'A'. Overlong forms, values past U+10FFFF and surrogates are refused as well.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Skip the lead byte and whatever continuation bytes belonged to it.
      out.push_back(kReplacement);
      i += k;
      continue;
    }
    AppendCodePoint(out, cp);
    i += len;
  }
  return out;
}

std::u16string WidenAscii(std::string_view ascii) {
  std::u16string out(ascii.size(), u'\0');
  // Bytes above 0x7F are not checked; each becomes the unit of the same value.
  for (size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<unsigned char>(ascii[i]);
  return out;
}

// Requires i < text.size(). On a valid pair it leaves i on the low surrogate, so the caller's ++i
// steps past both; a lone surrogate gives U+FFFD.
uint32_t NextCodePoint(std::u16string_view text, size_t& i) {
  const uint32_t cp = text[i];
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    ++i;
    return 0x10000 + ((cp - 0xD800) << 10) + (text[i] - 0xDC00u);
  }
  return cp >= 0xD800 && cp <= 0xDFFF ? kReplacement : cp;
}

size_t WriteDecimal(char16_t* out, int64_t value, size_t width, char16_t pad) {
  char16_t digits[kMaxDecimalLength];
  size_t first = std::size(digits);
  // The magnitude in unsigned arithmetic, so the most negative value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[--first] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const bool negative = value < 0;
  const size_t length = std::size(digits) - first + (negative ? 1 : 0);
  const size_t padding = width > length ? width - length : 0;
  char16_t* p = out;
  // With -42 and width 5, '0' padding follows the sign ("-0042"), and any other pad precedes it ("
  // -42").
  if (pad == u'0') {
    if (negative) *p++ = u'-';
    p = std::fill_n(p, padding, pad);
  } else {
    p = std::fill_n(p, padding, pad);
    if (negative) *p++ = u'-';
  }
  while (first < std::size(digits)) *p++ = digits[first++];  // a few units: no memmove call
  return static_cast<size_t>(p - out);
}

void AppendDecimal(std::u16string& out, int64_t value, size_t width, char16_t pad) {
  if (width <= kMaxDecimalLength) {
    char16_t text[kMaxDecimalLength];
    out.append(text, WriteDecimal(text, value, width, pad));
    return;
  }
  const size_t at = out.size();
  out.resize(at + width);  // the padding makes the text exactly `width` long
  WriteDecimal(out.data() + at, value, width, pad);
}

// Expects cp at most 0x10FFFF; NextCodePoint never yields a surrogate, so Utf16ToUtf8 always
// produces valid UTF-8.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

}  // namespace platform

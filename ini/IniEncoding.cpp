/*
 * Classifies a file's raw bytes by testing byte-order marks, then aligned zero bytes for unmarked
 * UTF-16LE, then UTF-8 lead and trail structure, falling back to the legacy code page.
 */
#include "ini/IniEncoding.h"

namespace {

// How many bytes a sequence starting with `lead` has; 0 for a byte that cannot lead.
size_t SequenceLength(uint8_t lead) {
  if (lead <= 0x7F) return 1;
  // Bytes 80 to BF are trail bytes and FE, FF never lead, so all give 0; E4, say, gives 3.
  if (lead <= 0xBF) return 0;
  if (lead <= 0xDF) return 2;
  if (lead <= 0xEF) return 3;
  if (lead <= 0xF7) return 4;
  if (lead <= 0xFB) return 5;
  if (lead <= 0xFD) return 6;
  return 0;
}

bool IsUtf8(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length;) {
    const size_t n = SequenceLength(bytes[i]);
    // Written as n > length - i so the bound cannot overflow; a sequence cut off at the end fails.
    if (n == 0 || n > length - i) return false;
    for (size_t k = 1; k < n; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

IniEncoding DetectTextEncoding(const uint8_t* bytes, size_t length) {
  IniEncoding out;
  if (bytes == nullptr) length = 0;
  if (length % 2 == 0) {
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      out.kind = IniEncoding::kUtf16Le;
      out.bomLength = 2;
      out.bom[0] = 0xFF;
      out.bom[1] = 0xFE;
      return out;
    }
    for (size_t i = 0; i < length; i += 2) {
      // The bytes "a" then 0 match here; "ab" has no zero second byte and falls through.
      if (bytes[i] != 0 && bytes[i + 1] == 0) {
        out.kind = IniEncoding::kUtf16Le;
        return out;
      }
    }
  }
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    out.kind = IniEncoding::kUtf8;
    out.bomLength = 3;
    out.bom[0] = 0xEF;
    out.bom[1] = 0xBB;
    out.bom[2] = 0xBF;
    return out;
  }
  out.kind = IsUtf8(bytes, length) ? IniEncoding::kUtf8 : IniEncoding::kAnsi;
  return out;
}

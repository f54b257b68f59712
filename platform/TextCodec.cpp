#include "platform/TextCodec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace platform {

namespace {

// One iconv descriptor for the length of a call.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs the converter over `in`, appending to `out`. `onInvalid` is called for a
// sequence the converter refuses, with the remaining input, and returns how many input
// bytes to skip after it has written a replacement into `out`.
template <class OnInvalid>
void Convert(const Converter& cd, const char* in, size_t inLeft, std::string& out, OnInvalid onInvalid) {
  char chunk[4096];
  while (inLeft > 0) {
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    char* src = const_cast<char*>(in);
    const size_t rc = ::iconv(cd.get(), &src, &inLeft, &dst, &dstLeft);
    const int error = errno;
    out.append(chunk, static_cast<size_t>(dst - chunk));
    in = src;
    if (rc != static_cast<size_t>(-1) || error == E2BIG) continue;
    const size_t skip = onInvalid(in, inLeft, error, out);
    in += skip;
    inLeft -= skip;
    ::iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  // Flush any state the converter still holds.
  char* dst = chunk;
  size_t dstLeft = sizeof chunk;
  ::iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(chunk, static_cast<size_t>(dst - chunk));
}

}  // namespace

bool LegacyToUtf16(std::string_view bytes, std::u16string& out) {
  Converter cd("UTF-16LE", kLegacyCodePage);
  if (!cd.ok()) return false;
  std::string units;
  Convert(cd, bytes.data(), bytes.size(), units, [](const char*, size_t left, int error, std::string& sink) -> size_t {
    sink.append("\xFD\xFF", 2);         // U+FFFD, little-endian
    return error == EINVAL ? left : 1;  // a cut-off tail ends the text
  });
  out.clear();
  out.reserve(units.size() / 2);
  for (size_t i = 0; i + 1 < units.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(units[i]) | (static_cast<uint8_t>(units[i + 1]) << 8)));
  return true;
}

bool Utf16ToLegacy(std::u16string_view text, std::string& out) {
  Converter cd(kLegacyCodePage, "UTF-16LE");
  if (!cd.ok()) return false;
  std::string units;
  units.reserve(text.size() * 2);
  for (char16_t c : text) {
    units.push_back(static_cast<char>(c & 0xFF));
    units.push_back(static_cast<char>(c >> 8));
  }
  out.clear();
  Convert(cd, units.data(), units.size(), out, [](const char*, size_t left, int, std::string& sink) -> size_t {
    sink.push_back('?');
    // A lone surrogate is one unit; anything else unconvertible too.
    return left < 2 ? left : 2;
  });
  return true;
}

}  // namespace platform

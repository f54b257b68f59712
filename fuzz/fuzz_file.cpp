// INI files: the input is a file's bytes. Loading detects the encoding and decodes;
// saving and loading again must give the same document; bytes loaded into documents
// that already know their encoding (UTF-16LE, UTF-8 with mark, the legacy code page)
// are decoded with it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/FileUtil.h"
#include "fuzz/FuzzSupport.h"
#include "ini/IniEncoding.h"
#include "ini/IniFileManager.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

namespace {

struct Paths {
  std::filesystem::path dir;
  std::u16string input, saved, seed;
};

const Paths& TempPaths() {
  static const Paths paths = [] {
    Paths p;
    // Saving over a file flushes it to the device; a folder in memory keeps runs fast.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    // The process id padded to a fixed width: a path whose length changed with the id would
    // take the reader down other branches, and two runs of one seed would differ.
    char name[48];
    std::snprintf(name, sizeof name, "nasfinder-fuzz-file.%010u",
                  static_cast<unsigned>(platform::GetCurrentProcessId()));
    p.dir = base / name;
    // Each run starts empty: a folder left by an earlier process of the same id would
    // hold files that change what the first saves do.
    std::error_code ignored;
    std::filesystem::remove_all(p.dir, ignored);
    std::filesystem::create_directories(p.dir);
    p.input = platform::Utf8ToUtf16((p.dir / "input.ini").string());
    p.saved = platform::Utf8ToUtf16((p.dir / "saved.ini").string());
    p.seed = platform::Utf8ToUtf16((p.dir / "seed.ini").string());
    return p;
  }();
  // Registered after `paths` is made, so it runs while `paths` still exists (a static
  // destructor defined before it would run after `paths` had gone).
  static const bool removeAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TempPaths().dir, ignored);
    });
    return true;
  }();
  (void)removeAtExit;
  return paths;
}

std::u16string Separator(const std::u16string& text) {
  if (text.find(u"\r\n") != std::u16string::npos) return u"\r\n";
  if (text.find(u'\n') != std::u16string::npos) return u"\n";
  if (text.find(u'\r') != std::u16string::npos) return u"\r";
  return u"\r\n";
}

// UTF-16LE units from `start` up to the first zero unit; an odd last byte pairs with
// the zero that follows the file.
std::u16string Utf16Units(std::string_view bytes, size_t start) {
  std::u16string out;
  for (size_t i = start; i < bytes.size(); i += 2) {
    const uint8_t lo = uint8_t(bytes[i]);
    const uint8_t hi = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
    const char16_t unit = char16_t(lo | (hi << 8));
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) up to the
// first zero byte; false for anything else.
bool StrictUtf8(std::string_view bytes, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = uint8_t(bytes[i]);
    if (b == 0) break;
    size_t n = 0;
    uint32_t c = 0, min = 0;
    // clang-format off
    if (b < 0x80) { n = 1; c = b; }
    else if ((b & 0xE0) == 0xC0) { n = 2; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { n = 4; c = b & 0x07; min = 0x10000; }
    else return false;
    // clang-format on
    if (i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const uint8_t t = uint8_t(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      out.push_back(char16_t(0xD800 | ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 | ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
    i += n;
  }
  return true;
}

std::u16string FullTextOf(const std::u16string& text) {
  IniFileManager doc;
  doc.ParseText(text, 0);
  return doc.GetText();
}

// A document that read `seed` first and so decodes every later file as that one.
void LoadAfterSeed(std::string_view seed, uint32_t kind, std::string_view bytes, const Paths& paths) {
  IniFileManager doc;
  FUZZ_CHECK(WriteFileData(paths.seed, seed.data(), seed.size()));
  FUZZ_CHECK(doc.LoadFile(paths.seed, 0) == 1);
  FUZZ_CHECK(doc.Encoding().kind == kind);
  const IniEncoding before = doc.Encoding();
  const int loaded = doc.LoadFile(paths.input, 1);
  FUZZ_CHECK(loaded == (bytes.empty() ? 0 : 1));
  FUZZ_CHECK(doc.Encoding().kind == before.kind && doc.Encoding().bomLength == before.bomLength);
  if (kind == IniEncoding::kUtf16Le && loaded) {
    const bool marked = bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE;
    IniFileManager expected;
    expected.ParseText(Utf16Units(bytes, marked ? 2 : 0), 0);
    FUZZ_CHECK(doc.LineEnding() == expected.LineEnding());
  }
  (void)doc.GetText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& paths = TempPaths();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(WriteFileData(paths.input, data, size));

  IniFileManager doc;
  const int loaded = doc.LoadFile(paths.input, 0);
  if (size == 0) {
    // An empty file is not read: nothing changes, no encoding is fixed.
    FUZZ_CHECK(loaded == 0 && doc.Encoding().kind == IniEncoding::kUnknown);
    return 0;
  }
  FUZZ_CHECK(loaded == 1);
  const IniEncoding detected = DetectTextEncoding(data, size);
  FUZZ_CHECK(doc.Encoding().kind == detected.kind && doc.Encoding().bomLength == detected.bomLength);
  FUZZ_CHECK(detected.bomLength <= size);

  // What was decoded, where an independent decoder can tell.
  std::u16string expected;
  bool known = false;
  if (detected.kind == IniEncoding::kUtf16Le) {
    expected = Utf16Units(bytes, detected.bomLength);
    known = true;
  } else if (detected.kind == IniEncoding::kUtf8) {
    known = StrictUtf8(bytes.substr(detected.bomLength), expected);
  }
  if (known) {
    FUZZ_CHECK(doc.GetText() == FullTextOf(expected));
    FUZZ_CHECK(doc.LineEnding() == Separator(expected));
  }

  // Saved in the encoding it was read in and read back into the same document, the
  // document is the same (when its text form reads back line for line).
  const std::u16string full = doc.GetText();
  FUZZ_CHECK(doc.SaveFile(paths.saved));
  const bool lineForLine = Separator(full) == doc.LineEnding() || full.find_first_of(u"\r\n") == std::u16string::npos;
  const int reloaded = doc.LoadFile(paths.saved, 0);
  if (full.empty() && detected.bomLength == 0) {
    FUZZ_CHECK(reloaded == 0);
  } else {
    FUZZ_CHECK(reloaded == 1);
    if (lineForLine) FUZZ_CHECK(doc.GetText() == full);
  }

  LoadAfterSeed(std::string_view("\xFF\xFE[\0a\0]\0", 8), IniEncoding::kUtf16Le, bytes, paths);
  LoadAfterSeed("\xEF\xBB\xBF[a]\r\nb=1", IniEncoding::kUtf8, bytes, paths);
  LoadAfterSeed("[\xC4\xE3\xBA\xC3]\r\nb=1", IniEncoding::kAnsi, bytes, paths);
  return 0;
}

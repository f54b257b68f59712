// The file side of IniFileManager: loading and saving in the document's encoding.

#include <cstring>
#include <memory>
#include <string>

#include "base/FileUtil.h"
#include "ini/IniFileManager.h"
#include "platform/File.h"
#include "platform/TextCodec.h"
#include "platform/Utf.h"

namespace {

// The read buffer holds the file and at least two zero bytes, so that UTF-16 text and
// 8-bit text both end inside it; its length is even. 0 when no such length fits 32 bits.
uint32_t BufferCapacity(uint32_t size) {
  const uint64_t capacity = static_cast<uint64_t>(size) + 2 + (size & 1u);
  return capacity > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(capacity);
}

// The mark of the document's kind, where the file being read starts with it: a later
// file may lack the mark the first file had (its first bytes are text then), or carry
// one the first file lacked.
size_t MarkLength(const IniEncoding& encoding, const uint8_t* bytes, uint32_t size) {
  static constexpr uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  static constexpr uint8_t kUtf16Mark[] = {0xFF, 0xFE};
  const auto startsWith = [&](const uint8_t* mark, size_t length) {
    return length <= size && std::memcmp(bytes, mark, length) == 0;
  };
  if (encoding.kind == IniEncoding::kUtf8 && startsWith(kUtf8Mark, sizeof kUtf8Mark)) return sizeof kUtf8Mark;
  if (encoding.kind == IniEncoding::kUtf16Le && startsWith(kUtf16Mark, sizeof kUtf16Mark)) return sizeof kUtf16Mark;
  return 0;
}

// The file's size now, or a value no 32-bit size has when it cannot be asked.
uint64_t SizeNow(const std::u16string& path) {
  platform::FileAttributes attributes;
  return platform::GetFileAttributes(path, attributes) ? attributes.size : ~uint64_t{0};
}

}  // namespace

int IniFileManager::LoadFile(IniText path, int append) {
  const std::u16string filePath = path.ToString();
  const uint32_t size = FileSize(filePath);
  if (size == kInvalidFileSize) return 0;

  // Files of 4 GiB and more, and files that change while they are read, are refused
  // without binding the document to them: a later save would replace content the
  // document never held.
  const uint32_t capacity = BufferCapacity(size);
  if (capacity == 0 || SizeNow(filePath) != size) return 0;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]());
  uint32_t readSize = 0;
  const bool read = ReadFileData(filePath, buffer, capacity, readSize);
  if ((read && readSize != size) || SizeNow(filePath) != size) return 0;
  if (!read) {
    if (autoSave_ != 0) {
      filePath_ = filePath;
      TakeSnapshot();
    }
    return 0;
  }

  // Nothing of the document changes before the text is decoded.
  const IniEncoding encoding =
      encoding_.kind == IniEncoding::kUnknown ? DetectTextEncoding(buffer.get(), readSize) : encoding_;
  const uint8_t* bytes = buffer.get();
  const size_t start = MarkLength(encoding, bytes, readSize);
  std::u16string text;
  if (encoding.kind == IniEncoding::kUtf16Le) {
    // Units up to the first zero unit; an odd last byte pairs with a zero byte.
    for (size_t i = start; i < readSize; i += 2) {
      const uint8_t high = i + 1 < readSize ? bytes[i + 1] : 0;
      const char16_t unit = static_cast<char16_t>(bytes[i] | (high << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
  } else {
    std::string_view encoded(reinterpret_cast<const char*>(bytes) + start, readSize - start);
    encoded = encoded.substr(0, encoded.find('\0'));
    if (encoding.kind == IniEncoding::kUtf8) {
      text = platform::Utf8ToUtf16(encoded);
    } else if (!platform::LegacyToUtf16(encoded, text)) {
      return 0;
    }
  }
  filePath_ = filePath;
  encoding_ = encoding;
  return ParseText(text, append);
}

bool IniFileManager::SaveFile(IniText path) { return SaveText(path, false); }

bool IniFileManager::SaveCompactFile(IniText path) { return SaveText(path, true); }

bool IniFileManager::SaveText(IniText path, bool compact) {
  const std::u16string target = path.IsNull() ? filePath_ : path.ToString();
  if (target.empty()) return false;
  std::u16string text = compact ? GetCompactText() : GetText();

  std::string bytes;
  if (encoding_.kind == IniEncoding::kUtf16Le) {
    if (encoding_.bomLength != 0) text.insert(text.begin(), u'\uFEFF');
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
  } else {
    std::string encoded;
    if (encoding_.kind == IniEncoding::kUtf8) {
      encoded = platform::Utf16ToUtf8(text);
    } else if (!platform::Utf16ToLegacy(text, encoded)) {
      return false;
    }
    const size_t markLength = encoding_.bomLength <= sizeof encoding_.bom ? encoding_.bomLength : 0;
    bytes.assign(reinterpret_cast<const char*>(encoding_.bom), markLength);
    bytes += encoded;
  }
  return WriteFileData(target, bytes.data(), bytes.size());
}

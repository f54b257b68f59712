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

// The mark is skipped only where the file really starts with it: a later file loaded
// with the first file's encoding may lack it, and its first bytes are text then.
size_t MarkLength(const IniEncoding& encoding, const uint8_t* bytes, uint32_t size) {
  if (encoding.bomLength == 0 || encoding.bomLength > size) return 0;
  return std::memcmp(bytes, encoding.bom, encoding.bomLength) == 0 ? encoding.bomLength : 0;
}

}  // namespace

int IniFileManager::LoadFile(IniText path, int append) {
  const std::u16string filePath = path.ToString();
  const uint32_t size = FileSize(filePath);
  if (size == kInvalidFileSize) return 0;

  // Files of 4 GiB and more are refused rather than read in part.
  platform::FileAttributes attributes;
  const bool tooLarge = platform::GetFileAttributes(filePath, attributes) && (attributes.size >> 32) != 0;
  const uint32_t capacity = BufferCapacity(size);
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t readSize = 0;
  if (!tooLarge && capacity != 0) buffer.reset(new uint8_t[capacity]());
  if (buffer == nullptr || !ReadFileData(filePath, buffer, capacity, readSize)) {
    if (autoSave_ != 0) {
      filePath_ = filePath;
      TakeSnapshot();
    }
    return 0;
  }
  filePath_ = filePath;
  if (encoding_.kind == IniEncoding::kUnknown) encoding_ = DetectTextEncoding(buffer.get(), readSize);

  const uint8_t* bytes = buffer.get();
  const size_t start = MarkLength(encoding_, bytes, readSize);
  std::u16string text;
  if (encoding_.kind == IniEncoding::kUtf16Le) {
    // Units up to the first zero unit; the zero padding guarantees one inside the buffer.
    for (size_t i = start; i + 1 < capacity; i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
  } else {
    const char* chars = reinterpret_cast<const char*>(bytes) + start;
    const std::string_view encoded(chars, std::strlen(chars));  // ends in the zero padding
    if (encoding_.kind == IniEncoding::kUtf8) {
      text = platform::Utf8ToUtf16(encoded);
    } else if (!platform::LegacyToUtf16(encoded, text)) {
      return 0;
    }
  }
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

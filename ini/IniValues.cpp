// Typed access of IniFileManager by section and key name.

#include <charconv>
#include <string>
#include <type_traits>

#include "ini/IniFileManager.h"

namespace {

// The text of a number setter: decimal, or in base 16 the two's-complement pattern of T's
// width in upper case without prefix or leading zeros; a double as "%f" (fixed, six
// digits after the point, "." whatever the process locale says).
template <class T>
std::u16string NumberText(T value, int base) {
  char digits[400];  // the largest double has 309 integer digits
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    // Fixed notation with six decimals, as with "%f": 2.5 gives "2.500000", and std::to_chars
    // never consults the locale.
    result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  } else if (base == 16) {
    // Negative values are written through the unsigned type of the same width: int32_t -1 gives
    // "ffffffff", which is raised below to "FFFFFFFF".
    result = std::to_chars(digits, digits + sizeof digits, static_cast<std::make_unsigned_t<T>>(value), 16);
  } else {
    result = std::to_chars(digits, digits + sizeof digits, value, 10);
  }
  std::u16string out;
  out.reserve(static_cast<size_t>(result.ptr - digits));
  for (const char* p = digits; p != result.ptr; ++p)
    out.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'f' ? *p - 'a' + 'A' : *p));
  return out;
}

std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
  // After a replacement the search resumes past the inserted text, so a `to` containing `from` is
  // not replaced again.
  for (size_t at = 0; (at = text.find(from, at)) != std::u16string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

IniKeyInfo* IniFileManager::FindValueKey(IniText section, IniText key) {
  IniSectionInfo* found = FindSection(section, 0);
  // A lookup that lands on the nameless section gives null, so keys before the first header are
  // never reached by section and key name.
  if (found == nullptr || found == NamelessSection()) return nullptr;
  return found->FindKey(key);
}

template <class T>
T IniFileManager::GetNumber(IniText section, IniText key, T defaultValue, int base) {
  const IniKeyInfo* k = FindValueKey(section, key);
  // A missing section or key gives the default; otherwise the key's ReadNumber decides, with the
  // same default and base.
  return k != nullptr ? k->ReadNumber(defaultValue, base) : defaultValue;
}

int32_t IniFileManager::GetInt(IniText section, IniText key, int32_t defaultValue) {
  return GetNumber(section, key, defaultValue, 10);
}

uint32_t IniFileManager::GetUInt(IniText section, IniText key, uint32_t defaultValue) {
  return GetNumber(section, key, defaultValue, 10);
}

int32_t IniFileManager::GetHexInt(IniText section, IniText key, int32_t defaultValue) {
  // The hex getters differ from the decimal ones only in passing base 16 to ReadNumber.
  return GetNumber(section, key, defaultValue, 16);
}

uint32_t IniFileManager::GetHexUInt(IniText section, IniText key, uint32_t defaultValue) {
  return GetNumber(section, key, defaultValue, 16);
}

int64_t IniFileManager::GetInt64(IniText section, IniText key, int64_t defaultValue) {
  return GetNumber(section, key, defaultValue, 10);
}

uint64_t IniFileManager::GetUInt64(IniText section, IniText key, uint64_t defaultValue) {
  return GetNumber(section, key, defaultValue, 10);
}

int64_t IniFileManager::GetHexInt64(IniText section, IniText key, int64_t defaultValue) {
  return GetNumber(section, key, defaultValue, 16);
}

uint64_t IniFileManager::GetHexUInt64(IniText section, IniText key, uint64_t defaultValue) {
  return GetNumber(section, key, defaultValue, 16);
}

double IniFileManager::GetDouble(IniText section, IniText key, double defaultValue) {
  return GetNumber(section, key, defaultValue, 10);
}

std::u16string IniFileManager::GetString(IniText section, IniText key, IniText defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadString(defaultValue) : defaultValue.ToString();
}

std::u16string IniFileManager::GetUnescapedString(IniText section, IniText key, IniText defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  std::u16string text;
  // A key that TryReadString refuses also gives the default.
  if (k == nullptr || !k->TryReadString(text)) return defaultValue.ToString();
  // "<r>" is replaced before "<n>", the same order SetEscapedString uses: "a\r\nb" is stored as
  // "a<r><n>b" and read back as "a\r\nb".
  return ReplaceAll(ReplaceAll(std::move(text), u"<r>", u"\r"), u"<n>", u"\n");
}

void IniFileManager::SetValue(IniText section, IniText key, std::u16string text) {
  IniSectionInfo* found = GetSection(section, 1);
  IniKeyInfo* k = found->FindKey(key);
  // Only the value is replaced: an existing key keeps its blank fields, and a new key from AddKey
  // gets empty ones.
  if (k == nullptr) k = found->AddKey(key);
  k->value = std::move(text);
}

template <class T>
void IniFileManager::SetNumber(IniText section, IniText key, T value, int base) {
  SetValue(section, key, NumberText(value, base));
}

void IniFileManager::SetInt(IniText section, IniText key, int32_t value) { SetNumber(section, key, value, 10); }

void IniFileManager::SetUInt(IniText section, IniText key, uint32_t value) { SetNumber(section, key, value, 10); }

// Base 16 writes the two's-complement pattern: -2 gives "FFFFFFFE".
void IniFileManager::SetHexInt(IniText section, IniText key, int32_t value) { SetNumber(section, key, value, 16); }

// The same operation as SetHexInt: the same bit pattern.
void IniFileManager::SetHexUInt(IniText section, IniText key, uint32_t value) {
  SetHexInt(section, key, static_cast<int32_t>(value));
}

void IniFileManager::SetInt64(IniText section, IniText key, int64_t value) { SetNumber(section, key, value, 10); }

// Unsigned 64-bit values go to to_chars as they are, so 18446744073709551615 is written in full.
void IniFileManager::SetUInt64(IniText section, IniText key, uint64_t value) { SetNumber(section, key, value, 10); }

void IniFileManager::SetHexInt64(IniText section, IniText key, int64_t value) { SetNumber(section, key, value, 16); }

// The same operation as SetHexInt64: the same bit pattern.
void IniFileManager::SetHexUInt64(IniText section, IniText key, uint64_t value) {
  SetHexInt64(section, key, static_cast<int64_t>(value));
}

// Six fixed decimals: 1e20 is written as "100000000000000000000.000000", which is why NumberText's
// buffer holds 400 characters.
void IniFileManager::SetDouble(IniText section, IniText key, double value) { SetNumber(section, key, value, 10); }

void IniFileManager::SetString(IniText section, IniText key, IniText value) {
  // A null value is stored as empty text.
  SetValue(section, key, value.ToString());
}

void IniFileManager::SetEscapedString(IniText section, IniText key, IniText value) {
  // Each CR becomes "<r>" and each LF "<n>", so the stored value holds no line breaks.
  SetValue(section, key, ReplaceAll(ReplaceAll(value.ToString(), u"\r", u"<r>"), u"\n", u"<n>"));
}

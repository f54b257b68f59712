// Typed access of IniFileManager by section and key name.

#include <charconv>
#include <cinttypes>
#include <string>

#include "ini/IniFileManager.h"
#include "platform/Utf.h"

namespace {

std::u16string Decimal(int64_t value) { return platform::WidenAscii(std::to_string(static_cast<long long>(value))); }
std::u16string Decimal(uint64_t value) {
  return platform::WidenAscii(std::to_string(static_cast<unsigned long long>(value)));
}

std::u16string UpperHex(uint64_t pattern) {
  char digits[17];
  const auto result = std::to_chars(digits, digits + sizeof digits, pattern, 16);
  std::u16string out;
  for (const char* p = digits; p != result.ptr; ++p)
    out.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'f' ? *p - 'a' + 'A' : *p));
  return out;
}

// "%f": fixed notation, six digits after the point, whatever the process locale says.
std::u16string Fixed(double value) {
  char digits[400];  // the largest double has 309 integer digits
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  return platform::WidenAscii(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::u16string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

IniKeyInfo* IniFileManager::FindValueKey(IniText section, IniText key) {
  IniSectionInfo* found = FindSection(section, 0);
  if (found == nullptr || found == NamelessSection()) return nullptr;
  return found->FindKey(key);
}

int32_t IniFileManager::GetInt(IniText section, IniText key, int32_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadInt(defaultValue) : defaultValue;
}

uint32_t IniFileManager::GetUInt(IniText section, IniText key, uint32_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadUInt(defaultValue) : defaultValue;
}

int32_t IniFileManager::GetHexInt(IniText section, IniText key, int32_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadHexInt(defaultValue) : defaultValue;
}

uint32_t IniFileManager::GetHexUInt(IniText section, IniText key, uint32_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadHexUInt(defaultValue) : defaultValue;
}

int64_t IniFileManager::GetInt64(IniText section, IniText key, int64_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadInt64(defaultValue) : defaultValue;
}

uint64_t IniFileManager::GetUInt64(IniText section, IniText key, uint64_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadUInt64(defaultValue) : defaultValue;
}

int64_t IniFileManager::GetHexInt64(IniText section, IniText key, int64_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadHexInt64(defaultValue) : defaultValue;
}

uint64_t IniFileManager::GetHexUInt64(IniText section, IniText key, uint64_t defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadHexUInt64(defaultValue) : defaultValue;
}

double IniFileManager::GetDouble(IniText section, IniText key, double defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadDouble(defaultValue) : defaultValue;
}

std::u16string IniFileManager::GetString(IniText section, IniText key, IniText defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  return k != nullptr ? k->ReadString(defaultValue) : defaultValue.ToString();
}

std::u16string IniFileManager::GetUnescapedString(IniText section, IniText key, IniText defaultValue) {
  const IniKeyInfo* k = FindValueKey(section, key);
  std::u16string text;
  if (k == nullptr || !k->TryReadString(text)) return defaultValue.ToString();
  return ReplaceAll(ReplaceAll(std::move(text), u"<r>", u"\r"), u"<n>", u"\n");
}

void IniFileManager::SetValue(IniText section, IniText key, std::u16string text) {
  IniSectionInfo* found = GetSection(section, 1);
  IniKeyInfo* k = found->FindKey(key);
  if (k == nullptr) k = found->AddKey(key);
  k->value = std::move(text);
}

void IniFileManager::SetInt(IniText section, IniText key, int32_t value) {
  SetValue(section, key, Decimal(int64_t{value}));
}

void IniFileManager::SetUInt(IniText section, IniText key, uint32_t value) {
  SetValue(section, key, Decimal(uint64_t{value}));
}

void IniFileManager::SetHexInt(IniText section, IniText key, int32_t value) {
  SetValue(section, key, UpperHex(static_cast<uint32_t>(value)));
}

void IniFileManager::SetHexUInt(IniText section, IniText key, uint32_t value) {
  SetHexInt(section, key, static_cast<int32_t>(value));
}

void IniFileManager::SetInt64(IniText section, IniText key, int64_t value) { SetValue(section, key, Decimal(value)); }

void IniFileManager::SetUInt64(IniText section, IniText key, uint64_t value) { SetValue(section, key, Decimal(value)); }

void IniFileManager::SetHexInt64(IniText section, IniText key, int64_t value) {
  SetValue(section, key, UpperHex(static_cast<uint64_t>(value)));
}

void IniFileManager::SetHexUInt64(IniText section, IniText key, uint64_t value) {
  SetHexInt64(section, key, static_cast<int64_t>(value));
}

void IniFileManager::SetDouble(IniText section, IniText key, double value) { SetValue(section, key, Fixed(value)); }

void IniFileManager::SetString(IniText section, IniText key, IniText value) {
  SetValue(section, key, value.ToString());
}

void IniFileManager::SetEscapedString(IniText section, IniText key, IniText value) {
  SetValue(section, key, ReplaceAll(ReplaceAll(value.ToString(), u"\r", u"<r>"), u"\n", u"<n>"));
}

#include "app/AnnouncementProtocol.h"

#include "ini/IniText.h"

namespace announcement {
namespace {

// As a finder's key lookup compares names.
bool StartsWithAnyCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && ini::NamesMatch(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsAddressKey(std::u16string_view name) {
  return name.starts_with(kAddressPrefixV4) || name.starts_with(kAddressPrefixV6);
}

bool IsAddressKeyAnyCase(std::u16string_view name) {
  return StartsWithAnyCase(name, kAddressPrefixV4) || StartsWithAnyCase(name, kAddressPrefixV6);
}

bool IsFinderKeyAnyCase(std::u16string_view name) {
  for (std::u16string_view key : {kKeyId, kKeyRecvTime, kKeyRecvSockType})
    if (ini::NamesMatch(name, key)) return true;
  return false;
}

std::u16string_view SharePrefixOf(std::u16string_view name) {
  return name.starts_with(kAddressPrefixV4) ? kSharePrefixV4 : kSharePrefixV6;
}

}  // namespace announcement

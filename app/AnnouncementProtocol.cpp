/*
 * Compares names with ini::NamesMatch as a finder's key lookup does: address keys by prefix, the
 * finder's own keys whole.
 */
#include "app/AnnouncementProtocol.h"

#include "ini/IniText.h"

namespace announcement {
namespace {

// As a finder's key lookup compares names.
bool StartsWithAnyCase(std::u16string_view text, std::u16string_view prefix) {
  // Only the first prefix.size() units are compared, so any number or text after the prefix still
  // matches.
  return text.size() >= prefix.size() && ini::NamesMatch(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsAddressKeyAnyCase(std::u16string_view name) {
  return StartsWithAnyCase(name, kAddressPrefixV4) || StartsWithAnyCase(name, kAddressPrefixV6);
}

bool IsFinderKeyAnyCase(std::u16string_view name) {
  for (std::u16string_view key : {kKeyId, kKeyRecvTime, kKeyRecvSockType})
    if (ini::NamesMatch(name, key)) return true;
  return false;
}

}  // namespace announcement

#pragma once
// The device record: what one announcement datagram means.
//
// A datagram is UTF-8 text; its first line is the device identifier, every further
// non-empty line one of the device's addresses. BuildDeviceRecord turns the decoded
// text into a standalone INI section named by the sender's address text, with the keys
// "RecvSockType", "RecvTime", "id" and the numbered address keys "ipv4[n]"/"ipv6[n]";
// a line that is no address is kept as a nameless key. The record's compact text
// (IniSectionInfo::GetCompactText) is the payload posted to the window.
//
// Both functions are pure: they may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ini/IniSectionInfo.h"

// Decodes `count` bytes of UTF-8 as the announcement reader does. Continuation bytes are
// not validated (only their low six bits count) and overlong forms are accepted. Decoding
// stops, silently, at a stray continuation byte, at a lead byte F8-FF, at a four-byte
// form beyond U+10FFFF or below U+10000, and before a sequence that the end of the input
// cuts off; the units decoded before are the result. The result ends before its first
// U+0000. Never reads past `bytes + count`.
std::u16string Utf8ToWide(const uint8_t* bytes, size_t count);

// Builds the record of one announcement. `sender` is the sender's address text with port
// (TQSocketAddress::GetAddressText(true)); `nowMs` the receive time in milliseconds since
// 1970 UTC. Lines are cut at "\n" only; a carriage return stays part of its line.
std::unique_ptr<IniSectionInfo> BuildDeviceRecord(std::u16string_view text, bool arrivedOnIPv4,
                                                  std::u16string_view sender, int64_t nowMs);

// The record's compact text, BuildDeviceRecord(...)->GetCompactText(), written directly
// (the receive path's form: no section and no key objects are made).
std::u16string BuildDeviceRecordText(std::u16string_view text, bool arrivedOnIPv4, std::u16string_view sender,
                                     int64_t nowMs);

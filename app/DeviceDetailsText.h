#pragma once
// The details text of a device: its keys as the compact text of a standalone section
// named like it, "RecvTime" made readable and every address key followed by its share
// path ("ipv4[n]" by "smbv4[n]", "ipv6[n]" by "smbv6[n]"). A value read through
// "[Sec]" references follows at most kMaxReferenceHops of them in one text, so its
// cost is bounded by the device's own bytes whatever other sections hold.
// Free functions of the user-interface thread's data; no state.

#include <cstdint>
#include <string>

class IniSectionInfo;

namespace devicedetails {

// References one details text follows in all.
inline constexpr int kMaxReferenceHops = 16;

// Writes `device`'s details text into `out` (its memory reused); true when a value was
// read through a "[Sec]" reference, so that the text may change with other sections.
bool BuildInto(IniSectionInfo& device, std::u16string& out);
// "YYYY-MM-DD hh:mm:ss.mmm" at UTC+8. Times too large or too small for the calendar
// saturate instead of wrapping.
std::u16string FormatRecvTime(int64_t ms);

}  // namespace devicedetails

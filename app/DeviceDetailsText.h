#pragma once
// The details text of a device: its keys as the compact text of a standalone section
// named like it, "RecvTime" made readable and every address key followed by its share
// path ("ipv4[n]" by "smbv4[n]", "ipv6[n]" by "smbv6[n]"). A value read through
// "[Sec]" references follows at most kMaxReferenceHops of them in one text, so its
// cost is bounded by the device's own bytes whatever other sections hold. A device a
// discovery source found (DNS-SD) adds the source's facts after these lines, in a block
// of their own.
// Free functions of the user-interface thread's data; no state.

#include <cstdint>
#include <string>
#include <string_view>

class IniSectionInfo;
namespace sources {
struct SourceHost;
}

namespace devicedetails {

// References one details text follows in all.
inline constexpr int kMaxReferenceHops = 16;

// Writes `device`'s details text into `out` (its memory reused); true when a value was
// read through a "[Sec]" reference, so that the text may change with other sections.
bool BuildInto(IniSectionInfo& device, std::u16string& out);
// "YYYY-MM-DD hh:mm:ss.mmm" at UTC+8. Times too large or too small for the calendar
// saturate instead of wrapping.
std::u16string FormatRecvTime(int64_t ms);

// A discovery source's facts follow a device's own lines in a block opened by the
// source's name as a section header ("[dns-sd]", "[ws-discovery]"). No announcement can
// write such a line: a record holds one section header, and its key lines always carry
// a name or a value of their own.
// Appends the block of `host`'s facts (source, services with ports, model, addresses,
// the address to open), its LAN text escaped as EscapeText does.
void AppendSourceBlock(const sources::SourceHost& host, std::u16string& out);
// UTF-8 from the LAN as one line: a backslash doubled, control characters (C0, DEL,
// C1) as \n, \r, \t or \xHH, the line and paragraph separators as \u2028 and \u2029,
// an invalid byte as U+FFFD.
std::u16string EscapeText(std::string_view utf8);

}  // namespace devicedetails

#pragma once
// The printed forms of device events and device states, one line each (no line end):
//
//   text   "<sign> <key> <id>", the sign "+" appeared, "~" changed, "!" offline, "-" left
//   JSON   one object: "event" (events only), "family", "key", "id", "addresses",
//          "time" (the receive time, local ISO 8601 with milliseconds and offset, or null
//          outside the years 0000-9999), "sources" (of "announce", "dns-sd" and
//          "ws-discovery" each that found it), "services" ([{"type":"_smb._tcp","port":445},
//          ...], empty without a source's host), "model", "computer" and "workgroup" or
//          "domain" (each only when known), "open" (the URL the window opens, or null)
//          and "offline"
//
// Keys, ids and models come from the network: both forms escape every character that could end
// or break a line or reach a terminal as a control (the JSON form as \u sequences: C0,
// DEL, C1, U+2028, U+2029), and replace what is no valid Unicode with U+FFFD, so one
// event is always exactly one line.

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/events/DeviceEvent.h"

namespace eventformat {

const char* EventName(DeviceEvent::Kind kind);  // "appeared", "changed", "offline", "left"
char EventSign(DeviceEvent::Kind kind);         // '+', '~', '!', '-'

// UTF-8 for a text line: "\\" for a backslash; "\n", "\r", "\t"; "\xHH" for the other
// C0 controls and DEL; "\uHHHH" for the C1 controls, U+2028 and U+2029; a lone surrogate
// becomes U+FFFD.
std::string EscapeForLine(std::u16string_view text);
// UTF-8 for a terminal, so that no text from the network can move the cursor or start
// a control sequence: escaped as EscapeForLine does, except that a backslash and LF, the
// line break that separates lines, stay as they are (a share path reads \\host\data).
std::string EscapeForTerminal(std::u16string_view text);

// "YYYY-MM-DDThh:mm:ss.mmm+hh:mm" for `ms` since 1970 UTC shown at `offsetSeconds` east
// of UTC, whole minutes of it (offset 0 is written "+00:00"); empty when the year is
// outside 0000-9999.
std::string IsoTime(int64_t ms, int32_t offsetSeconds);
// The local time zone's offset east of UTC at `ms`, in seconds (0 when the C library
// cannot tell). Not thread-safe (the C library's local time): main thread only.
int32_t LocalUtcOffsetSeconds(int64_t ms);

std::string EventText(const DeviceEvent& event);
std::string EventJson(const DeviceEvent& event);
std::string DeviceJson(const DeviceState& device);

}  // namespace eventformat

#include "tools/events/EventFormat.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "base/CivilCalendar.h"
#include "platform/Utf.h"

namespace eventformat {

using civil::CivilFromDays;
using civil::DaysFromCivil;
using civil::FloorDiv;

namespace {

using Json = nlohmann::ordered_json;

void AppendState(Json& object, const DeviceState& device) {
  object["family"] = device.family;
  object["key"] = platform::Utf16ToUtf8(device.key);
  object["id"] = platform::Utf16ToUtf8(device.id);
  Json addresses = Json::array();
  for (const std::u16string& address : device.addresses) addresses.push_back(platform::Utf16ToUtf8(address));
  object["addresses"] = std::move(addresses);
  const std::string time = IsoTime(device.recvTimeMs, LocalUtcOffsetSeconds(device.recvTimeMs));
  object["time"] = time.empty() ? Json() : Json(time);
  object["sources"] = device.sources;
  Json services = Json::array();
  for (const DeviceService& service : device.services)
    services.push_back(Json{{"type", service.type}, {"port", service.port}});
  object["services"] = std::move(services);
  if (!device.model.empty()) object["model"] = platform::Utf16ToUtf8(device.model);
  if (!device.computer.empty()) object["computer"] = platform::Utf16ToUtf8(device.computer);
  if (!device.workgroup.empty()) object["workgroup"] = platform::Utf16ToUtf8(device.workgroup);
  if (!device.domain.empty()) object["domain"] = platform::Utf16ToUtf8(device.domain);
  object["open"] = device.open.empty() ? Json() : Json(platform::Utf16ToUtf8(device.open));
  // Last, as it always was: scripts match a line's end on it.
  object["offline"] = device.offline;
}

// One line: C0 controls are escaped by the library, and bytes that are no UTF-8 (there
// should be none after the conversion from UTF-16) are replaced, never thrown on. The
// library writes DEL, the C1 controls, U+2028 and U+2029 as they are; they can occur
// only inside strings, where their \u form means the same text.
std::string Dump(const Json& object) {
  const std::string raw = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  char escape[8];
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    unsigned cp = 0;
    size_t length = 0;
    const auto next = [&](size_t k) { return i + k < raw.size() ? static_cast<unsigned char>(raw[i + k]) : 0u; };
    if (b == 0x7F) {
      cp = b;
      length = 1;
    } else if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080-U+009F
      cp = next(1);
      length = 2;
    } else if (b == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {  // U+2028, U+2029
      cp = 0x2000u | (next(2) & 0x3Fu);
      length = 3;
    }
    if (length == 0) {
      out.push_back(raw[i]);
      continue;
    }
    std::snprintf(escape, sizeof escape, "\\u%04x", cp);
    out += escape;
    i += length - 1;
  }
  return out;
}

// `keepLines`: a backslash and LF stay as they are (the terminal form); otherwise both are
// escaped too, so the text fits one line.
std::string Escape(std::u16string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t cp = platform::NextCodePoint(text, i);
    char escape[16];
    if (keepLines && (cp == '\\' || cp == '\n')) {
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
      out += escape;
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else {
      platform::AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace

const char* EventName(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::Appeared: return "appeared";
    case DeviceEvent::Kind::Changed: return "changed";
    case DeviceEvent::Kind::Offline: return "offline";
    case DeviceEvent::Kind::Left: return "left";
  }
  return "changed";
}

char EventSign(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::Appeared: return '+';
    case DeviceEvent::Kind::Changed: return '~';
    case DeviceEvent::Kind::Offline: return '!';
    case DeviceEvent::Kind::Left: return '-';
  }
  return '~';
}

std::string EscapeForLine(std::u16string_view text) { return Escape(text, false); }

std::string EscapeForTerminal(std::u16string_view text) { return Escape(text, true); }

std::string IsoTime(int64_t ms, int32_t offsetSeconds) {
  // ISO 8601 offsets have no seconds (old local mean times do): shift by whole minutes
  // only, so that the text still names the exact instant.
  const int64_t offsetMinutes = static_cast<int64_t>(offsetSeconds) / 60;
  int64_t shifted = 0;
  if (__builtin_add_overflow(ms, offsetMinutes * 60000, &shifted)) return {};
  const int64_t seconds = FloorDiv(shifted, 1000);
  const int millis = static_cast<int>(shifted - seconds * 1000);
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t secondOfDay = seconds - days * 86400;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  if (year < 0 || year > 9999) return {};
  const char sign = offsetMinutes < 0 ? '-' : '+';
  const int64_t absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<int>(year), month, day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), millis, sign, static_cast<int>(absMinutes / 60),
                static_cast<int>(absMinutes % 60));
  return buf;
}

int32_t LocalUtcOffsetSeconds(int64_t ms) {
  const int64_t seconds = FloorDiv(ms, 1000);
  const auto t = static_cast<std::time_t>(seconds);
  if (static_cast<int64_t>(t) != seconds) return 0;
  const std::tm* local = std::localtime(&t);  // NOLINT(concurrency-mt-unsafe): the tool formats on its main thread only
  if (local == nullptr) return 0;
  // The local calendar time read as if it were UTC, less the instant itself.
  const int64_t asUtc =
      DaysFromCivil(static_cast<int64_t>(local->tm_year) + 1900, local->tm_mon + 1, local->tm_mday) * 86400 +
      int64_t{local->tm_hour} * 3600 + int64_t{local->tm_min} * 60 + local->tm_sec;
  int64_t offset = 0;
  if (__builtin_sub_overflow(asUtc, seconds, &offset) || offset < -86400 || offset > 86400) return 0;
  return static_cast<int32_t>(offset);
}

std::string EventText(const DeviceEvent& event) {
  std::string line(1, EventSign(event.kind));
  line += ' ';
  line += EscapeForLine(event.device.key);
  line += ' ';
  line += EscapeForLine(event.device.id);
  return line;
}

std::string EventJson(const DeviceEvent& event) {
  Json object;
  object["event"] = EventName(event.kind);
  AppendState(object, event.device);
  return Dump(object);
}

std::string DeviceJson(const DeviceState& device) {
  Json object;
  AppendState(object, device);
  return Dump(object);
}

}  // namespace eventformat

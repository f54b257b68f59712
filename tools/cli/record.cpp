// nasfinder-cli record (--v4|--v6) --from SENDER --time MS
// Reads one announcement datagram from stdin and writes the device record text that the
// receiver would post for it, as UTF-8, byte for byte (CR LF line ends, nothing after the
// last key). The datagram is cut at its first zero byte, as the receiver does. SENDER is
// normalised as the receiver formats it (address text with port); MS is the receive time.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/DeviceRecord.h"
#include "net/TQSocketAddress.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"

namespace {

bool ParseTime(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return !text.empty() && ec == std::errc() && ptr == end;
}

struct RecordSettings {
  int family = 0;  // 4 or 6
  std::string from;
  std::string time;
};

// Each at most once, and one family only.
bool TakeFamily(RecordSettings& s, int family) {
  if (s.family != 0) return false;
  s.family = family;
  return true;
}

bool TakeOnce(std::string& setting, const std::string& value) {
  if (!setting.empty()) return false;
  setting = value;
  return true;
}

const cmdline::Option<RecordSettings> kOptions[] = {
    {{"v4", nullptr, "the datagram came to the IPv4 group"},
     [](RecordSettings& s, const std::string&) { return TakeFamily(s, 4); }},
    {{"v6", nullptr, "the datagram came to the IPv6 group"},
     [](RecordSettings& s, const std::string&) { return TakeFamily(s, 6); }},
    {{"from", "SENDER", "the sender's address and port"},
     [](RecordSettings& s, const std::string& v) { return TakeOnce(s.from, v); }},
    {{"time", "MS", "the receive time in milliseconds"},
     [](RecordSettings& s, const std::string& v) { return TakeOnce(s.time, v); }},
};

int RunRecord(const std::vector<std::string>& args) {
  RecordSettings settings;
  if (cmdline::Parse(kOptions, settings, args) != cmdline::Result::Ok) return UsageError("record");
  const int family = settings.family;
  const std::string& from = settings.from;
  const std::string& time = settings.time;
  int64_t nowMs = 0;
  TQSocketAddress sender;
  if (family == 0 || from.empty() || !ParseTime(time, nowMs) ||
      !sender.SetAddressText(std::u16string_view(platform::Utf8ToUtf16(from)))) {
    return UsageError("record");
  }

  const std::string datagram = ReadAll(stdin);
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "nasfinder-cli record: cannot read stdin\n");
    return 1;
  }
  size_t length = 0;
  while (length < datagram.size() && datagram[length] != 0) ++length;

  const auto record = BuildDeviceRecord(Utf8ToWide(reinterpret_cast<const uint8_t*>(datagram.data()), length),
                                        family == 4, sender.GetAddressText(true), nowMs);
  const std::string out = platform::Utf16ToUtf8(record->GetCompactText());
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}

CommandRegistration reg{"record", "record (--v4|--v6) --from SENDER --time MS",
                        "Print the device record text of a datagram read from stdin.", RunRecord,
                        cmdline::OptionInfos(kOptions)};

}  // namespace

// nasfinder-cli announce [--v6] [--count N] [--interval MS] [--port P] [--raw] [LINE...]:
// sends announcement datagrams to 239.255.0.1 (or ff12::2115) port 30001, as a device
// would. The text is the lines joined by LF; with --raw the bytes come from standard
// input. --port sends from that source port, so that separate runs are one device to a
// listener (it keys devices by sender address and port). It sends only to the two
// announcement groups: there is no way to aim it elsewhere.

#include <cstdio>
#include <string>
#include <vector>

#include "app/AnnouncementProtocol.h"
#include "app/CAnnounceSocket.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"

namespace {

struct AnnounceSettings {
  bool v6 = false, raw = false;
  uint64_t count = 1, interval = 1000, port = 0;
};

const cmdline::Option<AnnounceSettings> kOptions[] = {
    {{"v6", nullptr, "send to the IPv6 group ff12::2115"},
     [](AnnounceSettings& s, const std::string&) { return s.v6 = true; }},
    {{"count", "N", "send N datagrams (default 1)"},
     [](AnnounceSettings& s, const std::string& v) { return ParseCount(v, s.count); }},
    {{"interval", "MS", "wait MS milliseconds between them (default 1000)"},
     [](AnnounceSettings& s, const std::string& v) { return ParseCount(v, s.interval); }},
    {{"port", "P", "send from source port P (1 to 65535), one device across runs"},
     [](AnnounceSettings& s, const std::string& v) { return ParseCount(v, s.port) && s.port != 0 && s.port <= 65535; }},
    {{"raw", nullptr, "send the bytes of standard input instead of LINEs"},
     [](AnnounceSettings& s, const std::string&) { return s.raw = true; }},
};

int RunAnnounce(const std::vector<std::string>& args) {
  AnnounceSettings settings;
  std::vector<std::string> lines;
  if (cmdline::Parse(kOptions, settings, args, &lines) != cmdline::Result::Ok || settings.count == 0 ||
      (settings.raw && !lines.empty())) {
    return UsageError("announce");
  }
  const bool v6 = settings.v6, raw = settings.raw;
  const uint64_t count = settings.count, interval = settings.interval, port = settings.port;

  std::string payload;
  if (raw) {
    payload = ReadAll(stdin);
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) payload.push_back('\n');
      payload += lines[i];
    }
  }
  if (payload.size() > announcement::kMaxDatagram) {
    std::fprintf(stderr, "announce: %zu bytes do not fit one datagram\n", payload.size());
    return 1;
  }

  CAnnounceSocket socket(v6);
  if (!socket.Open(static_cast<uint16_t>(port))) {
    if (port != 0) {
      std::fprintf(stderr, "announce: cannot send from port %u (error %d)\n", static_cast<unsigned>(port),
                   socket.LastError());
    } else {
      std::fprintf(stderr, "announce: cannot create the %s socket (error %d)\n", v6 ? "IPv6" : "IPv4",
                   socket.LastError());
    }
    return 1;
  }
  for (uint64_t n = 0; n < count; ++n) {
    if (n) platform::Sleep(static_cast<uint32_t>(interval));
    if (!socket.Send(payload.data(), payload.size(), 0)) {
      std::fprintf(stderr, "announce: send to %s failed (error %d)\n",
                   platform::Utf16ToUtf8(socket.GroupText()).c_str(), socket.LastError());
      return 1;
    }
  }
  return 0;
}

CommandRegistration reg{"announce",
                        "announce [--v6] [--count N] [--interval MS] [--port P] [--raw] [LINE...]",
                        "Send announcement datagrams to 239.255.0.1 (or ff12::2115) port 30001.",
                        RunAnnounce,
                        cmdline::OptionInfos(kOptions),
                        "The datagram is the LINEs joined by LF; a LINE that starts with '-' follows \"--\".\n"};

}  // namespace

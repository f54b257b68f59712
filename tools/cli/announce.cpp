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

int RunAnnounce(const std::vector<std::string>& args) {
  bool v6 = false, raw = false;
  uint64_t count = 1, interval = 1000, port = 0;
  std::vector<std::string> lines;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--v6") {
      v6 = true;
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--count" || a == "--interval" || a == "--port") {
      uint64_t& target = a == "--count" ? count : a == "--interval" ? interval : port;
      if (i + 1 >= args.size() || !ParseCount(args[++i], target)) return UsageError("announce");
      if (a == "--port" && (port == 0 || port > 65535)) return UsageError("announce");
    } else if (a == "--") {
      lines.insert(lines.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return UsageError("announce");
    } else {
      lines.push_back(a);
    }
  }
  if (count == 0 || (raw && !lines.empty())) return UsageError("announce");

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

CommandRegistration reg{"announce", "announce [--v6] [--count N] [--interval MS] [--port P] [--raw] [LINE...]",
                        "Send announcement datagrams to 239.255.0.1 (or ff12::2115) port 30001.", RunAnnounce};

}  // namespace

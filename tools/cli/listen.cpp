// nasfinder-cli listen [--count N] [--seconds S] [--raw | --escape]: receives
// announcements on both families and prints every record text as UTF-8 (line endings
// LF), each followed by one empty line; on a terminal (or with --escape) its control
// characters are escaped. Ends after N records or S seconds; without either it runs
// until interrupted.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"
#include "tools/cli/ReceiveSession.h"
#include "tools/events/EventFormat.h"

namespace {

std::string ToLfUtf8(const std::u16string& text) {
  std::string out = platform::Utf16ToUtf8(text);
  std::string lf;
  lf.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    lf.push_back(out[i]);
  }
  return lf;
}

// The terminal form: the same lines, every other control character escaped.
std::string EscapedLf(const std::u16string& text) {
  std::u16string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    lf.push_back(text[i]);
  }
  return eventformat::EscapeForTerminal(lf);
}

struct ListenSettings {
  uint64_t count = 0, seconds = 0;
  OutputEscaping escaping = OutputEscaping::Auto;
};

const cmdline::Option<ListenSettings> kOptions[] = {
    {{"count", "N", "end after N records"},
     [](ListenSettings& s, const std::string& v) { return ParseCount(v, s.count); }},
    {{"seconds", "S", "end after S seconds"},
     [](ListenSettings& s, const std::string& v) { return ParseCount(v, s.seconds); }},
    RawOption<ListenSettings>(),
    EscapeOption<ListenSettings>(),
};

int RunListen(const std::vector<std::string>& args) {
  ListenSettings settings;
  if (cmdline::Parse(kOptions, settings, args) != cmdline::Result::Ok) return UsageError("listen");
  const uint64_t count = settings.count;
  const uint64_t seconds = settings.seconds;
  const bool escape = EscapesOutput(settings.escaping);
  uint64_t printed = 0;
  auto print = [&](TQNotification* n) {
    if (count != 0 && printed >= count) return true;
    const std::u16string record = NetFinder::RecordTextOfNotification(n);
    const std::string text = escape ? EscapedLf(record) : ToLfUtf8(record);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\n\n", stdout);
    std::fflush(stdout);
    ++printed;
    return true;
  };
  ReceiveSession session(print, print);
  if (session.CannotReceive("listen")) return 1;
  if (!session.V4Started() && !session.V6Started()) {
    std::fprintf(stderr, "listen: neither receiver could start\n");
    return 1;
  }
  session.Run(seconds, [&] { return count != 0 && printed >= count; });
  session.Stop();
  return 0;
}

CommandRegistration reg{"listen",
                        "listen [--count N] [--seconds S] [--raw | --escape]",
                        "Receive announcements on both families and print every record text.",
                        RunListen,
                        cmdline::OptionInfos(kOptions),
                        "On a terminal, control characters in a record (but the line ends) are escaped\n"
                        "(\\xHH, \\uHHHH, \\r, \\t), so that no peer can send the terminal a control\n"
                        "sequence; into a pipe or a file the text is written as it came. --raw never\n"
                        "escapes, --escape always does.\n"};

}  // namespace

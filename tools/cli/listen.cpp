// nasfinder-cli listen [--count N] [--seconds S]: receives announcements on both
// families and prints every record text as UTF-8 (line endings LF), each followed by
// one empty line. Ends after N records or S seconds; without either it runs until
// interrupted.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"
#include "tools/cli/ReceiveSession.h"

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

int RunListen(const std::vector<std::string>& args) {
  uint64_t count = 0, seconds = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--count" || a == "--seconds") && i + 1 < args.size() &&
        ParseCount(args[i + 1], a == "--count" ? count : seconds)) {
      ++i;
    } else {
      return UsageError("listen");
    }
  }
  uint64_t printed = 0;
  auto print = [&](TQNotification* n) {
    if (count != 0 && printed >= count) return true;
    const std::string text = ToLfUtf8(NetFinder::RecordTextOfNotification(n));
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

CommandRegistration reg{"listen", "listen [--count N] [--seconds S]",
                        "Receive announcements on both families and print every record text.", RunListen};

}  // namespace

// nasfinder-cli addr TEXT...: parses each socket address text and prints one line per
// text: ok|fail, the family (none, ipv4, ipv6), the text without and with the port,
// separated by tabs. Exits 1 when any text fails.

#include <cstdio>
#include <string>
#include <vector>

#include "net/TQSocketAddress.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"

namespace {

const char* FamilyName(TQSocketAddress::Family family) {
  switch (family) {
    case TQSocketAddress::Family::IPv4: return "ipv4";
    case TQSocketAddress::Family::IPv6: return "ipv6";
    case TQSocketAddress::Family::None: break;
  }
  return "none";
}

int RunAddr(const std::vector<std::string>& args) {
  // No options: a text that starts with '-' follows "--".
  std::vector<std::string> texts;
  if (cmdline::ParseOperands(args, texts) != cmdline::Result::Ok || texts.empty()) {
    return UsageError("addr");
  }
  int status = 0;
  for (const std::string& arg : texts) {
    TQSocketAddress address;
    const bool ok = address.SetAddressText(std::u16string_view(platform::Utf8ToUtf16(arg)));
    if (!ok) status = 1;
    std::printf("%s\t%s\t%s\t%s\n", ok ? "ok" : "fail", FamilyName(address.GetFamily()),
                platform::Utf16ToUtf8(address.GetAddressText(false)).c_str(),
                platform::Utf16ToUtf8(address.GetAddressText(true)).c_str());
  }
  return status;
}

CommandRegistration reg{"addr", "addr TEXT...", "Parse socket address texts and print their forms.", RunAddr};

}  // namespace

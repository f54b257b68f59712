// nasfinder-cli ini [--compact]: reads INI text (UTF-8) from standard input, parses it
// into a document and writes the document's full text form, or its compact form, as
// UTF-8 exactly as the document renders it (no line ending added).

#include <cstdio>
#include <string>
#include <vector>

#include "ini/IniFileManager.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"

namespace {

std::string ReadAll(FILE* in) {
  std::string bytes;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
  return bytes;
}

int RunIni(const std::vector<std::string>& args) {
  bool compact = false;
  for (const std::string& arg : args) {
    if (arg == "--compact")
      compact = true;
    else
      return UsageError("ini");
  }
  IniFileManager doc;
  doc.ParseText(platform::Utf8ToUtf16(ReadAll(stdin)), 0);
  const std::string out = platform::Utf16ToUtf8(compact ? doc.GetCompactText() : doc.GetText());
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("nasfinder-cli ini: write");
    return 1;
  }
  return 0;
}

CommandRegistration reg{"ini", "ini [--compact]",
                        "Parse INI text from stdin and print its full or compact form.", RunIni};

}  // namespace

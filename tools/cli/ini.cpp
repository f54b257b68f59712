// nasfinder-cli ini [--compact] [--file PATH] [--save PATH]: reads INI text (UTF-8) from
// standard input, or loads the file PATH in its own encoding, and writes the document's
// full text form, or its compact form, to standard output as UTF-8 exactly as the
// document renders it (no line ending added). --save also writes the same form to a
// file, in the encoding of the loaded file (the legacy code page when text came from
// standard input).

#include <cstdio>
#include <string>
#include <vector>

#include "ini/IniFileManager.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"

namespace {

int RunIni(const std::vector<std::string>& args) {
  bool compact = false;
  const std::string* loadPath = nullptr;
  const std::string* savePath = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--compact") {
      compact = true;
    } else if ((args[i] == "--file" || args[i] == "--save") && i + 1 < args.size() && !args[i + 1].empty()) {
      const std::string*& target = args[i] == "--file" ? loadPath : savePath;
      target = &args[++i];
    } else {
      return UsageError("ini");
    }
  }

  IniFileManager doc;
  if (loadPath != nullptr) {
    if (doc.LoadFile(platform::Utf8ToUtf16(*loadPath), 0) == 0) {
      std::fprintf(stderr, "nasfinder-cli ini: cannot read %s\n", loadPath->c_str());
      return 1;
    }
  } else {
    doc.ParseText(platform::Utf8ToUtf16(ReadAll(stdin)), 0);
  }

  const std::string out = platform::Utf16ToUtf8(compact ? doc.GetCompactText() : doc.GetText());
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("nasfinder-cli ini: write");
    return 1;
  }
  if (savePath != nullptr) {
    const std::u16string path = platform::Utf8ToUtf16(*savePath);
    if (!(compact ? doc.SaveCompactFile(path) : doc.SaveFile(path))) {
      std::fprintf(stderr, "nasfinder-cli ini: cannot write %s\n", savePath->c_str());
      return 1;
    }
  }
  return 0;
}

CommandRegistration reg{"ini", "ini [--compact] [--file PATH] [--save PATH]",
                        "Parse INI text (stdin or a file) and print its full or compact form.", RunIni};

}  // namespace

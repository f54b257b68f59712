// nasfinder-cli ini [--compact] [--file PATH] [--save PATH]: reads INI text (UTF-8) from
// standard input, or loads the file PATH in its own encoding, and writes the document's
// full text form, or its compact form, to standard output as UTF-8 exactly as the
// document renders it (no line ending added). --save also writes the same form to a
// file, in the encoding of the loaded file (the legacy code page when text came from
// standard input). A path must be UTF-8 text: any other is refused with status 1.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ini/IniFileManager.h"
#include "platform/Utf.h"
#include "tools/cli/Command.h"
#include "tools/cli/Options.h"

namespace {

// A path is taken as UTF-8. Bytes that are not (a name made in another encoding) have no
// text form here, and any stand-in would name another file, so such a path is refused.
bool IsUtf8(const std::string& bytes) { return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes)) == bytes; }

// The path for a message: bytes outside printable ASCII as \xHH, so the line stays
// readable whatever the name holds.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// ": <the system's reason>" for the error a failed load or save left, or nothing.
std::string Reason(int error) {
  if (error == 0) return {};
  return std::string(": ") + std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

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

  for (const std::string* path : {loadPath, savePath}) {
    if (path != nullptr && !IsUtf8(*path)) {
      std::fprintf(stderr, "nasfinder-cli ini: %s: file name is not UTF-8\n", Printable(*path).c_str());
      return 1;
    }
  }

  IniFileManager doc;
  if (loadPath != nullptr) {
    errno = 0;
    if (doc.LoadFile(platform::Utf8ToUtf16(*loadPath), 0) == 0) {
      std::fprintf(stderr, "nasfinder-cli ini: cannot read %s%s\n", loadPath->c_str(), Reason(errno).c_str());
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
    errno = 0;
    if (!(compact ? doc.SaveCompactFile(path) : doc.SaveFile(path))) {
      std::fprintf(stderr, "nasfinder-cli ini: cannot write %s%s\n", savePath->c_str(), Reason(errno).c_str());
      return 1;
    }
  }
  return 0;
}

CommandRegistration reg{"ini", "ini [--compact] [--file PATH] [--save PATH]",
                        "Parse INI text (stdin or a file) and print its full or compact form.", RunIni};

}  // namespace

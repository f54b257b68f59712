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

struct IniSettings {
  bool compact = false;
  std::string load, save;  // empty: not given (an empty path is refused)
};

// A path, not empty.
bool TakePath(std::string& path, const std::string& value) {
  path = value;
  return !value.empty();
}

const cmdline::Option<IniSettings> kOptions[] = {
    {{"compact", nullptr, "print the compact form"},
     [](IniSettings& s, const std::string&) { return s.compact = true; }},
    {{"file", "PATH", "load the file PATH in its own encoding instead of standard input"},
     [](IniSettings& s, const std::string& v) { return TakePath(s.load, v); }},
    {{"save", "PATH", "also write the form to PATH, in the encoding it was loaded in"},
     [](IniSettings& s, const std::string& v) { return TakePath(s.save, v); }},
};

int RunIni(const std::vector<std::string>& args) {
  IniSettings settings;
  if (cmdline::Parse(kOptions, settings, args) != cmdline::Result::Ok) return UsageError("ini");
  const bool compact = settings.compact;
  const std::string* loadPath = settings.load.empty() ? nullptr : &settings.load;
  const std::string* savePath = settings.save.empty() ? nullptr : &settings.save;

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
                        "Parse INI text (stdin or a file) and print its full or compact form.", RunIni,
                        cmdline::OptionInfos(kOptions)};

}  // namespace

/*
 * Turns a configuration file into an AnnounceConfig and rejects the first problem found, naming
 * "where:line". LoadAnnounceConfig checks the file's type and size and reads it.
 * ParseAnnounceConfigBytes checks that the bytes are UTF-8 or UTF-16LE and have no NUL.
 * ParseAnnounceConfig feeds the text to the INI parser one line at a time. Reader then walks the
 * parsed sections and keys in order and validates each one. IdProblem and FreeLineProblem hold the
 * rules that an id and a free line must meet, while LogSafe and IdFromHostName use the same UTF-8
 * decoder to escape or clean text from outside the file.
 */
#include "tools/announce/AnnounceConfig.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "app/AnnouncementProtocol.h"
#include "ini/IniFileManager.h"
#include "ini/IniLines.h"
#include "platform/File.h"
#include "platform/Utf.h"

namespace {

// Only ASCII A to Z are folded, by adding 32 ('A' 0x41 becomes 'a' 0x61), so every comparison
// below ignores case for ASCII letters only.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// Equal lengths plus a matching prefix amount to a full match without regard to case.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Counts C0 controls and DEL only; LogSafe also escapes C1.
bool HasControl(std::u16string_view text) {
  for (char16_t c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Only spaces and tabs count as blanks.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// What a finder's typed readers take for something else than the text itself.
bool IsReferenceForm(std::u16string_view value) {
  // Only the prefix matters, in any case, so "[val]x" counts as a reference too.
  return StartsWithNoCase(value, u"[Val]") || StartsWithNoCase(value, u"[Sec]");
}

// At least three units are needed, so "[]" is not header-like and "[a]" is.
bool IsHeaderLike(std::u16string_view line) { return line.size() >= 3 && line.front() == u'[' && line.back() == u']'; }

// A decimal number without sign, within [low, high].
bool ParseNumber(std::u16string_view text, uint32_t low, uint32_t high, uint32_t& out) {
  // At most nine digits keeps v at or below 999,999,999, so it cannot overflow uint32_t. Leading
  // zeros pass, so "0100" gives 100, while a sign or an empty text fails.
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + static_cast<uint32_t>(c - u'0');
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// Blanks and commas both separate items, and runs of them collapse, so "eth0,, wlan0" gives "eth0"
// and "wlan0". The views point into `text`.
std::vector<std::u16string_view> SplitList(std::u16string_view text) {
  std::vector<std::u16string_view> items;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (IsBlank(text[i]) || text[i] == u',')) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i]) && text[i] != u',') ++i;
    if (i > start) items.push_back(text.substr(start, i - start));
  }
  return items;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate,
// nothing above U+10FFFF) with its code point; 0 when there is none.
size_t Utf8Sequence(std::string_view bytes, size_t at, char32_t& code) {
  // The caller must keep `at` below the size of `bytes`.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  char32_t least;
  // Leads 0x80 to 0xc1 and above 0xf4 are refused: continuation bytes cannot start a sequence, and
  // 0xc0 and 0xc1 could only start overlong forms.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, least = 0x80, code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, least = 0x800, code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes is refused.
  if (bytes.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits. For c3 a9, the lead gives 3, then 3 << 6 | 0x29 gives
    // 0xe9 with length 2.
    code = code << 6 | (byte(at + i) & 0x3fu);
  }
  // The least value refuses overlong forms: e0 80 80 decodes to 0, below 0x800.
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// Appends four characters, for example 0x1b becomes "\x1b".
void AppendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

// Joined by appending: gcc 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// Writes into the caller's AnnounceConfig and error through references. line_ counts one line for
// each nameless-section key, section header and key in document order, which holds only while the
// parser keeps every text line as one entry. seen_ holds, for each [announce] setting, the line of
// its first appearance.
class Reader {
 public:
  Reader(std::string_view where, AnnounceConfig& out, std::string& error) : where_(where), out_(out), error_(error) {}

  // Returns false so that callers can end with `return Fail(...)`.
  bool Fail(const std::string& what) {
    error_ = std::string(where_) + ":" + std::to_string(line_) + ": " + what;
    return false;
  }

  // Comments and blank lines; true when the key is one.
  static bool IsComment(const IniKeyInfo& key) {
    // A key without a name carries its whole line in `value`. An empty first part is a blank line.
    const std::u16string_view first = key.name.empty() ? std::u16string_view(key.value) : key.name;
    return first.empty() || first.front() == u'#' || first.front() == u';';
  }

  bool Read(const IniFileManager& document) {
    // Starts from the defaults so that any setting left out keeps its default value.
    out_ = AnnounceConfig{};
    // These are the lines before the first header. Nothing but comments may stand there.
    for (auto* k = document.NamelessSection()->First(); !document.NamelessSection()->IsEnd(k); k = k->next) {
      ++line_;
      if (IsComment(k->value)) continue;
      // A line that looks like a header once its blanks are trimmed, but was kept as a plain line,
      // is reported as a header with blanks rather than as a stray setting.
      if (IsHeaderLike(Trim(k->value.value))) return Fail("a section header stands alone on its line, without blanks");
      return Fail("a setting outside any section: it belongs under [announce] or [lines]");
    }
    // The header itself takes a line before its keys are counted.
    for (auto* s = document.First(); !document.IsEnd(s); s = s->next) {
      ++line_;
      const IniSectionInfo& section = s->value;
      // Section names match in any case. A second [announce] section is read as well, and seen_
      // still catches a setting repeated across both.
      const bool announce = EqualsNoCase(section.name, u"announce");
      if (!announce && !EqualsNoCase(section.name, u"lines"))
        return Fail(Cat({"unknown section [", Utf8(section.name), "]: the sections are [announce] and [lines]"}));
      for (auto* k = section.First(); !section.IsEnd(k); k = k->next) {
        ++line_;
        const IniKeyInfo& key = k->value;
        if (IsComment(key)) continue;
        if (key.name.empty()) {
          if (IsHeaderLike(Trim(key.value))) return Fail("a section header stands alone on its line, without blanks");
          return Fail("not a name=value line");
        }
        if (!(announce ? Setting(key) : FreeLine(key))) return false;
      }
    }
    return true;
  }

 private:
  bool Setting(const IniKeyInfo& key) {
    // The position in kNames is the case number in the switch and the slot in seen_. Adding a name
    // means changing the count 5 in the loop, in the test, in seen_ and in the switch.
    static constexpr const char16_t* kNames[] = {u"id", u"interval", u"port", u"interfaces", u"families"};
    size_t which = 0;
    while (which < 5 && !EqualsNoCase(key.name, kNames[which])) ++which;
    if (which == 5)
      return Fail(
          Cat({"unknown setting '", Utf8(key.name), "': [announce] holds id, interval, port, interfaces, families"}));
    if (seen_[which] != 0)
      return Fail(Cat({"'", Utf8(kNames[which]), "' is set twice (first on line ", std::to_string(seen_[which]), ")"}));
    seen_[which] = line_;
    const std::u16string& value = key.value;
    switch (which) {
      case 0:
        if (const std::string problem = IdProblem(value); !problem.empty()) return Fail(problem);
        out_.id = value;
        return true;
      case 1: {
        uint32_t ms = 0;
        // For example, "50" and "1501" fail, while "100" and "1500" pass.
        if (!ParseNumber(value, AnnounceConfig::kMinIntervalMs, AnnounceConfig::kMaxIntervalMs, ms))
          return Fail(
              "interval must be a number of milliseconds from 100 to 1500 (finders drop a device silent "
              "for 2 s)");
        out_.intervalMs = ms;
        return true;
      }
      case 2: {
        uint32_t port = 0;
        if (!ParseNumber(value, 1, 65535, port)) return Fail("port must be a number from 1 to 65535");
        // The parsed range ends at 65535, so the value fits uint16_t.
        out_.port = static_cast<uint16_t>(port);
        return true;
      }
      case 3:
        // An empty value leaves the list empty.
        out_.interfaces.clear();
        for (std::u16string_view name : SplitList(value)) {
          // IFNAMSIZ - 1; a name never holds "/" or ":".
          if (name.size() > 15 || name.find_first_of(u"/:") != std::u16string_view::npos || HasControl(name))
            return Fail(Cat({"'", Utf8(name), "' is no interface name"}));
          out_.interfaces.push_back(Utf8(name));
        }
        return true;
      default: {
        // Both flags are cleared first, so "ipv6" alone turns IPv4 off. A family named twice just
        // sets its flag again.
        out_.v4 = out_.v6 = false;
        const auto items = SplitList(value);
        // An empty list would turn both families off, so it is refused.
        if (items.empty()) return Fail("families is empty: name ipv4, ipv6 or both");
        for (std::u16string_view family : items) {
          if (EqualsNoCase(family, u"ipv4")) {
            out_.v4 = true;
          } else if (EqualsNoCase(family, u"ipv6")) {
            out_.v6 = true;
          } else {
            return Fail(Cat({"unknown family '", Utf8(family), "': families are ipv4 and ipv6"}));
          }
        }
        return true;
      }
    }
  }

  // Checks the content first, then checks the name against every stored line. The stored name is
  // the text before the first '=' of that line.
  bool FreeLine(const IniKeyInfo& key) {
    const std::string problem = FreeLineProblem(key.name, key.value);
    if (!problem.empty()) return Fail(problem);
    for (const std::u16string& earlier : out_.lines) {
      const std::u16string_view earlierName = std::u16string_view(earlier).substr(0, earlier.find(u'='));
      // A finder keeps one value per name (names compare without regard to case).
      if (EqualsNoCase(earlierName, key.name))
        return Fail(Cat({"the free line '", Utf8(key.name), "' is given twice"}));
    }
    // Stored as the parser's name and value joined by '='.
    out_.lines.push_back(key.name + u"=" + key.value);
    return true;
  }

  // A view: the caller's `where` must outlive the Reader.
  std::string_view where_;
  AnnounceConfig& out_;
  std::string& error_;
  int line_ = 0;
  int seen_[5] = {};
};

}  // namespace

// The checks run in order and the first one that fails is returned. An empty result means the id
// is accepted.
std::string IdProblem(std::u16string_view id) {
  if (id.empty()) return "id is empty (leave it out to use the host name)";
  if (HasControl(id)) return "id holds a control character";
  if (IsReferenceForm(id)) return "id starts with [Val] or [Sec], which finders read as a reference";
  return {};
}

std::string FreeLineProblem(std::u16string_view name, std::u16string_view value) {
  const std::string shown = Utf8(name);
  // Order: a key finders write themselves, then an address key, then control characters, then a
  // whole line shaped as a header, then a value in reference form.
  if (announcement::IsFinderKeyAnyCase(name))
    return "the free line '" + shown + "' would replace a key that finders write themselves";
  if (announcement::IsAddressKeyAnyCase(name)) return "the free line '" + shown + "' would read as an address key";
  if (HasControl(name) || HasControl(value)) return "the free line '" + shown + "' holds a control character";
  // The name and value are joined as they will be sent, so name "[a" with value "b]" is caught as
  // "[a=b]".
  std::u16string line(name);
  line += u'=';
  line += value;
  if (IsHeaderLike(line))
    return Cat({"the free line '", Utf8(line), "' reads as a section header: finders drop the record"});
  if (IsReferenceForm(value))
    return "the value of '" + shown + "' starts with [Val] or [Sec], which finders read as a reference";
  return {};
}

bool ReadAnnounceConfig(const IniFileManager& document, std::string_view where, AnnounceConfig& out,
                        std::string& error) {
  // The result is built in a local so that `out` stays unchanged on any error.
  AnnounceConfig config;
  if (!Reader(where, config, error).Read(document)) return false;
  out = std::move(config);
  return true;
}

bool ParseAnnounceConfig(std::u16string_view text, std::string_view where, AnnounceConfig& out, std::string& error) {
  // Line by line, so that one CRLF in a file of LF lines does not make the rest one line
  // (the INI reader splits a whole text on one separator).
  IniFileManager document;
  ini::ForEachLine(text, u"\n", [&document](std::u16string_view line) {
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    document.ParseLine(line, nullptr);
  });
  return ReadAnnounceConfig(document, where, out, error);
}

namespace {

// Uses the same "where:line: what" form as Reader::Fail.
bool FailAt(std::string_view where, int line, std::string_view what, std::string& error) {
  error = Cat({where, ":", std::to_string(line), ": ", what});
  return false;
}

std::string HexByte(unsigned char byte) {
  std::string shown;
  AppendHexByte(shown, byte);
  // Turns the "\x1b" from AppendHexByte into "0x1b" by overwriting the backslash.
  shown[0] = '0';  // "0xfc"
  return shown;
}

// UTF-16LE after its byte-order mark: checked unit by unit as UTF-8 is byte by byte.
bool DecodeUtf16Le(std::string_view bytes, std::string_view where, std::u16string& text, std::string& error) {
  // Counting LF units lets an error name its line.
  int line = 1;
  // With an odd size, the last byte has no partner.
  if (bytes.size() % 2 != 0) return FailAt(where, line, "a UTF-16 file of an odd number of bytes", error);
  text.reserve(bytes.size() / 2);
  for (size_t at = 0; at < bytes.size(); at += 2) {
    // Little-endian, low byte first: 41 00 gives 0x0041.
    const auto unit =
        static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    const bool low = unit >= 0xdc00 && unit <= 0xdfff;
    // The unit appended just before was a high surrogate, so this one must be a low surrogate.
    const bool paired = !text.empty() && text.back() >= 0xd800 && text.back() <= 0xdbff;
    if (paired && !low) return FailAt(where, line, "a UTF-16 surrogate without its pair", error);
    // A low surrogate with no high one before it, or a high surrogate as the last unit (no unit
    // follows once at + 2 reaches the size).
    if ((low && !paired) || (high && at + 2 >= bytes.size()))
      return FailAt(where, line, "a UTF-16 surrogate without its pair", error);
    if (unit == 0) return FailAt(where, line, "a NUL character", error);
    if (unit == u'\n') ++line;
    text += unit;
  }
  return true;
}

}  // namespace

bool ParseAnnounceConfigBytes(std::string_view bytes, std::string_view where, AnnounceConfig& out, std::string& error) {
  // Bytes ff fe mean UTF-16LE. Without either byte-order mark, the bytes are taken as UTF-8.
  if (bytes.substr(0, 2) == "\xff\xfe") {
    std::u16string text;
    if (!DecodeUtf16Le(bytes.substr(2), where, text, error)) return false;
    return ParseAnnounceConfig(text, where, out, error);
  }
  if (bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  int line = 1;
  size_t lineStart = 0;
  for (size_t at = 0; at < bytes.size();) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(bytes, at, code);
    // The column counts bytes, from 1, within the current line: lineStart 10 and at 14 give column
    // 5.
    const std::string column = std::to_string(at - lineStart + 1);
    if (length == 0)
      return FailAt(where, line,
                    Cat({"byte ", HexByte(static_cast<unsigned char>(bytes[at])), " at column ", column,
                         " is not UTF-8: save the file as UTF-8"}),
                    error);
    if (code == 0)
      return FailAt(where, line,
                    Cat({"a NUL byte at column ", column,
                         ": the file is no text, or UTF-16 without a byte-order mark: save it as UTF-8"}),
                    error);
    at += length;
    if (code == U'\n') {
      ++line;
      lineStart = at;
    }
  }
  // Conversion happens only after the whole buffer has passed the check.
  return ParseAnnounceConfig(platform::Utf8ToUtf16(bytes), where, out, error);
}

// The file's attributes are read first, so that a missing file (ENOENT) gives the defaults and
// sets *missing, while any other failure is an error.
bool LoadAnnounceConfig(const std::string& path, AnnounceConfig& out, std::string& error, bool* missing) {
  if (missing != nullptr) *missing = false;
  const std::u16string path16 = platform::Utf8ToUtf16(path);
  platform::FileAttributes attributes;
  if (!platform::GetFileAttributes(path16, attributes)) {
    // The error is read right away, before another call can replace it.
    const int reason = platform::LastError();
    if (reason == ENOENT) {
      if (missing != nullptr) *missing = true;
      out = AnnounceConfig{};
      return true;
    }
    error = path + ": " + std::strerror(reason);  // NOLINT(concurrency-mt-unsafe): one thread
    return false;
  }
  if ((attributes.flags & platform::kFileAttributeDirectory) != 0) {
    error = path + ": is a directory";
    return false;
  }
  // An empty file gives the defaults without parsing, and *missing stays false.
  if (attributes.size == 0) {
    out = AnnounceConfig{};
    return true;
  }
  if (attributes.size > kMaxAnnounceConfigBytes) {
    error =
        Cat({path, ": larger than ", std::to_string(kMaxAnnounceConfigBytes >> 20), " MiB: this is no configuration"});
    return false;
  }
  platform::UniqueFd fd = platform::OpenExistingForRead(path16);
  if (!fd.Valid()) {
    error = path + ": " + std::strerror(platform::LastError());  // NOLINT(concurrency-mt-unsafe): one thread
    return false;
  }
  // One byte more than the bound tells a file that grew meanwhile.
  std::string bytes(kMaxAnnounceConfigBytes + 1, '\0');
  const int64_t read = platform::ReadFully(fd.Get(), bytes.data(), bytes.size());
  // Taken before CloseFile, which could change the last error.
  const int readError = platform::LastError();
  platform::CloseFile(fd);
  if (read < 0) {
    error = path + ": " + std::strerror(readError);  // NOLINT(concurrency-mt-unsafe): one thread
    return false;
  }
  if (static_cast<uint64_t>(read) > kMaxAnnounceConfigBytes) {
    error =
        Cat({path, ": larger than ", std::to_string(kMaxAnnounceConfigBytes >> 20), " MiB: this is no configuration"});
    return false;
  }
  // A file that shrank since its attributes were read is accepted at its read length.
  bytes.resize(static_cast<size_t>(read));
  return ParseAnnounceConfigBytes(bytes, path, out, error);
}

// Copies well-formed, printable sequences unchanged. For example, "\n" becomes "\x0a", a lone ff
// becomes "\xff", and the C1 pair c2 9b becomes "\xc2\x9b".
std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(text, at, code);
    // C1 controls too: a terminal reads U+009B as the start of a control sequence.
    if (length == 0 || code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
      // An invalid byte (length 0) or an ASCII control (length 1) is escaped alone, and scanning
      // resumes at the next byte.
      if (length <= 1) {
        AppendHexByte(out, static_cast<unsigned char>(text[at]));
        ++at;
      } else {
        for (size_t i = 0; i < length; ++i) AppendHexByte(out, static_cast<unsigned char>(text[at + i]));
        at += length;
      }
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

// Decodes UTF-8 and reads each invalid byte as the Latin-1 code point of the same value. The
// result is built as UTF-16, with surrogate pairs above U+FFFF.
HostNameId IdFromHostName(std::string_view hostName) {
  HostNameId result;
  std::string latin1, dropped;
  for (size_t at = 0; at < hostName.size();) {
    char32_t code = 0;
    size_t length = Utf8Sequence(hostName, at, code);
    const bool valid = length != 0;
    if (!valid) {
      length = 1;
      code = static_cast<unsigned char>(hostName[at]);
    }
    const std::string_view bytes = hostName.substr(at, length);
    at += length;
    // Drops C0 controls, DEL, and invalid bytes 0x80 to 0x9f (C1 when read as Latin-1). A
    // well-formed UTF-8 C1 character passes this test.
    if (code < 0x20 || code == 0x7f || (!valid && code < 0xa0)) {
      for (char byte : bytes) AppendHexByte(dropped, static_cast<unsigned char>(byte));
      continue;
    }
    // The byte is also kept in the id: 0xe9 becomes U+00E9.
    if (!valid) AppendHexByte(latin1, static_cast<unsigned char>(code));
    if (code < 0x10000) {
      result.id += static_cast<char16_t>(code);
    } else {
      // For example, U+1F600 minus 0x10000 is 0xF600, giving 0xd83d then 0xde00.
      result.id += static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10));
      result.id += static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
    }
  }
  std::vector<std::string> changes;
  if (!latin1.empty()) changes.push_back(Cat({"read as Latin-1, not being UTF-8: ", latin1}));
  if (!dropped.empty()) changes.push_back(Cat({"control characters dropped: ", dropped}));
  // Trimming comes after control characters are dropped and before the reference check, so "
  // [Sec]\n" becomes "[Sec]" and is then caught.
  const std::u16string_view trimmed = Trim(result.id);
  if (trimmed.size() != result.id.size()) {
    result.id = std::u16string(trimmed);
    changes.emplace_back("blanks around it dropped");
  }
  if (IsReferenceForm(result.id)) {
    // Dropping the "[" is enough: "[Val]x" becomes "Val]x", which is no longer in reference form.
    result.id.erase(0, 1);
    changes.emplace_back("the leading \"[\" dropped, as finders read [Val] and [Sec] as a reference");
  }
  // The changes are joined with "; " in the order they were recorded.
  for (const std::string& change : changes) result.changes += (result.changes.empty() ? "" : "; ") + change;
  return result;
}

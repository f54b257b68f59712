#include "tools/announce/AnnounceConfig.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "ini/IniFileManager.h"
#include "platform/File.h"
#include "platform/Utf.h"

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool HasControl(std::u16string_view text) {
  for (char16_t c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// What a finder's typed readers take for something else than the text itself.
bool IsReferenceForm(std::u16string_view value) {
  return StartsWithNoCase(value, u"[Val]") || StartsWithNoCase(value, u"[Sec]");
}

bool IsHeaderLike(std::u16string_view line) { return line.size() >= 3 && line.front() == u'[' && line.back() == u']'; }

// A decimal number without sign, within [low, high].
bool ParseNumber(std::u16string_view text, uint32_t low, uint32_t high, uint32_t& out) {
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

// Joined by appending: gcc 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

class Reader {
 public:
  Reader(std::string_view where, AnnounceConfig& out, std::string& error) : where_(where), out_(out), error_(error) {}

  bool Fail(const std::string& what) {
    error_ = std::string(where_) + ":" + std::to_string(line_) + ": " + what;
    return false;
  }

  // Comments and blank lines; true when the key is one.
  static bool IsComment(const IniKeyInfo& key) {
    const std::u16string_view first = key.name.empty() ? std::u16string_view(key.value) : key.name;
    return first.empty() || first.front() == u'#' || first.front() == u';';
  }

  bool Read(const IniFileManager& document) {
    out_ = AnnounceConfig{};
    for (auto* k = document.NamelessSection()->First(); !document.NamelessSection()->IsEnd(k); k = k->next) {
      ++line_;
      if (IsComment(k->value)) continue;
      if (IsHeaderLike(Trim(k->value.value))) return Fail("a section header stands alone on its line, without blanks");
      return Fail("a setting outside any section: it belongs under [announce] or [lines]");
    }
    for (auto* s = document.First(); !document.IsEnd(s); s = s->next) {
      ++line_;
      const IniSectionInfo& section = s->value;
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
        if (value.empty()) return Fail("id is empty (leave it out to use the host name)");
        if (HasControl(value)) return Fail("id holds a control character");
        if (IsReferenceForm(value)) return Fail("id starts with [Val] or [Sec], which finders read as a reference");
        out_.id = value;
        return true;
      case 1: {
        uint32_t ms = 0;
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
        out_.port = static_cast<uint16_t>(port);
        return true;
      }
      case 3:
        out_.interfaces.clear();
        for (std::u16string_view name : SplitList(value)) {
          // IFNAMSIZ - 1; a name never holds "/" or ":".
          if (name.size() > 15 || name.find_first_of(u"/:") != std::u16string_view::npos || HasControl(name))
            return Fail(Cat({"'", Utf8(name), "' is no interface name"}));
          out_.interfaces.push_back(Utf8(name));
        }
        return true;
      default: {
        out_.v4 = out_.v6 = false;
        const auto items = SplitList(value);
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

  bool FreeLine(const IniKeyInfo& key) {
    const std::string problem = FreeLineProblem(key.name, key.value);
    if (!problem.empty()) return Fail(problem);
    for (const std::u16string& earlier : out_.lines) {
      const std::u16string_view earlierName = std::u16string_view(earlier).substr(0, earlier.find(u'='));
      // A finder keeps one value per name (names compare without regard to case).
      if (EqualsNoCase(earlierName, key.name))
        return Fail(Cat({"the free line '", Utf8(key.name), "' is given twice"}));
    }
    out_.lines.push_back(key.name + u"=" + key.value);
    return true;
  }

  std::string_view where_;
  AnnounceConfig& out_;
  std::string& error_;
  int line_ = 0;
  int seen_[5] = {};
};

}  // namespace

std::string FreeLineProblem(std::u16string_view name, std::u16string_view value) {
  const std::string shown = Utf8(name);
  for (const char16_t* reserved : {u"id", u"RecvTime", u"RecvSockType"}) {
    if (EqualsNoCase(name, reserved))
      return "the free line '" + shown + "' would replace a key that finders write themselves";
  }
  if (StartsWithNoCase(name, u"ipv4[") || StartsWithNoCase(name, u"ipv6["))
    return "the free line '" + shown + "' would read as an address key";
  if (HasControl(name) || HasControl(value)) return "the free line '" + shown + "' holds a control character";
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
  AnnounceConfig config;
  if (!Reader(where, config, error).Read(document)) return false;
  out = std::move(config);
  return true;
}

bool ParseAnnounceConfig(std::u16string_view text, std::string_view where, AnnounceConfig& out, std::string& error) {
  IniFileManager document;
  document.ParseText(text, 0);
  return ReadAnnounceConfig(document, where, out, error);
}

bool LoadAnnounceConfig(const std::string& path, AnnounceConfig& out, std::string& error, bool* missing) {
  if (missing != nullptr) *missing = false;
  const std::u16string path16 = platform::Utf8ToUtf16(path);
  platform::FileAttributes attributes;
  if (!platform::GetFileAttributes(path16, attributes)) {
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
  if (attributes.size == 0) {
    out = AnnounceConfig{};
    return true;
  }
  IniFileManager document;
  if (document.LoadFile(path16, 0) == 0) {
    error = path + ": cannot be read";
    return false;
  }
  return ReadAnnounceConfig(document, path, out, error);
}

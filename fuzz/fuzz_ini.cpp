// INI text: the reader in append and merge mode, both text forms, merging, and every
// typed reader (value references included) on what was read. The first input byte
// picks the options, the rest is the text.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "ini/IniFileManager.h"
#include "ini/IniKeyInfo.h"
#include "ini/IniNumber.h"
#include "ini/IniSectionInfo.h"
#include "ini/IniText.h"

namespace {

std::u16string Compact(const std::u16string& text) {
  IniFileManager doc;
  doc.ParseText(text, 0);
  return doc.GetCompactText();
}

// The separator ParseText chooses for `text`.
std::u16string Separator(const std::u16string& text) {
  if (text.find(u"\r\n") != std::u16string::npos) return u"\r\n";
  if (text.find(u'\n') != std::u16string::npos) return u"\n";
  if (text.find(u'\r') != std::u16string::npos) return u"\r";
  return u"\r\n";
}

// A text form of a document reads back line for line only when the reader picks the
// document's line ending as the separator again. It may not: a single line holding a
// lone CR, say in a section name, makes the reader split at that CR.
bool ReadsBackLineForLine(const std::u16string& text, const IniFileManager& doc) {
  return Separator(text) == doc.LineEnding() || text.find_first_of(u"\r\n") == std::u16string::npos;
}

// Lines exactly as ParseText cuts them.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  const std::u16string sep = Separator(text);
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::u16string::npos; start = at + sep.size())
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

bool Ascii(std::u16string_view text, std::string& out) {
  out.clear();
  for (char16_t c : text) {
    if (c == 0 || c >= 0x80) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// The conversions against the C library on the same ASCII text, in the "C" locale.
void CheckNumbers(std::u16string_view text) {
  std::string a;
  if (!Ascii(text, a)) return;
  for (int base : {10, 16}) {
    errno = 0;
    const long long s = std::strtoll(a.c_str(), nullptr, base);
    FUZZ_CHECK(ini::ToInt64(text, base) == s);
    const long long clamped = s < INT32_MIN ? INT32_MIN : s > INT32_MAX ? INT32_MAX : s;
    FUZZ_CHECK(ini::ToInt32(text, base) == clamped);

    errno = 0;
    const unsigned long long u = std::strtoull(a.c_str(), nullptr, base);
    const bool uRange = errno == ERANGE;
    FUZZ_CHECK(ini::ToUInt64(text, base) == u);
    // 32-bit strtoul: the magnitude must fit 32 bits, then a "-" negates it.
    const size_t first = a.find_first_not_of(" \t\n\v\f\r");
    const bool minus = first != std::string::npos && a[first] == '-';
    const unsigned long long magnitude = minus ? 0 - u : u;
    const uint32_t expected = uRange || magnitude > UINT32_MAX
                                  ? UINT32_MAX
                                  : (minus ? uint32_t(0 - uint32_t(magnitude)) : uint32_t(magnitude));
    FUZZ_CHECK(ini::ToUInt32(text, base) == expected);
  }
  // Hexadecimal floating forms are not read here, so texts that could hold one are left out.
  if (a.find_first_of("xX") != std::string::npos) return;
  const double d = std::strtod(a.c_str(), nullptr);
  const double ours = ini::ToDouble(text);
  if (std::isnan(d)) {
    FUZZ_CHECK(std::isnan(ours));
  } else if (d == 0.0 || std::isnormal(d) || std::isinf(d)) {
    FUZZ_CHECK(ours == d);
  }
}

// Every reader on one key; a reference chain of any shape must end.
void ReadAll(const IniKeyInfo& key) {
  (void)key.ReadInt(-7);
  (void)key.ReadUInt(7);
  (void)key.ReadHexInt(-7);
  (void)key.ReadHexUInt(7);
  (void)key.ReadInt64(-7);
  (void)key.ReadUInt64(7);
  (void)key.ReadHexInt64(-7);
  (void)key.ReadHexUInt64(7);
  (void)key.ReadDouble(0.5);
  const std::u16string s = key.ReadString(u"default");
  if (key.value.empty()) FUZZ_CHECK(s == u"default");
  if (key.value.size() >= 5 && ini::NamesMatch(std::u16string_view(key.value).substr(0, 5), u"[val]")) {
    FUZZ_CHECK(s == std::u16string_view(key.value).substr(5));
    FUZZ_CHECK(key.ReadInt64(-7) == ini::ToInt64(std::u16string_view(key.value).substr(5), 10));
  }
}

// Merge mode may write a new value over a key whose name and blanks came from an
// earlier line: "[x=2" then "\t[x=0]" leaves the key line "[x=0]", which reads back as
// a header. Such a document has no text form that reads back as itself.
bool KeyLinesReadAsKeys(IniFileManager& doc) {
  std::u16string name;
  for (const IniSectionInfo& s : doc)
    for (const IniKeyInfo& k : s)
      if (doc.ParseSectionHeader(k.GetText(), name)) return false;
  return true;
}

// Merge mode keeps one section per name and one key per name within a section.
void CheckMergedUnique(const IniFileManager& doc) {
  std::vector<const IniSectionInfo*> sections{doc.NamelessSection()};
  for (const IniSectionInfo& s : doc) sections.push_back(&s);
  for (size_t i = 1; i < sections.size(); ++i)
    for (size_t j = i + 1; j < sections.size(); ++j) FUZZ_CHECK(!ini::NamesMatch(sections[i]->name, sections[j]->name));
  for (const IniSectionInfo* s : sections) {
    std::vector<const std::u16string*> names;
    for (const IniKeyInfo& k : *s) {
      if (k.name.empty()) continue;
      for (const std::u16string* n : names) FUZZ_CHECK(!ini::NamesMatch(*n, k.name));
      names.push_back(&k.name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::u16string text = fuzz::WidenBytes(data + 1, size - 1);

  IniFileManager doc;
  FUZZ_CHECK(doc.ParseText(text, 0) == 1);
  const std::vector<std::u16string> lines = SplitLines(text);
  FUZZ_CHECK(lines.size() == size_t(doc.NamelessSection()->Count()) + size_t(doc.Count()) + [&] {
    size_t n = 0;
    for (const IniSectionInfo& s : doc) n += size_t(s.Count());
    return n;
  }());

  // The compact form reads back as itself, and so does the full form once read again.
  const std::u16string compact = doc.GetCompactText();
  if (ReadsBackLineForLine(compact, doc)) FUZZ_CHECK(Compact(compact) == compact);
  const std::u16string full = doc.GetText();
  if (ReadsBackLineForLine(full, doc)) {
    FUZZ_CHECK(Compact(full) == compact);
    IniFileManager again;
    again.ParseText(full, 0);
    FUZZ_CHECK(again.GetText() == full);
  }
  (void)doc.GetText(u"\n");
  (void)doc.GetCompactText(u"\r");

  // Every reader on the first keys of the document (the chains can make each read cost
  // up to the hop bound times the document's size).
  int budget = 48;
  for (const IniKeyInfo& k : *doc.NamelessSection()) {
    if (budget-- <= 0) break;
    ReadAll(k);
  }
  for (const IniSectionInfo& s : doc) {
    for (const IniKeyInfo& k : s) {
      if (budget-- <= 0) break;
      ReadAll(k);
      (void)const_cast<IniSectionInfo&>(s).GetKeyInt64(k.name.empty() ? IniText(u"") : IniText(k.name), 3);
    }
  }
  if (text.size() <= 256) CheckNumbers(text);

  // Append mode on top of what is there, then merge mode line by line.
  if (options & 1) {
    doc.ParseText(text, 1);
    const std::u16string appended = doc.GetCompactText();
    if (ReadsBackLineForLine(appended, doc)) FUZZ_CHECK(Compact(appended) == appended);
  }
  IniFileManager merged;
  const int flag = (options >> 1) & 1;
  for (const std::u16string& line : lines) {
    IniSectionInfo* got = merged.ParseLine(line, &flag);
    std::u16string name;
    if (!merged.ParseSectionHeader(line, name))
      FUZZ_CHECK(got != nullptr);
    else if (flag == 0)
      FUZZ_CHECK(merged.Count() == 0);
  }
  CheckMergedUnique(merged);
  (void)merged.GetText();
  const std::u16string mergedCompact = merged.GetCompactText();
  if (ReadsBackLineForLine(mergedCompact, merged) && KeyLinesReadAsKeys(merged))
    FUZZ_CHECK(Compact(mergedCompact) == mergedCompact);

  // Merging the read document into the merged one finds every named key there.
  doc.MergeInto(&merged, (options >> 2) & 1);
  for (const IniSectionInfo& s : doc) {
    IniSectionInfo* target = merged.FindSection(s.name, 0);
    FUZZ_CHECK(target != nullptr);
    for (const IniKeyInfo& k : s)
      if (!k.name.empty()) FUZZ_CHECK(target->FindKey(k.name) != nullptr);
  }
  return 0;
}

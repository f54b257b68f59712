/*
 * Tests reading text into the INI model and reading typed values back out of keys. ParseText picks
 * a single line separator for the whole text and turns each line into a header or a key, and
 * GetText must then reproduce the text. ParseLine works line by line, either appending or merging
 * into existing sections, depending on a pointer to an overwrite flag. The key readers are checked
 * against C library conversion rules, the [Val] marker, and [Sec] references that read another key
 * of the same document within a hop bound. DetectTextEncoding is checked on exact byte arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ini/IniEncoding.h"
#include "ini/IniFileManager.h"
#include "ini/IniKeyInfo.h"
#include "ini/IniSectionInfo.h"
#include "platform/Utf.h"
#include "tests/TestText.h"

namespace {

using testtext::Narrow;

std::vector<std::u16string> Values(const IniSectionInfo& section) {
  // Collects key values in list order, so a whole section can be compared in one EXPECT_EQ.
  std::vector<std::u16string> values;
  for (const IniKeyInfo& key : section) values.push_back(key.value);
  return values;
}

TEST(IniParseLine, LineKindsAndTheirRoundTrip) {
  struct Case {
    std::u16string line;
    bool header;
    std::u16string name;  // section name, or key name (empty for a nameless key)
    std::u16string value;
    std::u16string spaceAfterName = u"";
    std::u16string spaceBeforeValue = u"";
  };
  // A header needs '[' first, ']' last and at least one character between them; anything else is
  // parsed as a key. A leading ':' or '=' keeps the whole line as a nameless value, while ';' is
  // just part of a name.
  const std::vector<Case> cases = {
      {u"[A]", true, u"A", u""},
      {u"[ ]", true, u" ", u""},      // three characters: the name is the blank
      {u"[ A ]", true, u" A ", u""},  // header names are not trimmed
      {u"[a=b]", true, u"a=b", u""},
      {u"[]", false, u"", u"[]"},
      {u" [A]", false, u"", u"[A]", u"", u" "},  // a blank before "[": free text
      {u"[A] ", false, u"", u"[A]"},
      {u"[A]x", false, u"", u"[A]x"},
      {u":a=b", false, u"", u":a=b"},  // comment line
      {u";a=b", false, u";a", u"b"},   // ";" is no comment mark
      {u"=x", false, u"", u"=x"},
      {u"a = b = c", false, u"a", u"b = c", u" ", u" "},
      {u"k=", false, u"k", u""},
      {u"free text", false, u"", u"free text"},
      {u"", false, u"", u""},
      {u" \t", false, u"", u" \t"},  // blanks only stay whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    IniFileManager doc;
    // Each line is parsed as a whole text into a fresh document, and ParseSectionHeader is then
    // also called on the same line by itself.
    doc.ParseText(c.line, 0);
    std::u16string headerName;
    EXPECT_EQ(doc.ParseSectionHeader(c.line, headerName), c.header);
    if (c.header) {
      ASSERT_EQ(doc.Count(), 1);
      EXPECT_EQ(doc.First()->value.name, c.name);
      EXPECT_EQ(headerName, c.name);
    } else {
      // Even for a non-header line, ParseSectionHeader fills its out parameter, with the whole
      // line.
      EXPECT_EQ(headerName, c.line);
      ASSERT_EQ(doc.Count(), 0);
      ASSERT_EQ(doc.NamelessSection()->Count(), 1);
      const IniKeyInfo& key = doc.NamelessSection()->First()->value;
      EXPECT_EQ(key.name, c.name);
      EXPECT_EQ(key.value, c.value);
      EXPECT_EQ(key.spaceAfterName, c.spaceAfterName);
      EXPECT_EQ(key.spaceBeforeValue, c.spaceBeforeValue);
    }
    // Every kind of line, header or not, must be written back unchanged.
    EXPECT_EQ(Narrow(doc.GetText()), Narrow(c.line));
  }
}

TEST(IniParseText, OnlyTheChosenSeparatorSplits) {
  struct Case {
    const char* label;
    std::u16string text;
    std::u16string lineEnding;
    std::vector<std::u16string> namelessValues;  // values of the keys before any header
  };
  // One separator is chosen per text: CR LF if it appears anywhere, else LF, else CR, and CR LF by
  // default. Any other ending characters stay inside the line values.
  const std::vector<Case> cases = {
      {"CR LF wins over LF", u"A=1\n[S]\r\nB=2", u"\r\n", {u"1\n[S]", u"2"}},
      {"LF wins over CR", u"a\rb\nc", u"\n", {u"a\rb", u"c"}},
      {"lone CR", u"a\rb", u"\r", {u"a", u"b"}},
      {"no separator", u"a", u"\r\n", {u"a"}},
      {"empty text", u"", u"\r\n", {u""}},
      {"trailing separator yields an empty line", u"a\n", u"\n", {u"a", u""}},
      {"LF CR is no CR LF", u"a\n\rb", u"\n", {u"a", u"\rb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IniFileManager doc;
    // ParseText returns 1 for every case here, including the empty text.
    EXPECT_EQ(doc.ParseText(c.text, 0), 1);
    EXPECT_EQ(doc.LineEnding(), c.lineEnding);
    // Text before any header goes to the nameless section, and an empty text still yields one
    // empty nameless key.
    EXPECT_EQ(Values(*doc.NamelessSection()), c.namelessValues);
    EXPECT_EQ(doc.Count(), 0);
    // The lines are joined again with the detected separator, so the original text comes back
    // exactly.
    EXPECT_EQ(doc.GetText(), c.text);
  }
}

TEST(IniParseText, RegularTextsAreReproducedExactly) {
  // Each of these texts already has exactly one blank line before every header after the first, so
  // writing them adds nothing.
  const std::vector<std::u16string> texts = {
      u";devices\r\n\r\n[NAS-1]\r\nname = Office\r\n ip=10.0.0.5\t\r\n\r\n[NAS-2]\r\nip= 10.0.0.9",
      u"[A]\nk=v\n\n[B]\n:comment\nfree text\n\n[C]\n",
      u"[A]\r\nk=v\r\n",
      u"[A]\rk=v\r\r[B]",
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(Narrow(text));
    IniFileManager doc;
    doc.ParseText(text, 0);
    EXPECT_EQ(Narrow(doc.GetText()), Narrow(text));
  }
}

TEST(IniParseText, TrailingLineEndingStaysInFullFormOnly) {
  IniFileManager doc;
  doc.ParseText(u"[A]\r\nk=v\r\n", 0);
  ASSERT_EQ(doc.Count(), 1);
  const IniSectionInfo& a = doc.First()->value;
  ASSERT_EQ(a.Count(), 2);
  // The trailing ending produces a final empty line, stored as an empty nameless key of [A].
  EXPECT_EQ(a.Last()->value.name, u"");
  EXPECT_EQ(a.Last()->value.value, u"");
  EXPECT_EQ(doc.GetText(), u"[A]\r\nk=v\r\n");
  // The compact form drops that blank key, and the trailing ending goes with it.
  EXPECT_EQ(doc.GetCompactText(), u"[A]\r\nk=v");
}

TEST(IniParseText, IrregularBlankLinesAreNormalised) {
  // Headers get exactly one blank line before them; other blank lines stay in the full
  // form and vanish from the compact one.
  IniFileManager doc;
  doc.ParseText(u";top\n[A]\nk=v\n\n\n\n[B]\n\nx=1", 0);
  // One blank is inserted between ";top" and [A]. The three blank lines at the end of [A] already
  // end in a blank, so none is added before [B].
  EXPECT_EQ(doc.GetText(), u";top\n\n[A]\nk=v\n\n\n\n[B]\n\nx=1");
  // The nameless section, [A]'s extra blanks and [B]'s blank line all go, leaving one blank
  // between sections.
  EXPECT_EQ(doc.GetCompactText(), u"[A]\nk=v\n\n[B]\nx=1");
}

TEST(IniParseText, RepeatedHeadersMakeNewSectionsAndKeysGoToTheLatest) {
  IniFileManager doc;
  // The second [A] header starts a new section instead of reopening the first.
  doc.ParseText(u"top=1\n[A]\nk=1\n[A]\nk=2", 0);
  ASSERT_EQ(doc.Count(), 2);
  EXPECT_EQ(Values(doc.First()->value), std::vector<std::u16string>{u"1"});
  EXPECT_EQ(Values(doc.Last()->value), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(Values(*doc.NamelessSection()), std::vector<std::u16string>{u"1"});
  // Lookup by name returns the first of the two [A] sections.
  EXPECT_EQ(doc.FindSection(u"A", 0)->FindKey(u"k")->value, u"1");
}

TEST(IniParseText, AppendAddsAndReplaceEmptiesEverything) {
  IniFileManager doc;
  doc.ParseText(u";c\r\n[A]\r\nk=1", 0);
  // In append mode, the new text's line before any header, "x=2", goes to the last section, [A],
  // and not to the nameless section.
  doc.ParseText(u"x=2\n[B]\nk=3", 1);
  EXPECT_EQ(doc.Count(), 2);
  EXPECT_EQ(doc.LineEnding(), u"\n");  // the latest text decides
  EXPECT_EQ(Values(doc.First()->value), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(Values(*doc.NamelessSection()), std::vector<std::u16string>{u";c"});

  // Mode 0 first drops all sections and nameless keys; the empty text then adds its single empty
  // line.
  doc.ParseText(u"", 0);
  EXPECT_EQ(doc.Count(), 0);
  EXPECT_EQ(Values(*doc.NamelessSection()), std::vector<std::u16string>{u""});
  EXPECT_EQ(doc.GetText(), u"");
}

TEST(IniParseLine, MergeModeFindsSectionsAndMergesKeys) {
  IniFileManager doc;
  doc.ParseText(u"[A]\nk = old \n[B]\nb=1", 0);
  // ParseLine takes a pointer to the overwrite flag, and a non-null pointer selects merge mode.
  const int keep = 0, overwrite = 1;

  EXPECT_EQ(doc.ParseLine(u"[C]", &keep), nullptr);  // neither exists nor may be created
  EXPECT_EQ(doc.Count(), 2);
  // The header finds the existing section by folded name and returns it, and the stored name stays
  // "A".
  IniSectionInfo* a = doc.ParseLine(u"[a]", &keep);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, u"A");

  // Key lines go to the last section, whatever header was read last.
  IniSectionInfo* b = &doc.Last()->value;
  // Without overwrite, "b=2" finds the existing b and leaves its value at 1.
  EXPECT_EQ(doc.ParseLine(u"b=2", &keep), b);
  EXPECT_EQ(b->FindKey(u"b")->value, u"1");
  doc.ParseLine(u" B =\t2", &overwrite);
  EXPECT_EQ(b->First()->value.GetText(), u"b=\t2");  // name blanks stay, value blanks are new
  doc.ParseLine(u"c=3", &keep);                      // missing keys are added either way
  doc.ParseLine(u":note", &overwrite);
  doc.ParseLine(u":note", &overwrite);  // nameless lines always append
  // The lines are joined with the LF that ParseText detected for this document.
  EXPECT_EQ(b->GetText(), u"[B]\nb=\t2\nc=3\n:note\n:note");

  // With overwrite set, a missing header is created.
  IniSectionInfo* created = doc.ParseLine(u"[C]", &overwrite);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(doc.Count(), 3);
}

TEST(IniParseLine, AppendModeReturnsTheSectionAndMovesTheCursor) {
  IniFileManager doc;
  // A null flag means append mode: a key line before any header goes to the nameless section, and
  // the cursor stays on the sentinel.
  EXPECT_EQ(doc.ParseLine(u"k=v", nullptr), doc.NamelessSection());
  EXPECT_TRUE(doc.IsEnd(doc.Cursor()));
  IniSectionInfo* s = doc.ParseLine(u"[S]", nullptr);
  doc.FindSection(u"missing", 0);
  // After the miss left the cursor on the sentinel, an appended key line goes to the latest
  // section and moves the cursor back onto it.
  EXPECT_EQ(doc.ParseLine(u"k=v", nullptr), s);
  EXPECT_EQ(&doc.Cursor()->value, s);
}

// One value read by one reader: the text, the reader, and what it gives.
struct ReadCase {
  std::u16string value;
  // Runs one reader on the key and reports whether it gave the expected value.
  std::function<bool(const IniKeyInfo&)> check;
  const char* label;
};

// std::type_identity_t keeps def and expected out of template deduction. T therefore comes from
// the member pointer alone, and literals such as 42 convert to it.
template <class T>
std::function<bool(const IniKeyInfo&)> Gives(T (IniKeyInfo::*read)(T) const, std::type_identity_t<T> def,
                                             std::type_identity_t<T> expected) {
  return [=](const IniKeyInfo& key) { return (key.*read)(def) == expected; };
}

TEST(IniKeyReaders, ConversionsFollowTheCLibraryRules) {
  using K = IniKeyInfo;
  constexpr int32_t i32max = std::numeric_limits<int32_t>::max();
  constexpr int32_t i32min = std::numeric_limits<int32_t>::min();
  constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
  constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
  constexpr uint32_t u32max = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
  // The default is returned only for an empty value, while text with no number gives zero.
  // Unsigned readers negate within their type, so "-1" gives the maximum, and signed readers clamp
  // at their limits.
  const std::vector<ReadCase> cases = {
      {u"", Gives(&K::ReadInt, 42, 42), "empty value gives the default"},
      {u"", Gives(&K::ReadDouble, 1.5, 1.5), "empty value, double"},
      {u"12abc", Gives(&K::ReadInt, 42, 12), "digits as far as they go"},
      {u"abc", Gives(&K::ReadInt, 42, 0), "no digits give 0, not the default"},
      {u" \t\r\n\v\f-17", Gives(&K::ReadInt, 0, -17), "leading white space"},
      {u"+8", Gives(&K::ReadInt, 0, 8), "plus sign"},
      {u"- 8", Gives(&K::ReadInt, 1, 0), "no blank after the sign"},
      {u"2147483648", Gives(&K::ReadInt, 0, i32max), "int clamps high"},
      {u"-2147483649", Gives(&K::ReadInt, 0, i32min), "int clamps low"},
      {u"-2147483648", Gives(&K::ReadInt, 0, i32min), "int lowest"},
      {u"99999999999999999999999", Gives(&K::ReadInt64, 0, i64max), "beyond 64 bits clamps"},
      {u"-9223372036854775808", Gives(&K::ReadInt64, 0, i64min), "int64 lowest"},
      {u"[Val]4294967296", Gives(&K::ReadInt64, int64_t{0}, int64_t{4294967296}), "literal marker"},
      {u"[val]12", Gives(&K::ReadInt, 0, 12), "marker case ignored"},
      {u"-1", Gives(&K::ReadUInt, 0u, u32max), "unsigned negates"},
      {u"-4294967295", Gives(&K::ReadUInt, 0u, 1u), "unsigned negates within the type"},
      {u"4294967296", Gives(&K::ReadUInt, 0u, u32max), "uint out of range"},
      {u"-4294967296", Gives(&K::ReadUInt, 0u, u32max), "uint out of range with minus"},
      {u"-1", Gives(&K::ReadUInt64, uint64_t{0}, u64max), "uint64 negates"},
      {u"18446744073709551616", Gives(&K::ReadUInt64, uint64_t{0}, u64max), "uint64 out of range"},
      {u"FFFFFFFF", Gives(&K::ReadHexInt, 0, i32max), "signed hex clamps"},
      {u"-0x1f", Gives(&K::ReadHexInt, 0, -31), "hex with sign and prefix"},
      {u"7fffffff", Gives(&K::ReadHexInt, 0, i32max), "hex highest"},
      {u"FFFFFFFF", Gives(&K::ReadHexUInt, 0u, u32max), "unsigned hex"},
      {u"0x10", Gives(&K::ReadHexInt64, int64_t{0}, int64_t{16}), "hex64 prefix"},
      {u"0X1g", Gives(&K::ReadHexUInt, 0u, 1u), "upper-case prefix, stops at g"},
      {u"0x", Gives(&K::ReadHexInt, 5, 0), "prefix without digits reads the 0"},
      {u"0xg", Gives(&K::ReadHexUInt64, uint64_t{5}, uint64_t{0}), "prefix before a non-digit"},
      {u"ffffffffffffffff", Gives(&K::ReadHexUInt64, uint64_t{0}, u64max), "hex64 highest"},
      {u"1ffffffffffffffff", Gives(&K::ReadHexUInt64, uint64_t{0}, u64max), "hex64 out of range"},
      {u"8000000000000000", Gives(&K::ReadHexInt64, int64_t{0}, i64max), "signed hex64 clamps"},
      {u"0x10", Gives(&K::ReadInt, 0, 0), "decimal reads no prefix"},
      {u"\uFF11", Gives(&K::ReadInt, 7, 0), "only ASCII digits"},
      {u"1.5e3", Gives(&K::ReadDouble, 0.0, 1500.0), "double with exponent"},
      {u"  -2.25xyz", Gives(&K::ReadDouble, 0.0, -2.25), "double stops at text"},
      {u"+.5", Gives(&K::ReadDouble, 0.0, 0.5), "double with plus, no integer part"},
      {u"1e", Gives(&K::ReadDouble, 0.0, 1.0), "incomplete exponent is ignored"},
      {u"x1", Gives(&K::ReadDouble, 9.0, 0.0), "no number gives 0.0"},
      {u"+-1", Gives(&K::ReadDouble, 9.0, 0.0), "two signs"},
      {u"1e999", Gives(&K::ReadDouble, 0.0, HUGE_VAL), "overflow"},
      {u"-1e999", Gives(&K::ReadDouble, 0.0, -HUGE_VAL), "negative overflow"},
      {u"1e-999", Gives(&K::ReadDouble, 9.0, 0.0), "underflow"},
      {u"0.5\u00B2", Gives(&K::ReadDouble, 0.0, 0.5), "non-ASCII ends the number"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    IniKeyInfo key;
    key.value = c.value;
    // On failure the value is printed in narrow form, so the case can be identified.
    EXPECT_TRUE(c.check(key)) << Narrow(c.value);
  }
}

TEST(IniKeyReaders, ReadStringReturnsValueTextUnescaped) {
  // After a leading [Val] marker, the rest is literal, so "[Sec]x,y" comes back as text instead of
  // being followed as a reference. Only an empty value gives the default.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"plain", u"plain"},
      {u"[Val][Sec]x,y", u"[Sec]x,y"},
      {u"[VAL]", u""},             // the marker alone is an empty text, not the default
      {u"a<r><n>b", u"a<r><n>b"},  // escapes stay
      {u"[Va", u"[Va"},
      {u"", u"default"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(Narrow(value));
    IniKeyInfo key;
    key.value = value;
    EXPECT_EQ(key.ReadString(u"default"), expected);
  }
  IniKeyInfo empty;
  // A null default reads as an empty string.
  EXPECT_EQ(empty.ReadString(nullptr), u"");
}

TEST(IniKeyReaders, ReferencesReadAnotherKeyOfTheDocument) {
  IniFileManager doc;
  // Section S holds references in various malformed shapes, and section T holds their targets.
  doc.ParseText(
      u"[S]\n"
      u"ref=[Sec]T,m\n"
      u"nocomma=[Sec]T m\n"
      u"blank=[Sec] T,m\n"
      u"nosection=[Sec],m\n"
      u"missing=[Sec]Q,m\n"
      u"nokey=[Sec]T,zz\n"
      u"chain=[sec]S,ref\n"
      u"loop=[Sec]S,loop\n"
      u"text=[Sec]T,t\n"
      u"[T]\n"
      u"m = 7\n"
      u"t=[Val]42 apples\n",
      0);
  IniSectionInfo* s = doc.FindSection(u"S", 0);
  ASSERT_NE(s, nullptr);
  // -1 is the default, returned when a reference cannot be resolved: no comma, a blank after
  // [Sec], an empty section name, a missing section or key, or a key that refers to itself.
  const std::vector<std::pair<const char16_t*, int32_t>> ints = {
      {u"ref", 7},    {u"nocomma", -1}, {u"blank", -1}, {u"nosection", -1}, {u"missing", -1},
      {u"nokey", -1}, {u"chain", 7},    {u"loop", -1},  {u"text", 42},      {u"absent", -1},
  };
  for (const auto& [name, expected] : ints) {
    SCOPED_TRACE(Narrow(name));
    // "chain" runs through "ref" to T's m, and its lower-case [sec] still counts as the marker. "m
    // = 7" stores the bare "7", so the value converts fully.
    EXPECT_EQ(s->GetKeyInt(name, -1), expected);
  }
  EXPECT_EQ(s->GetKeyInt64(u"ref", -1), 7);
  // The target's [Val] marker is stripped, and the rest of its text is returned.
  EXPECT_EQ(s->GetKeyString(u"text", u"d"), u"42 apples");
  EXPECT_EQ(s->GetKeyString(u"loop", u"d"), u"d");
  EXPECT_EQ(s->GetKeyString(u"absent", nullptr), u"");
  // The double and hex readers follow references too, not only the int readers.
  EXPECT_EQ(s->FindKey(u"ref")->ReadDouble(0.5), 7.0);
  EXPECT_EQ(s->FindKey(u"ref")->ReadHexUInt(0), 7u);
}

TEST(IniKeyReaders, ReferenceChainsEndAtTheHopBound) {
  // Section Ci holds k=[Sec]C(i+1),k; the last one holds k=5.
  auto chainOf = [](int references) {
    std::u16string text;
    for (int i = 0; i < references; ++i) {
      const std::u16string next = platform::Utf8ToUtf16(std::to_string(i + 1));
      text += u"[C" + platform::Utf8ToUtf16(std::to_string(i)) + u"]\nk=[Sec]C" + next + u",k\n";
    }
    text += u"[C" + platform::Utf8ToUtf16(std::to_string(references)) + u"]\nk=5";
    return text;
  };
  // With kMaxReferenceHops references the value 5 is still reached; with one more, the reader
  // gives the default -1.
  for (const auto& [references, expected] : std::vector<std::pair<int, int>>{
           {1, 5}, {IniKeyInfo::kMaxReferenceHops, 5}, {IniKeyInfo::kMaxReferenceHops + 1, -1}}) {
    SCOPED_TRACE(references);
    IniFileManager doc;
    doc.ParseText(chainOf(references), 0);
    EXPECT_EQ(doc.First()->value.GetKeyInt(u"k", -1), expected);
  }
}

TEST(IniKeyReaders, ReferencesOutsideADocumentGiveTheDefault) {
  IniSectionInfo standalone;
  standalone.name = u"S";
  standalone.AddKeyValue(u"m", u"7");
  standalone.AddKeyValue(u"ref", u"[Sec]S,m");
  // A reference needs a document to look up sections in, so without one the reader gives the
  // default even though the target key sits in the same section.
  EXPECT_EQ(standalone.GetKeyInt(u"ref", -1), -1);
  IniKeyInfo loose;
  loose.value = u"[Sec]S,m";
  EXPECT_EQ(loose.ReadInt(-1), -1);
}

TEST(DetectTextEncoding, ClassifiesByMarkPairsAndUtf8Shape) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    uint32_t kind;
    uint32_t bomLength;
  };
  // A FF FE mark counts only when the length is even, and an aligned pair whose second byte is
  // zero marks UTF-16LE even over a UTF-8 mark. Otherwise the bytes are checked for UTF-8 shape,
  // which accepts six-byte and overlong forms; anything that fails is ANSI.
  const std::vector<Case> cases = {
      {"UTF-16LE mark", {0xFF, 0xFE, 0x61, 0x00}, IniEncoding::kUtf16Le, 2},
      {"UTF-16LE mark alone", {0xFF, 0xFE}, IniEncoding::kUtf16Le, 2},
      {"UTF-16LE mark, odd length", {0xFF, 0xFE, 0x61}, IniEncoding::kAnsi, 0},
      {"UTF-16LE without mark", {0x61, 0x00, 0x62, 0x00}, IniEncoding::kUtf16Le, 0},
      {"a later aligned pair decides", {0x61, 0x62, 0x00, 0x00, 0x63, 0x00}, IniEncoding::kUtf16Le, 0},
      {"misaligned pair does not", {0x00, 0x61, 0x00, 0x62}, IniEncoding::kUtf8, 0},
      {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 0x61}, IniEncoding::kUtf8, 3},
      {"UTF-8 mark, even length with pair", {0xEF, 0xBB, 0xBF, 0x61, 0x62, 0x00}, IniEncoding::kUtf16Le, 0},
      {"ASCII", {0x61, 0x62, 0x63}, IniEncoding::kUtf8, 0},
      {"Chinese UTF-8", {0xE8, 0xAE, 0xBE, 0xE5, 0xA4, 0x87}, IniEncoding::kUtf8, 0},
      {"bad trail byte", {0xC3, 0x28}, IniEncoding::kAnsi, 0},
      {"cut sequence", {0xC3}, IniEncoding::kAnsi, 0},
      {"cut three-byte sequence", {0x61, 0xE8, 0xAE}, IniEncoding::kAnsi, 0},
      {"stray trail byte", {0x80}, IniEncoding::kAnsi, 0},
      {"six-byte form passes", {0xFC, 0x80, 0x80, 0x80, 0x80, 0x80, 0x61}, IniEncoding::kUtf8, 0},
      {"overlong form passes", {0xC0, 0x80, 0x61}, IniEncoding::kUtf8, 0},
      {"FE is no lead byte", {0xFE, 0x61, 0x62}, IniEncoding::kAnsi, 0},
      {"FE FF mark means nothing", {0xFE, 0xFF, 0x00, 0x61}, IniEncoding::kAnsi, 0},
      {"GB18030 text", {0xC9, 0xE8, 0xB1, 0xB8}, IniEncoding::kAnsi, 0},
      {"empty", {}, IniEncoding::kUtf8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy of exactly the bytes, so a read beyond them shows under the sanitizer.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size() + (c.bytes.empty() ? 1 : 0)]);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
    const IniEncoding e = DetectTextEncoding(bytes.get(), c.bytes.size());
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.bomLength, c.bomLength);
    // Mark bytes up to bomLength must copy the input, and the rest must be zero.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(e.bom[i], i < e.bomLength ? c.bytes[i] : 0) << "mark byte " << i;
  }
  // A null pointer gives UTF-8, whatever the length passed with it.
  EXPECT_EQ(DetectTextEncoding(nullptr, 5).kind, IniEncoding::kUtf8);
}

}  // namespace

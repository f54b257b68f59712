/*
 * Tests the in-memory INI model: a section holds an ordered list of keys, and a document holds a
 * nameless section plus an ordered list of named sections. The tests build documents by hand and
 * compare their two text forms. The full form keeps every line and puts one blank line before each
 * later header. The compact form leaves out the nameless section, drops blank lines inside
 * sections and has no trailing ending. Other tests cover case-folding lookups, the cursor each
 * lookup leaves behind, setters, merging, and an optional section-name index that must answer
 * exactly as the plain walk does.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "ini/IniFileManager.h"
#include "ini/IniKeyInfo.h"
#include "ini/IniSectionInfo.h"
#include "tests/TestText.h"

namespace {

// Splits on CR LF so that a failure shows which line differs.
std::vector<std::u16string> Lines(const std::u16string& text, const std::u16string& eol = u"\r\n") {
  // Each ending found closes one line, and the text after the last ending becomes the final
  // element. So "a\r\n" gives {"a", ""}, and an empty text gives a single empty line.
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(eol, start)) != std::u16string::npos; start = at + eol.size())
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

using testtext::Narrow;

// The document of the worked example: a comment before the first header, NAS-1 ending in
// a blank line, NAS-2 with one blank before its value.
void BuildExample(IniFileManager& doc) {
  // A nameless key holds free text such as a comment, which is written as a whole line before the
  // first header.
  doc.NamelessSection()->AddKeyValue(u"", u";list of devices");
  IniSectionInfo* nas1 = doc.AddSection(u"NAS-1");
  nas1->AddKeyValue(u"name", u"Office");
  nas1->AddKeyValue(u"ip", u"10.0.0.5");
  // An empty nameless key is a blank line. Because NAS-1 already ends in one, no second blank is
  // inserted before [NAS-2].
  nas1->AddKeyValue(u"", u"");
  IniSectionInfo* nas2 = doc.AddSection(u"NAS-2");
  // AddKeyValue splits the leading blank off into spaceBeforeValue, and GetText writes it back
  // after the '='.
  nas2->AddKeyValue(u"ip", u" 10.0.0.9");
}

TEST(IniTextForms, ExampleDocumentFullFormHasEightLines) {
  IniFileManager doc;
  BuildExample(doc);
  // Line two is the blank inserted before the first header. Line six is NAS-1's own blank key, so
  // nothing extra comes before [NAS-2].
  const std::vector<std::u16string> expected = {u";list of devices", u"", u"[NAS-1]", u"name=Office",
                                                u"ip=10.0.0.5",      u"", u"[NAS-2]", u"ip= 10.0.0.9"};
  EXPECT_EQ(Lines(doc.GetText()), expected);
}

TEST(IniTextForms, ExampleDocumentCompactFormHasSixLinesAndNoTrailingEnding) {
  IniFileManager doc;
  BuildExample(doc);
  // The nameless section and its comment are left out, the single blank between sections stays,
  // and the text ends without a line ending.
  EXPECT_EQ(doc.GetCompactText(), u"[NAS-1]\r\nname=Office\r\nip=10.0.0.5\r\n\r\n[NAS-2]\r\nip= 10.0.0.9");
}

TEST(IniTextForms, StandaloneRecordCompactForm) {
  IniSectionInfo record;
  // Names such as an address with a port, and key names such as ipv4[0], are written verbatim
  // inside the brackets and before the '='.
  record.name = u"10.0.0.5:30001";
  record.AddKeyValue(u"id", u"NAS-1");
  record.AddKeyValue(u"ipv4[0]", u"10.0.0.5");
  EXPECT_EQ(record.GetCompactText(), u"[10.0.0.5:30001]\r\nid=NAS-1\r\nipv4[0]=10.0.0.5");
}

TEST(IniTextForms, SectionForms) {
  struct Case {
    const char* label;
    std::u16string name;
    std::vector<std::u16string> keyLines;  // name=value pairs, or a nameless text
    std::u16string full;
    std::u16string compact;
  };
  // An empty section name writes no header, so its full form is just its key lines and its compact
  // form is empty. Blank keys vanish from the compact form, but text keys such as ";c" stay.
  const std::vector<Case> cases = {
      {"empty name: keys joined, no compact form", u"", {u"a=1", u"; note"}, u"a=1\r\n; note", u""},
      {"empty name and no keys", u"", {}, u"", u""},
      {"only blank lines: compact is the header", u"S", {u"", u""}, u"[S]\r\n\r\n", u"[S]"},
      {"comment kept in both forms", u"S", {u";c", u"k=v"}, u"[S]\r\n;c\r\nk=v", u"[S]\r\n;c\r\nk=v"},
      {"header without keys", u"S", {}, u"[S]", u"[S]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IniSectionInfo section;
    section.name = c.name;
    // A line without '=' becomes a nameless key whose value is the whole line. Otherwise the line
    // is split at its first '='.
    for (const std::u16string& line : c.keyLines) {
      const size_t eq = line.find(u'=');
      if (eq == std::u16string::npos)
        section.AddKeyValue(u"", line);
      else
        section.AddKeyValue(line.substr(0, eq), line.substr(eq + 1));
    }
    EXPECT_EQ(Narrow(section.GetText()), Narrow(c.full));
    EXPECT_EQ(Narrow(section.GetCompactText()), Narrow(c.compact));
  }
}

TEST(IniTextForms, KeyTextAndLineKeepBlanksAndDropEmptyNamelessLines) {
  IniSectionInfo section;
  IniKeyInfo* named = section.AddKeyValue(u" a\t", u"  b ");
  EXPECT_EQ(named->GetText(), u" a\t=  b ");
  // GetLine puts the line ending before the key text, so consecutive lines concatenate into a
  // section body. The blanks around name and value are kept exactly.
  EXPECT_EQ(named->GetLine(), u"\r\n a\t=  b ");

  IniKeyInfo* comment = section.AddKeyValue(u"", u" ;c ");
  EXPECT_EQ(comment->GetText(), u" ;c ");
  EXPECT_EQ(comment->GetLine(), u"\r\n ;c ");

  // A nameless key whose value is empty writes only its blank fields, without an ending.
  IniKeyInfo* blank = section.AddKeyValue(u"", u"");
  blank->spaceBeforeValue = u"\t";
  EXPECT_EQ(blank->GetLine(), u"\t");

  IniKeyInfo loose;
  loose.name = u"k";
  // A key outside any section still starts its line with CR LF, and it writes the '=' even when
  // the value is empty.
  EXPECT_EQ(loose.GetLine(), u"\r\nk=");
}

TEST(IniTextForms, DocumentWithoutNamedSections) {
  IniFileManager doc;
  // An empty document writes nothing in either form.
  EXPECT_EQ(doc.GetText(), u"");
  EXPECT_EQ(doc.GetCompactText(), u"");
  doc.NamelessSection()->AddKeyValue(u"", u";top");
  doc.NamelessSection()->AddKeyValue(u"k", u"v");
  EXPECT_EQ(doc.GetText(), u";top\r\nk=v");
  // Only the nameless section has content, and the compact form omits it, so the compact text
  // stays empty.
  EXPECT_EQ(doc.GetCompactText(), u"");
}

TEST(IniTextForms, EveryLaterHeaderFollowsExactlyOneBlankLine) {
  IniFileManager doc;
  for (const char16_t* name : {u"A", u"B", u"C"}) doc.AddSection(name)->AddKeyValue(u"k", u"v");
  EXPECT_EQ(doc.GetText(), u"[A]\r\nk=v\r\n\r\n[B]\r\nk=v\r\n\r\n[C]\r\nk=v");
  // A section that already ends in a blank line gets no second one.
  doc.First()->value.AddKeyValue(u"", u"");
  // A's new blank key now provides the separating blank line, so the text is identical to before.
  EXPECT_EQ(doc.GetText(), u"[A]\r\nk=v\r\n\r\n[B]\r\nk=v\r\n\r\n[C]\r\nk=v");
}

TEST(IniTextForms, LeadingSectionsThatWriteNothingAreSkipped) {
  IniFileManager doc;
  doc.AddSection(u"");  // a section with an empty name and no keys writes nothing
  doc.AddSection(u"A")->AddKeyValue(u"k", u"v");
  doc.AddSection(u"B");
  // [B] has no keys but still writes its header, after a blank line because [A] wrote something.
  // The empty-named section in front adds neither text nor a blank line.
  EXPECT_EQ(doc.GetText(), u"[A]\r\nk=v\r\n\r\n[B]");
  EXPECT_EQ(doc.GetCompactText(), u"[A]\r\nk=v\r\n\r\n[B]");
}

TEST(IniTextForms, LineEndingBetweenSectionsAndInsideThem) {
  IniFileManager doc;
  // SetLineEnding sets the ending used inside sections, and also between them when GetText is
  // called without an argument.
  doc.SetLineEnding(u"\n");
  doc.AddSection(u"A")->AddKeyValue(u"k", u"v");
  doc.AddSection(u"B")->AddKeyValue(u"k", u"v");
  EXPECT_EQ(doc.GetText(), u"[A]\nk=v\n\n[B]\nk=v");
  EXPECT_EQ(doc.GetCompactText(), u"[A]\nk=v\n\n[B]\nk=v");
  // A given ending goes only between sections; inside, the document's ending stays.
  EXPECT_EQ(doc.GetText(u"\r\n"), u"[A]\nk=v\r\n\r\n[B]\nk=v");
  // With "|" as the separator, the blank line between sections becomes "||": one ending closes
  // [A]'s last line and one forms the blank line.
  EXPECT_EQ(doc.GetCompactText(u"|"), u"[A]\nk=v||[B]\nk=v");

  // A section of no document writes CR LF whatever the documents use.
  IniSectionInfo standalone;
  standalone.name = u"S";
  standalone.AddKeyValue(u"k", u"v");
  EXPECT_EQ(standalone.GetLineEnding(), u"\r\n");
  EXPECT_EQ(standalone.GetText(), u"[S]\r\nk=v");
}

TEST(IniKeyLookup, NamesMatchIgnoringAsciiCaseOnly) {
  IniSectionInfo section;
  // Both keys fold to the same name, so lookup returns the first one added.
  IniKeyInfo* first = section.AddKeyValue(u"Key", u"1");
  section.AddKeyValue(u"KEY", u"2");
  IniKeyInfo* accented = section.AddKeyValue(u"\u00C9", u"3");

  EXPECT_EQ(section.FindKey(u"key"), first);
  EXPECT_EQ(section.FindKey(u"kEy"), first);
  EXPECT_EQ(section.FindKey(u"\u00E9"), nullptr);  // É and é are different names
  EXPECT_EQ(section.FindKey(u"\u00C9"), accented);
  EXPECT_EQ(section.FindKey(u" key"), nullptr);  // no trimming at lookup time
}

TEST(IniKeyLookup, CursorRestsOnKeyFoundOrOnSentinel) {
  IniSectionInfo section;
  section.AddKeyValue(u"a", u"1");
  IniKeyInfo* b = section.AddKeyValue(u"b", u"2");
  // FindKey leaves the section's cursor on the node it matched. A miss leaves it on the end
  // sentinel, which IsEnd recognises.
  section.FindKey(u"b");
  EXPECT_EQ(&section.Cursor()->value, b);
  section.FindKey(u"missing");
  EXPECT_TRUE(section.IsEnd(section.Cursor()));
}

TEST(IniKeyLookup, NullKeyNameIsCallerErrorOnlyWhenKeysExist) {
  IniSectionInfo section;
  // With no keys to compare against, a null name simply returns nullptr.
  EXPECT_EQ(section.FindKey(nullptr), nullptr);

  section.AddKeyValue(u"a", u"1");
  try {
    // Once keys exist, a null name throws TQFailError, and the test checks the code that the
    // exception carries.
    section.FindKey(nullptr);
    FAIL() << "null key name was accepted";
  } catch (const TQFailError& e) {
    EXPECT_EQ(e.code(), 0x80004005u);
  }
  // Operations built on the lookup fail the same way and leave the keys as they were.
  EXPECT_THROW(section.SetKeyInt(nullptr, 1), TQFailError);
  EXPECT_THROW(section.SetKeyString(static_cast<const char16_t*>(nullptr), u"x"), TQFailError);
  // Count and value are unchanged, so neither setter appended or altered a key before throwing.
  EXPECT_EQ(section.Count(), 1);
  EXPECT_EQ(section.First()->value.value, u"1");
}

TEST(IniKeyAdd, NameAndValueAreBlankSplit) {
  struct Case {
    std::u16string given;
    std::u16string before, name, after;
  };
  // before, name and after are the expected leading blanks, the middle text and the trailing
  // blanks. AddKeyValue applies the same split to values.
  const std::vector<Case> cases = {
      // clang-format off
      {u"  a  ", u"  ", u"a", u"  "},
      {u"\ta b\t ", u"\t", u"a b", u"\t "},
      {u"   ", u"", u"   ", u""},  // blanks only: kept whole as the name
      {u"", u"", u"", u""},
      {u"\u3000x", u"", u"\u3000x", u""},  // only space and tab are blanks
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.given));
    IniSectionInfo section;
    IniKeyInfo* key = section.AddKey(c.given);
    EXPECT_EQ(key->spaceBeforeName, c.before);
    EXPECT_EQ(key->name, c.name);
    EXPECT_EQ(key->spaceAfterName, c.after);
    EXPECT_EQ(key->section, &section);
    if (!c.name.empty()) {
      // before, name and after joined together give back the input, so a key without a value
      // writes that input followed by '='. This is checked only for a non-empty name.
      EXPECT_EQ(key->GetText(), c.given + u"=");
    }

    IniKeyInfo* withValue = section.AddKeyValue(u"k", c.given);
    EXPECT_EQ(withValue->spaceBeforeValue, c.before);
    EXPECT_EQ(withValue->value, c.name);
    EXPECT_EQ(withValue->spaceAfterValue, c.after);
  }
}

TEST(IniKeyAdd, AddAlwaysAppendsAndNullNameIsEmpty) {
  IniSectionInfo section;
  IniKeyInfo* a = section.AddKeyValue(u"a", u"1");
  // Adding never searches: 'A' folds to the same name as 'a', yet a second key is appended.
  IniKeyInfo* again = section.AddKeyValue(u"A", u"2");
  EXPECT_NE(a, again);
  EXPECT_EQ(section.Count(), 2);
  EXPECT_EQ(section.Last()->value.value, u"2");
  // A null name gives an empty name rather than failing.
  EXPECT_EQ(section.AddKey(nullptr)->name, u"");
}

TEST(IniKeySet, ReplacesValueAndKeepsBlankFields) {
  IniSectionInfo section;
  IniKeyInfo* key = section.AddKeyValue(u" name ", u"  old ");
  // The lookup matches because AddKeyValue stored the trimmed name "name". The new text is stored
  // verbatim, so its trailing blank comes before the kept spaceAfterValue, leaving two blanks at
  // the end.
  section.SetKeyString(u"name", u"new value ");
  EXPECT_EQ(key->GetText(), u" name =  new value  ");
  EXPECT_EQ(section.Count(), 1);

  struct Case {
    const char* label;
    void (*set)(IniSectionInfo&);
    std::u16string value;
  };
  // The minimum values are the cases whose magnitude does not fit the signed type when a negative
  // number is written out.
  const std::vector<Case> cases = {
      {"int -5", [](IniSectionInfo& s) { s.SetKeyInt(u"n", -5); }, u"-5"},
      {"int min", [](IniSectionInfo& s) { s.SetKeyInt(u"n", INT32_MIN); }, u"-2147483648"},
      {"int64 min", [](IniSectionInfo& s) { s.SetKeyInt64(u"n", INT64_MIN); }, u"-9223372036854775808"},
      {"int64 max", [](IniSectionInfo& s) { s.SetKeyInt64(u"n", INT64_MAX); }, u"9223372036854775807"},
      {"int64 zero", [](IniSectionInfo& s) { s.SetKeyInt64(u"n", 0); }, u"0"},
      {"null text", [](IniSectionInfo& s) { s.SetKeyString(u"n", nullptr); }, u""},
      {"text kept as is", [](IniSectionInfo& s) { s.SetKeyString(u"n", u" a=b "); }, u" a=b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IniSectionInfo s;
    s.AddKeyValue(u"other", u"x");
    // Each setter runs twice on a section that already holds "other". The first call appends "n"
    // as the second key, and the second call finds and replaces it.
    c.set(s);
    ASSERT_EQ(s.Count(), 2);  // a missing key is appended
    EXPECT_EQ(s.Last()->value.name, u"n");
    EXPECT_EQ(s.Last()->value.value, c.value);
    c.set(s);
    EXPECT_EQ(s.Count(), 2);  // an existing one is replaced
  }
}

TEST(IniMerge, KeysIntoSectionWithAndWithoutOverwrite) {
  IniSectionInfo source;
  source.AddKeyValue(u"a", u"new");
  source.AddKeyValue(u"", u";comment");
  source.AddKeyValue(u"b", u"added");

  // The same source is merged into a fresh target with overwrite off, then on.
  for (int overwrite : {0, 1}) {
    SCOPED_TRACE(overwrite);
    IniSectionInfo target;
    // "A " trims to the name "A" plus a trailing blank, and case folding lets the source's "a"
    // match it.
    IniKeyInfo* a = target.AddKeyValue(u"A ", u"  old ");
    source.MergeKeysInto(&target, overwrite);
    ASSERT_EQ(target.Count(), 2);  // the comment is never copied
    EXPECT_EQ(target.Last()->value.GetText(), u"b=added");
    if (overwrite) {
      EXPECT_EQ(a->GetText(), u"A =new");  // value blanks go, name blanks stay
    } else {
      EXPECT_EQ(a->GetText(), u"A =  old ");
    }
  }
}

TEST(IniMerge, OverwriteSplitsBlanksOfAnAssignedValue) {
  IniSectionInfo source, target;
  source.AddKey(u"k")->value = u" v\t";  // assigned directly: blanks stay inside the value
  IniKeyInfo* key = target.AddKeyValue(u"k", u"old");
  // Overwrite splits the copied value the way AddKeyValue does: " v\t" gives a leading blank, "v"
  // and a trailing tab.
  source.MergeKeysInto(&target, 1);
  EXPECT_EQ(key->value, u"v");
  EXPECT_EQ(key->spaceBeforeValue, u" ");
  EXPECT_EQ(key->spaceAfterValue, u"\t");
}

TEST(IniMerge, DocumentIntoDocumentCreatesMissingSectionsAndSkipsNameless) {
  IniFileManager source, target;
  // The nameless section's "top" key must not reach the target's nameless section.
  source.NamelessSection()->AddKeyValue(u"top", u"1");
  source.AddSection(u"A")->AddKeyValue(u"k", u"src");
  source.AddSection(u"B")->AddKeyValue(u"k", u"src");
  target.AddSection(u"a")->AddKeyValue(u"k", u"dst");

  // Without overwrite, [A] matches the target's [a] and "dst" stays. [B] is missing, so it is
  // created at the end with the source's key.
  source.MergeInto(&target, 0);
  EXPECT_EQ(target.GetText(), u"[a]\r\nk=dst\r\n\r\n[B]\r\nk=src");
  EXPECT_TRUE(target.NamelessSection()->IsEmpty());
  // With overwrite, [a] takes "src". [B] now exists, so no third section is added.
  source.MergeInto(&target, 1);
  EXPECT_EQ(target.GetText(), u"[a]\r\nk=src\r\n\r\n[B]\r\nk=src");
  EXPECT_EQ(target.Count(), 2);
  // The created sections are attached to the target document, not to the source.
  EXPECT_EQ(target.First()->value.document, &target);
}

TEST(IniSectionLookup, EmptyOrNullNameGivesNamelessSectionWithoutSideEffects) {
  IniFileManager doc;
  // An empty name and a null IniText both select the nameless section, even with create set to 1,
  // and it is never added to the list.
  for (IniText name : {IniText(u""), IniText(nullptr)}) {
    IniSectionInfo* nameless = doc.FindSection(name, 1);
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(nameless, doc.NamelessSection());
    EXPECT_EQ(nameless->document, &doc);
    EXPECT_EQ(doc.Count(), 0);
    // The cursor stays on the sentinel, because the nameless section is not a node of the list.
    EXPECT_TRUE(doc.IsEnd(doc.Cursor()));
  }
  // With named sections the cursor stays where the last lookup left it.
  IniSectionInfo* a = doc.AddSection(u"A");
  doc.FindSection(u"a", 0);
  doc.FindSection(u"", 0);
  EXPECT_EQ(&doc.Cursor()->value, a);
}

TEST(IniSectionLookup, RepeatedNamesAndCreation) {
  IniFileManager doc;
  IniSectionInfo* first = doc.AddSection(u"S");
  IniSectionInfo* second = doc.AddSection(u"S");
  EXPECT_NE(first, second);
  EXPECT_EQ(doc.Count(), 2);
  // With two sections named "S", lookup in either case returns the first one.
  EXPECT_EQ(doc.FindSection(u"s", 0), first);
  EXPECT_EQ(doc.GetSection(u"S", 0), first);
  EXPECT_EQ(doc.AddSection(u" padded ")->name, u" padded ");  // names are not trimmed

  // A miss with create 0 returns nullptr and adds nothing. The count of 3 comes from the three
  // AddSection calls above.
  EXPECT_EQ(doc.FindSection(u"T", 0), nullptr);
  EXPECT_EQ(doc.Count(), 3);
  // With create set to 1, a missing section is appended at the end and attached to this document.
  IniSectionInfo* created = doc.FindSection(u"T", 1);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->name, u"T");
  EXPECT_EQ(created->document, &doc);
  EXPECT_EQ(&doc.Last()->value, created);
}

TEST(IniSectionLookup, RemovingTheCursorAfterAMissRemovesNothing) {
  IniFileManager doc;
  doc.AddSection(u"A")->AddKeyValue(u"k", u"v");
  IniSectionInfo* b = doc.AddSection(u"B");
  doc.FindSection(u"B", 0);
  EXPECT_EQ(&doc.Cursor()->value, b);
  doc.FindSection(u"gone", 0);
  // The miss left the cursor on the sentinel, so RemoveNode on it removes nothing.
  doc.RemoveNode(doc.Cursor());
  EXPECT_EQ(doc.Count(), 2);

  doc.FindSection(u"A", 0);
  // The successful lookup moved the cursor onto [A], so RemoveNode deletes that section.
  doc.RemoveNode(doc.Cursor());
  EXPECT_EQ(doc.Count(), 1);
  // Only the keyless [B] remains, so the text is just its header.
  EXPECT_EQ(doc.GetText(), u"[B]");
}

// Where a lookup's answer stands in its document: the list position, -1 for none, -2 for
// the nameless section, so that two documents can be compared.
int PositionOf(const IniFileManager& doc, const IniSectionInfo* section) {
  if (section == nullptr) return -1;
  if (section == doc.NamelessSection()) return -2;
  int at = 0;
  // The range-for visits the named sections in list order, which gives the same position for
  // matching sections of two documents.
  for (const IniSectionInfo& s : doc) {
    if (&s == section) return at;
    ++at;
  }
  return -3;  // not in this document at all
}

int CursorPosition(const IniFileManager& doc) {
  // Gives -1 when the cursor is the sentinel, otherwise the position of the section it rests on.
  return doc.IsEnd(doc.Cursor()) ? -1 : PositionOf(doc, &doc.Cursor()->value);
}

TEST(IniSectionIndex, IndexedDocumentAnswersExactlyAsTheWalk) {
  // Names that repeat, differ in case only, are empty or carry blanks.
  const std::u16string names[] = {u"dev-1", u"DEV-1", u"b", u"B", u"", u" b", u"10.0.0.1:50000", u"x"};
  IniFileManager walked, indexed;
  // Only this document uses the name index; walked keeps the plain search. Every operation below
  // is applied to both documents.
  indexed.IndexSections();
  // A fixed seed makes the operation sequence the same on every run, so a failing step number can
  // be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const std::u16string& name = names[next(std::size(names))];
    // Of the six choices, one adds, two look up, one removes at the cursor, one removes by
    // position, and one now and then clears.
    switch (next(6)) {
      case 0:
        walked.AddSection(name);
        indexed.AddSection(name);
        break;
      case 1:
      case 2: {
        const int create = static_cast<int>(next(2));
        // Results are compared by position, because the two documents hold different objects.
        const int a = PositionOf(walked, walked.FindSection(name, create));
        const int b = PositionOf(indexed, indexed.FindSection(name, create));
        EXPECT_EQ(a, b);
        break;
      }
      case 3:  // the window's way of dropping a section: the cursor after a lookup
        walked.RemoveNode(walked.Cursor());
        indexed.RemoveNode(indexed.Cursor());
        break;
      case 4: {
        const int32_t count = walked.Count();
        if (count == 0) break;
        const int32_t at = static_cast<int32_t>(next(static_cast<uint32_t>(count)));
        auto* w = walked.First();
        auto* i = indexed.First();
        // Both lists are walked the same number of steps, so both reach the section at the same
        // position.
        for (int32_t k = 0; k < at; ++k) {
          w = w->next;
          i = i->next;
        }
        EXPECT_TRUE(walked.RemoveSection(&w->value));
        EXPECT_TRUE(indexed.RemoveSection(&i->value));
        break;
      }
      case 5:
        if (next(20) == 0) {
          walked.Clear();
          indexed.Clear();
        }
        break;
    }
    ASSERT_EQ(walked.Count(), indexed.Count());
    // Count and cursor position must agree after every step, so an index left stale by a removal
    // or a clear fails right away.
    ASSERT_EQ(CursorPosition(walked), CursorPosition(indexed));
  }
  // Equal final text confirms that both documents hold the same names in the same order.
  EXPECT_EQ(walked.GetText(), indexed.GetText());
}

TEST(IniSectionIndex, RemoveSectionTakesOnlyTheDocumentsOwnNamedSections) {
  for (const bool index : {false, true}) {
    SCOPED_TRACE(index);
    IniFileManager doc, other;
    IniSectionInfo* a = doc.AddSection(u"A");
    IniSectionInfo* foreign = other.AddSection(u"A");
    IniSectionInfo standalone;
    if (index) doc.IndexSections();  // built over the sections already there
    EXPECT_FALSE(doc.RemoveSection(nullptr));
    // The nameless section is not one of the named sections that can be removed.
    EXPECT_FALSE(doc.RemoveSection(doc.NamelessSection()));
    // A same-named section of another document, or of none, is refused by identity rather than
    // matched by name.
    EXPECT_FALSE(doc.RemoveSection(foreign));
    EXPECT_FALSE(doc.RemoveSection(&standalone));
    EXPECT_EQ(doc.FindSection(u"a", 0), a);
    EXPECT_TRUE(doc.RemoveSection(a));
    EXPECT_FALSE(doc.RemoveSection(a));  // already gone: compared, never followed
    EXPECT_EQ(doc.FindSection(u"A", 0), nullptr);
    EXPECT_EQ(doc.Count(), 0);
    // The refused call left the other document's section in place.
    EXPECT_EQ(other.Count(), 1);
  }
}

TEST(IniDocument, ClearKeepsNamelessSectionAndItsKeys) {
  IniFileManager doc;
  BuildExample(doc);
  // Clear empties the list of named sections but keeps the nameless section, so its comment is
  // still written.
  doc.Clear();
  EXPECT_EQ(doc.Count(), 0);
  EXPECT_EQ(doc.GetText(), u";list of devices");
  EXPECT_EQ(doc.FindSection(u"NAS-1", 0), nullptr);
}

}  // namespace

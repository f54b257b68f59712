/*
 * Exercises IniFileManager's loading, saving, encoding detection, auto-save and typed values, plus
 * the legacy code page converter it relies on. Each IniFileTest case gets its own temporary
 * directory and works on copies of the fixtures in NF_TEST_DATA, so saving never alters them.
 * Diagnostics routed through the debug sink collect in lines_, so a test can check that a failure
 * stayed silent or reported exactly one line. FileChanger hooks the file-attributes probe to
 * rewrite a file between the size queries and the read of one load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ini/IniEncoding.h"
#include "ini/IniFileManager.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/TextCodec.h"
#include "platform/Utf.h"
#include "tests/FileSizeLimit.h"

namespace fs = std::filesystem;

namespace {

// Fixture directory; tests read it directly only to compare bytes, and otherwise go through Copy.
const fs::path kData = NF_TEST_DATA;

// Reads in binary mode so line endings and marks come back untranslated; a file that cannot be
// opened gives an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed to disk
// before the next line runs, which the probe rewrite depends on.
void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// IniFileManager takes UTF-16 paths, so each filesystem path is converted from its UTF-8 form.
std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

// Rewrites a file at the n-th attribute query after it is armed: the seam between the
// size queries and the read of one load.
struct FileChanger {
  // The probe is a plain function pointer with no context, so all of its state lives in static
  // members.
  static inline fs::path path;
  static inline std::string content;
  static inline int when = 0;
  // Counts probe calls since the last Arm; a test reads it afterwards to confirm the rewrite point
  // was reached.
  static inline int queries = 0;

  // The counter is reset before the probe is installed, so only queries made after arming count
  // toward when.
  static void Arm(const fs::path& file, std::string changed, int query) {
    path = file;
    content = std::move(changed);
    when = query;
    queries = 0;
    platform::SetFileAttributesProbe(&Probe);
  }
  // Must run before the next load in the loop, or a stale probe could rewrite a file it was not
  // meant for.
  static void Disarm() { platform::SetFileAttributesProbe(nullptr); }
  // Rewrites only on the exact when-th call: with when = 2, the first query sees the old file, the
  // second rewrites it, and later calls only count.
  static void Probe(std::u16string_view) {
    if (++queries == when) WriteBytes(path, content);
  }
};

// Sorted, because directory iteration order is unspecified; comparing whole listings shows that no
// temporary file was left behind.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class IniFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer; dir_ is set
  // only after it succeeds.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nf_ini_file_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    platform::SetDebugSink([this](std::u16string_view line) { lines_.emplace_back(line); });
  }
  // The sink is cleared first so nothing logs into a dead fixture; the error_code overload keeps
  // teardown from throwing if the directory is already gone.
  void TearDown() override {
    platform::SetDebugSink(nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A private copy of a fixture, so saving never touches the original.
  fs::path Copy(const std::string& fixture) {
    // copy_file fails if the target exists, so a test copies each fixture at most once and later
    // refers to dir_ / name directly.
    fs::copy_file(kData / fixture, dir_ / fixture);
    return dir_ / fixture;
  }

  fs::path dir_;
  std::vector<std::u16string> lines_;
};

// Each fixture must be detected with the right kind and mark length, then saved back unchanged,
// both in its full and its compact form.
TEST_F(IniFileTest, EachEncodingLoadsAndSavesBackByteForByte) {
  struct Case {
    std::string file;
    uint32_t kind;
    uint32_t bomLength;
    std::u16string name;  // NAS-1's name
    std::u16string lineEnding;
  };
  // The mark is 3 bytes for UTF-8 and 2 for UTF-16LE; the GB18030 file is reported as kAnsi, and
  // plain ASCII counts as UTF-8 without a mark.
  const std::vector<Case> cases = {
      {"utf8_bom.ini", IniEncoding::kUtf8, 3, u"\u529e\u516c\u5ba4", u"\r\n"},
      {"utf8.ini", IniEncoding::kUtf8, 0, u"\u529e\u516c\u5ba4", u"\n"},
      {"utf16le_bom.ini", IniEncoding::kUtf16Le, 2, u"\u529e\u516c\u5ba4", u"\r\n"},
      {"utf16le.ini", IniEncoding::kUtf16Le, 0, u"\u529e\u516c\u5ba4", u"\r\n"},
      {"gb18030.ini", IniEncoding::kAnsi, 0, u"\u529e\u516c\u5ba4", u"\r\n"},
      {"ascii.ini", IniEncoding::kUtf8, 0, u"Office", u"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = Copy(c.file);
    const std::string original = ReadBytes(path);
    {
      IniFileManager doc;
      ASSERT_EQ(doc.LoadFile(Wide(path), 0), 1);
      EXPECT_EQ(doc.Encoding().kind, c.kind);
      EXPECT_EQ(doc.Encoding().bomLength, c.bomLength);
      EXPECT_EQ(doc.FilePath(), Wide(path));
      EXPECT_EQ(doc.LineEnding(), c.lineEnding);
      EXPECT_EQ(doc.GetString(u"NAS-1", u"name", nullptr), c.name);
      EXPECT_EQ(doc.GetString(u"nas-2", u"ip", nullptr), u"10.0.0.9");

      // The file is deleted first, so matching bytes prove that SaveFile(nullptr) wrote the bound
      // path anew rather than leaving the old file in place.
      fs::remove(path);
      ASSERT_TRUE(doc.SaveFile(nullptr));
      EXPECT_EQ(ReadBytes(path), original);

      // The compact form carries the same mark and encoding.
      const fs::path compact = dir_ / ("compact_" + c.file);
      ASSERT_TRUE(doc.SaveCompactFile(Wide(compact)));
      IniFileManager reread;
      ASSERT_EQ(reread.LoadFile(Wide(compact), 0), 1);
      EXPECT_EQ(reread.Encoding().kind, c.kind);
      EXPECT_EQ(reread.Encoding().bomLength, c.bomLength);
      // The reread full text must equal the compact text of the source, which shows the compact
      // writer dropped nothing else.
      EXPECT_EQ(reread.GetText(), doc.GetCompactText());
      EXPECT_EQ(doc.FilePath(), Wide(path));  // saving elsewhere does not rebind
    }
  }
}

// The first successful load fixes the encoding; later files are decoded with it even if they were
// written differently.
TEST_F(IniFileTest, LaterLoadsDecodeWithTheFirstFilesEncoding) {
  IniFileManager doc;
  ASSERT_EQ(doc.LoadFile(Wide(Copy("utf8.ini")), 0), 1);
  ASSERT_EQ(doc.LoadFile(Wide(Copy("gb18030.ini")), 0), 1);
  EXPECT_EQ(doc.Encoding().kind, IniEncoding::kUtf8);
  // GB18030 bytes are no UTF-8: each bad sequence reads as U+FFFD.
  const std::u16string name = doc.GetString(u"NAS-1", u"name", nullptr);
  EXPECT_NE(name.find(u'\uFFFD'), std::u16string::npos);
  // ASCII bytes are valid UTF-8, so values made only of them survive the wrong decoding.
  EXPECT_EQ(doc.GetString(u"NAS-1", u"ip", nullptr), u"10.0.0.5");

  IniFileManager legacy;
  // The copies already exist from above, so their paths are used directly; a second Copy would
  // fail.
  ASSERT_EQ(legacy.LoadFile(Wide(dir_ / "gb18030.ini"), 0), 1);
  ASSERT_EQ(legacy.LoadFile(Wide(dir_ / "utf8.ini"), 1), 1);
  EXPECT_EQ(legacy.Encoding().kind, IniEncoding::kAnsi);
  EXPECT_EQ(legacy.Count(), 4);  // appended
  // With the roles swapped, the UTF-8 bytes of the appended file are read through the legacy
  // converter, so its name cannot come out as written.
  EXPECT_NE(legacy.Last()->value.FindKey(u"name")->value, u"\u4ed3\u5e93 2");
}

TEST_F(IniFileTest, MarkIsSkippedOnlyWhereTheFileHasIt) {
  IniFileManager doc;
  ASSERT_EQ(doc.LoadFile(Wide(Copy("utf8_bom.ini")), 0), 1);
  ASSERT_EQ(doc.LoadFile(Wide(Copy("ascii.ini")), 0), 1);
  // The document's 3-byte mark must not be cut from the start of a later file that has none.
  EXPECT_EQ(doc.NamelessSection()->First()->value.value, u"; devices");  // nothing cut off
  EXPECT_EQ(doc.Encoding().bomLength, 3u);
}

TEST_F(IniFileTest, MarkOfALaterFileIsSkippedWhenTheDocumentHasNone) {
  struct Case {
    std::string first;  // read first, without a mark
    std::string later;  // the same encoding with its mark
  };
  for (const Case& c : {Case{"utf8.ini", "utf8_bom.ini"}, Case{"utf16le.ini", "utf16le_bom.ini"}}) {
    SCOPED_TRACE(c.later);
    IniFileManager doc;
    ASSERT_EQ(doc.LoadFile(Wide(Copy(c.first)), 0), 1);
    ASSERT_EQ(doc.LoadFile(Wide(Copy(c.later)), 0), 1);
    EXPECT_EQ(doc.Encoding().bomLength, 0u);
    // It reads as it reads on its own: no U+FEFF in front of its first line.
    IniFileManager alone;
    ASSERT_EQ(alone.LoadFile(Wide(dir_ / c.later), 0), 1);
    EXPECT_EQ(doc.GetText(), alone.GetText());
    EXPECT_EQ(doc.GetString(u"NAS-1", u"name", nullptr), u"\u529e\u516c\u5ba4");
    // Saved in the document's encoding: still without a mark.
    const fs::path saved = dir_ / ("saved_" + c.later);
    ASSERT_TRUE(doc.SaveFile(Wide(saved)));
    const std::string bytes = ReadBytes(saved);
    // UTF-8 starts with "; " and UTF-16LE with ';' followed by a zero byte, so neither output
    // begins with a mark.
    EXPECT_EQ(bytes.substr(0, 2), c.first == "utf8.ini" ? std::string("; ") : std::string(";\0", 2));
  }
}

TEST_F(IniFileTest, FileThatChangesWhileItIsLoadedIsRefusedAndNeverBound) {
  // The cases change the file's length around that buffer: 10 bytes fills it exactly, 9 and 12
  // fall inside and beyond it, 6 shrinks it.
  const std::string original = "[A]\r\nk=1";  // 8 bytes: a buffer of 10
  struct Case {
    const char* label;
    std::string changed;
  };
  const std::vector<Case> cases = {
      {"grown to fill the buffer", original + "23"},  // no zero left after the bytes
      {"grown by one byte", original + "2"},
      {"grown past the buffer", original + "2345"},
      {"shrunk", "[A]\r\nk"},
  };
  const fs::path path = dir_ / "changing.ini";
  for (const Case& c : cases) {
    // After each query of the file's size before the read, the last one included.
    for (int query = 1; query <= 4; ++query) {
      // Refusal must hold with and without auto-save, since an auto-saving document that got bound
      // would overwrite the file at destruction.
      for (int autoSave : {0, 1}) {
        SCOPED_TRACE(std::string(c.label) + " after query " + std::to_string(query) +
                     (autoSave ? " with autoSave" : ""));
        WriteBytes(path, original);
        {
          IniFileManager doc;
          doc.ParseText(u"[B]\r\nj=2", 0);
          doc.SetAutoSave(autoSave);
          FileChanger::Arm(path, c.changed, query);
          // A load that sees the file change must return 0 instead of parsing a mix of old and new
          // sizes.
          EXPECT_EQ(doc.LoadFile(Wide(path), 0), 0);
          FileChanger::Disarm();
          // At least query probe calls prove that the rewrite actually happened during this load.
          EXPECT_GE(FileChanger::queries, query);
          // The document keeps its earlier text, stays unbound and has no encoding after the
          // refusal.
          EXPECT_EQ(doc.GetText(), u"[B]\r\nj=2");
          EXPECT_EQ(doc.FilePath(), u"");
          EXPECT_EQ(doc.Encoding().kind, IniEncoding::kUnknown);
        }
        // The file still holds the changed content, so the auto-saving document wrote nothing
        // because it was never bound.
        EXPECT_EQ(ReadBytes(path), c.changed);  // not saved over at destruction
      }
    }
  }
  // A refused load of a changing file produces no diagnostic line.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(IniFileTest, LoadWhoseDecodingFailsLeavesPathAndEncodingAsTheyWere) {
  // The C library reads its converter list once per program, from GCONV_PATH when that
  // is set: a list that sends GB18030 to a module that does not exist makes the legacy
  // converter unavailable in a program started with it.
  fs::create_directory(dir_ / "gconv");
  WriteBytes(dir_ / "gconv" / "gconv-modules",
             "module\tGB18030//\tINTERNAL\tNOSUCHMODULE\t1\n"
             "module\tINTERNAL\tGB18030//\tNOSUCHMODULE\t1\n");
  const fs::path legacy = Copy("gb18030.ini");
  // Set before EXPECT_EXIT so the child inherits it; the threadsafe style re-runs the test binary,
  // and the new program reads the converter list from this path.
  setenv("GCONV_PATH", (dir_ / "gconv").c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new program, not a fork of this one
  // Exit codes 2, 3 and 4 tell which check failed in the child; std::exit skips TearDown, so the
  // child removes its own temporary directory itself.
  EXPECT_EXIT(
      {
        std::u16string probe;
        const bool converterGone = !platform::LegacyToUtf16("k", probe);
        IniFileManager doc;
        doc.ParseText(u"[A]\r\nk=1", 0);
        doc.SetAutoSave(1);
        const bool refused = doc.LoadFile(Wide(legacy), 0) == 0;
        const bool unchanged = doc.FilePath().empty() && doc.Encoding().kind == IniEncoding::kUnknown &&
                               doc.GetText() == u"[A]\r\nk=1" && !doc.SaveFile(nullptr);
        doc.SetAutoSave(0);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        std::exit(!converterGone ? 2 : !refused ? 3 : !unchanged ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent's copy must be unchanged, since the child bound nothing and saved nothing.
  unsetenv("GCONV_PATH");
  EXPECT_EQ(ReadBytes(legacy), ReadBytes(kData / "gb18030.ini"));
}

TEST_F(IniFileTest, FileOfFourGibibytesIsRefusedAndNeverBound) {
  const fs::path path = dir_ / "huge.ini";
  WriteBytes(path, "");
  std::error_code error;
  // 2^32 + 3 = 4294967299 bytes, just past what 32 bits can count; the test is skipped where no
  // sparse file of that size can be made.
  fs::resize_file(path, (uint64_t{1} << 32) + 3, error);  // sparse on the usual file systems
  if (error) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << error.message();
  {
    IniFileManager doc;
    doc.ParseText(u"[B]\r\nj=2", 0);
    doc.SetAutoSave(1);
    EXPECT_EQ(doc.LoadFile(Wide(path), 0), 0);
    EXPECT_EQ(doc.FilePath(), u"");
  }
  // The size is unchanged, so the auto-saving document never bound to the file and wrote nothing
  // at destruction.
  EXPECT_EQ(fs::file_size(path), (uint64_t{1} << 32) + 3);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFileWholeAndTheAutoSaveTellsIt) {
  const fs::path path = Copy("utf8_bom.ini");
  const std::string original = ReadBytes(path);
  auto doc = std::make_unique<IniFileManager>();
  doc->SetAutoSave(1);
  ASSERT_EQ(doc->LoadFile(Wide(path), 0), 1);
  // 3000 copies of a three-byte UTF-8 character add about 9000 bytes, far past the 100 bytes of
  // headroom the size limit allows below.
  doc->SetString(u"NAS-1", u"notes", std::u16string(3000, u'\u8bb0'));
  {
    testfiles::FileSizeLimit limit(original.size() + 100);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(doc->SaveFile(nullptr));
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_TRUE(lines_.empty());
    // Destroyed while the limit still holds, so the auto-save in the destructor fails too and logs
    // the single line checked below.
    doc.reset();  // the auto-save fails the same way
  }
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(lines_, std::vector<std::u16string>{u"IniFileManager: auto-save to " + Wide(path) + u" failed"});
  // Only the original is left, so neither failed save left a temporary file behind.
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"utf8_bom.ini"});
}

TEST_F(IniFileTest, SavingOverTheFileRoundTripsEveryEncodingAndKeepsItsMode) {
  for (const char* fixture :
       {"utf8_bom.ini", "utf8.ini", "utf16le_bom.ini", "utf16le.ini", "gb18030.ini", "ascii.ini"}) {
    SCOPED_TRACE(fixture);
    const fs::path path = Copy(fixture);
    // A mode other than the default, so the check below shows that saving keeps the file's own
    // permissions.
    fs::permissions(path, fs::perms(0604));
    const std::string original = ReadBytes(path);
    IniFileManager doc;
    ASSERT_EQ(doc.LoadFile(Wide(path), 0), 1);
    ASSERT_TRUE(doc.SaveFile(nullptr));
    EXPECT_EQ(ReadBytes(path), original);
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
  // Six fixtures and six entries: the saves left nothing beside them.
  EXPECT_EQ(Entries(dir_).size(), 6u);  // no file left beside them
}

// A document that has never loaded has no encoding, so it is written in the legacy code page with
// CRLF.
TEST_F(IniFileTest, NewDocumentSavesInTheLegacyCodePage) {
  IniFileManager doc;
  doc.SetString(u"S", u"k", u"\u4e2d\u6587");
  EXPECT_FALSE(doc.SaveFile(nullptr));  // bound to no file
  EXPECT_FALSE(doc.SaveFile(u""));
  // The "sub" directory does not exist yet, so this save must create it.
  const fs::path path = dir_ / "sub" / "new.ini";
  ASSERT_TRUE(doc.SaveFile(Wide(path)));
  EXPECT_EQ(ReadBytes(path), "[S]\r\nk=\xD6\xD0\xCE\xC4");
  // Saving to an explicit path does not bind the document.
  EXPECT_EQ(doc.FilePath(), u"");
}

TEST_F(IniFileTest, LoadFailuresLeaveTheDocumentAndBindOnlyWithAutoSave) {
  WriteBytes(dir_ / "empty.ini", "");
  fs::create_directory(dir_ / "folder.ini");
  // An empty file, a directory and a missing path are all refused; only the two that exist are
  // bound, and only with auto-save.
  for (const char* name : {"empty.ini", "folder.ini", "missing.ini"}) {
    for (int autoSave : {0, 1}) {
      SCOPED_TRACE(std::string(name) + (autoSave ? " with autoSave" : ""));
      lines_.clear();
      IniFileManager doc;
      doc.ParseText(u"[A]\r\nk=1", 0);
      doc.SetAutoSave(autoSave);
      EXPECT_EQ(doc.LoadFile(Wide(dir_ / name), 0), 0);
      EXPECT_EQ(doc.GetText(), u"[A]\r\nk=1");
      const bool exists = std::string(name) != "missing.ini";
      EXPECT_EQ(doc.FilePath(), exists && autoSave ? Wide(dir_ / name) : u"");
      // Only the missing path logs anything: the diagnostic from querying its attributes.
      EXPECT_EQ(lines_.size(), exists ? 0u : 1u);          // the missing file's attributes diagnostic
      EXPECT_EQ(doc.IsModified(), !(exists && autoSave));  // snapshot taken only when bound
      // Auto-save is turned off before destruction so the bound document does not write over the
      // fixture files.
      doc.SetAutoSave(0);
    }
  }
  EXPECT_EQ(ReadBytes(dir_ / "empty.ini"), "");
}

// Auto-save writes at destruction only when the compact form changed since the load's snapshot.
TEST_F(IniFileTest, AutoSaveWritesOnlyAChangedDocumentAtDestruction) {
  const fs::path path = Copy("utf8.ini");
  const std::string original = ReadBytes(path);
  {
    IniFileManager doc;
    doc.SetAutoSave(1);
    ASSERT_EQ(doc.LoadFile(Wide(path), 0), 1);
    EXPECT_FALSE(doc.IsModified());
    // The nameless section and blank lines are not part of the compact form.
    doc.NamelessSection()->AddKeyValue(u"", u"; another comment");
    doc.First()->value.AddKeyValue(u"", u"");
    EXPECT_FALSE(doc.NeedsAutoSave());
    // The file is removed, so its absence after destruction proves that nothing was written.
    fs::remove(path);
  }
  EXPECT_FALSE(fs::exists(path));

  WriteBytes(path, original);
  {
    IniFileManager doc;
    doc.SetAutoSave(1);
    ASSERT_EQ(doc.LoadFile(Wide(path), 0), 1);
    // A real change, so destruction rewrites the file; the reread shows the other values kept
    // their text.
    doc.SetInt(u"NAS-1", u"ip", 7);
    EXPECT_TRUE(doc.NeedsAutoSave());
  }
  IniFileManager reread;
  ASSERT_EQ(reread.LoadFile(Wide(path), 0), 1);
  EXPECT_EQ(reread.GetInt(u"NAS-1", u"ip", -1), 7);
  EXPECT_EQ(reread.GetString(u"NAS-1", u"name", nullptr), u"\u529e\u516c\u5ba4");
}

TEST_F(IniFileTest, SnapshotFollowsAutoSaveSwitching) {
  IniFileManager doc;
  doc.ParseText(u"[A]\r\nk=1", 0);
  // With no snapshot taken yet, any content counts as modified.
  EXPECT_TRUE(doc.IsModified());      // the snapshot starts empty
  EXPECT_FALSE(doc.NeedsAutoSave());  // without autoSave nothing needs saving
  doc.SetAutoSave(1);                 // no bound file: no snapshot
  EXPECT_EQ(doc.GetAutoSave(), 1);
  EXPECT_TRUE(doc.NeedsAutoSave());
  doc.TakeSnapshot();
  EXPECT_FALSE(doc.NeedsAutoSave());
  doc.SetString(u"A", u"k", u"K");
  // Snapshot comparison is case-sensitive, so "K" differs from "1" and restoring "1" clears the
  // flag.
  EXPECT_TRUE(doc.IsModified());  // compared with case
  doc.SetString(u"A", u"k", u"1");
  EXPECT_FALSE(doc.IsModified());
  doc.SetAutoSave(0);  // nothing saved at destruction: no path anyway
}

TEST(IniTypedValues, SettersWriteFixedFormats) {
  struct Case {
    const char* label;
    void (*set)(IniFileManager&);
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"int", [](IniFileManager& d) { d.SetInt(u"S", u"k", -5); }, u"-5"},
      {"uint", [](IniFileManager& d) { d.SetUInt(u"S", u"k", 4294967295u); }, u"4294967295"},
      {"hex int -1", [](IniFileManager& d) { d.SetHexInt(u"S", u"k", -1); }, u"FFFFFFFF"},
      {"hex int 255", [](IniFileManager& d) { d.SetHexInt(u"S", u"k", 255); }, u"FF"},
      {"hex int 0", [](IniFileManager& d) { d.SetHexInt(u"S", u"k", 0); }, u"0"},
      {"hex uint", [](IniFileManager& d) { d.SetHexUInt(u"S", u"k", 0xABCDEFu); }, u"ABCDEF"},
      {"int64", [](IniFileManager& d) { d.SetInt64(u"S", u"k", std::numeric_limits<int64_t>::min()); },
       u"-9223372036854775808"},
      {"uint64", [](IniFileManager& d) { d.SetUInt64(u"S", u"k", std::numeric_limits<uint64_t>::max()); },
       u"18446744073709551615"},
      {"hex int64 -1", [](IniFileManager& d) { d.SetHexInt64(u"S", u"k", -1); }, u"FFFFFFFFFFFFFFFF"},
      {"hex uint64", [](IniFileManager& d) { d.SetHexUInt64(u"S", u"k", 0x1Au); }, u"1A"},
      {"double 0.5", [](IniFileManager& d) { d.SetDouble(u"S", u"k", 0.5); }, u"0.500000"},
      {"double rounds", [](IniFileManager& d) { d.SetDouble(u"S", u"k", -1234.5678915); }, u"-1234.567892"},
      {"double large", [](IniFileManager& d) { d.SetDouble(u"S", u"k", 1e20); }, u"100000000000000000000.000000"},
      {"string", [](IniFileManager& d) { d.SetString(u"S", u"k", u" as is "); }, u" as is "},
      {"null string", [](IniFileManager& d) { d.SetString(u"S", u"k", nullptr); }, u""},
      {"escaped", [](IniFileManager& d) { d.SetEscapedString(u"S", u"k", u"a\r\nb\rc\n"); }, u"a<r><n>b<r>c<n>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IniFileManager doc;
    // The value is replaced between its surrounding blanks, which GetText shows kept in place.
    doc.ParseText(u"[S]\r\n k = old ", 0);
    c.set(doc);
    ASSERT_EQ(doc.Count(), 1);
    ASSERT_EQ(doc.First()->value.Count(), 1);
    // Compared as UTF-8 so that gtest prints readable text on a mismatch.
    EXPECT_EQ(platform::Utf16ToUtf8(doc.First()->value.First()->value.value), platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(doc.GetText(), u"[S]\r\n k = " + c.text + u" ");  // blanks kept
  }
}

TEST(IniTypedValues, GettersReadBackThroughTheKeyReaders) {
  IniFileManager doc;
  doc.SetHexInt(u"S", u"h", -1);
  // The hex reader clamps: FFFFFFFF exceeds INT32_MAX, so the signed read gives INT32_MAX while
  // the unsigned read gives 4294967295.
  EXPECT_EQ(doc.GetHexInt(u"S", u"h", 0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(doc.GetHexUInt(u"S", u"h", 0), 4294967295u);
  doc.SetHexInt64(u"S", u"h64", -2);
  EXPECT_EQ(doc.GetHexUInt64(u"S", u"h64", 0), std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(doc.GetHexInt64(u"S", u"h64", 0), std::numeric_limits<int64_t>::max());
  doc.SetUInt64(u"S", u"u64", 18446744073709551615u);
  EXPECT_EQ(doc.GetUInt64(u"S", u"u64", 0), 18446744073709551615u);
  doc.SetInt64(u"S", u"i64", -4294967296);
  EXPECT_EQ(doc.GetInt64(u"S", u"i64", 0), -4294967296);
  // -4294967296 is outside the 32-bit range, so the unsigned reader returns its maximum.
  EXPECT_EQ(doc.GetUInt(u"S", u"i64", 0), 4294967295u);  // out of the 32-bit range
  doc.SetDouble(u"S", u"d", 0.25);
  EXPECT_EQ(doc.GetDouble(u"S", u"d", 0), 0.25);
  doc.SetString(u"S", u"ref", u"[Sec]S,d");
  // A value of the form [Sec]S,d is read through to the key d of section S, for typed and string
  // reads alike.
  EXPECT_EQ(doc.GetDouble(u"S", u"ref", 0), 0.25);
  EXPECT_EQ(doc.GetString(u"S", u"ref", nullptr), u"0.250000");

  // Missing section or key gives the default.
  EXPECT_EQ(doc.GetInt(u"T", u"h", 9), 9);
  EXPECT_EQ(doc.GetInt(u"S", u"none", 9), 9);
  EXPECT_EQ(doc.GetString(u"S", u"none", nullptr), u"");
  EXPECT_EQ(doc.GetString(u"S", u"none", u"dflt"), u"dflt");
}

TEST(IniTypedValues, NamelessSectionIsWrittenButNeverRead) {
  IniFileManager doc;
  // An empty name and a null name both write to the nameless section, so the second call
  // overwrites the first.
  doc.SetInt(u"", u"top", 3);
  doc.SetInt(nullptr, u"top", 4);
  ASSERT_EQ(doc.NamelessSection()->Count(), 1);
  EXPECT_EQ(doc.NamelessSection()->First()->value.value, u"4");
  EXPECT_EQ(doc.Count(), 0);
  // Getters never look in the nameless section, so both reads return the default.
  EXPECT_EQ(doc.GetInt(u"", u"top", -1), -1);
  EXPECT_EQ(doc.GetInt(nullptr, u"top", -1), -1);
  EXPECT_EQ(doc.GetText(), u"top=4");
}

TEST(IniTypedValues, NullKeyNameFailsWhereKeysExist) {
  IniFileManager doc;
  doc.SetInt(u"S", u"k", 1);
  // A null key name throws TQFailError once the section exists, and the failed setter leaves the
  // text as it was.
  EXPECT_THROW(doc.GetInt(u"S", nullptr, 0), TQFailError);
  EXPECT_THROW(doc.SetInt(u"S", nullptr, 0), TQFailError);
  EXPECT_EQ(doc.GetText(), u"[S]\r\nk=1");
  // A missing section returns the default before the key name is ever used.
  EXPECT_EQ(doc.GetInt(u"T", nullptr, 5), 5);  // no section, no lookup
}

TEST(IniTypedValues, EscapedStringsCarryLineBreaks) {
  IniFileManager doc;
  doc.SetEscapedString(u"S", u"k", u"line 1\r\nline 2");
  EXPECT_EQ(doc.GetString(u"S", u"k", nullptr), u"line 1<r><n>line 2");
  EXPECT_EQ(doc.GetUnescapedString(u"S", u"k", nullptr), u"line 1\r\nline 2");

  // The text form keeps the value on one line, so it survives a round trip.
  IniFileManager reread;
  reread.ParseText(doc.GetText(), 0);
  EXPECT_EQ(reread.GetUnescapedString(u"S", u"k", nullptr), u"line 1\r\nline 2");

  // Nothing escapes "<": a stored "<n>" comes back as a line break.
  doc.SetString(u"S", u"raw", u"a<n>b<r<n>>");
  // Unescaping works on raw "<r>" and "<n>" markers wherever they occur; "<r<n>>" has no "<r>",
  // but its inner "<n>" becomes a line break.
  EXPECT_EQ(doc.GetUnescapedString(u"S", u"raw", nullptr), u"a\nb<r\n>");
  // A default is returned as given, also for a key whose value is empty.
  EXPECT_EQ(doc.GetUnescapedString(u"S", u"none", u"x<n>"), u"x<n>");
  doc.SetString(u"S", u"empty", u"");
  EXPECT_EQ(doc.GetUnescapedString(u"S", u"empty", u"y<r>"), u"y<r>");
  EXPECT_EQ(doc.GetUnescapedString(u"S", u"none", nullptr), u"");
}

TEST(LegacyCodePage, BadAndCutSequencesBecomeReplacementCharacters) {
  struct Case {
    const char* label;
    std::string bytes;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      // clang-format off
      {"two-byte", "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587"},
      {"ASCII", "k=v", u"k=v"},
      {"invalid trail: one replacement, then on", "a\x81\x20" "b", u"a\uFFFD b"},
      {"cut at the end", "a\xD6", u"a\uFFFD"},
      {"cut four-byte form", "\x81\x30\x81", u"\uFFFD"},
      {"lone 0xFF", "\xFF" "a", u"\uFFFD" "a"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::u16string text;
    ASSERT_TRUE(platform::LegacyToUtf16(c.bytes, text));
    EXPECT_EQ(platform::Utf16ToUtf8(text), platform::Utf16ToUtf8(c.text));
  }

  // Every Unicode character has a GB18030 form, those beyond the BMP included; only a
  // lone surrogate cannot be written.
  const std::u16string wide = u"\u20AC\U0001F600\u4e2d";
  std::string encoded;
  std::u16string back;
  ASSERT_TRUE(platform::Utf16ToLegacy(wide, encoded));
  ASSERT_TRUE(platform::LegacyToUtf16(encoded, back));
  EXPECT_EQ(back, wide);
  // A lone high surrogate has no GB18030 form and is written as '?', while the surrounding
  // characters are kept.
  ASSERT_TRUE(platform::Utf16ToLegacy(std::u16string(u"a") + char16_t(0xD800) + u"b", encoded));
  EXPECT_EQ(encoded, "a?b");
}

TEST_F(IniFileTest, RandomBytesLoadWithoutHarm) {
  // A fixed seed makes every round reproducible.
  std::mt19937 random(20261216);
  const std::vector<std::string> prefixes = {"", "\xFF\xFE", "\xEF\xBB\xBF", "[S]\r\nk=[Sec]S,k\r\n"};
  const fs::path path = dir_ / "random.ini";
  for (int round = 0; round < 200; ++round) {
    // The prefixes cycle with round % 4: none, a UTF-16LE mark, a UTF-8 mark, and a section whose
    // value refers to itself.
    std::string bytes = prefixes[static_cast<size_t>(round) % prefixes.size()];
    // Lengths from 0 to 699, so some rounds leave the file empty.
    const size_t length = random() % 700;
    for (size_t i = 0; i < length; ++i) {
      // Favour the bytes that steer the reader: zeros, line breaks, brackets, "=".
      static const char kSpecial[] = {'\0', '\r', '\n', '[', ']', '=', ':', ',', '\xC3', '\xE8', '\xFF'};
      bytes.push_back(random() % 4 == 0 ? kSpecial[random() % sizeof kSpecial] : static_cast<char>(random() & 0xFF));
    }
    WriteBytes(path, bytes);
    IniFileManager doc;
    const int loaded = doc.LoadFile(Wide(path), 0);
    // Loading fails only for an empty file; any other bytes must decode and parse.
    EXPECT_EQ(loaded, bytes.empty() ? 0 : 1);
    // The self-reference prefix makes this read follow the reference and come back with a result.
    doc.GetInt(u"S", u"k", 0);
    // A loaded document is bound, so saving must succeed unless the load was refused.
    ASSERT_TRUE(doc.SaveFile(nullptr) || bytes.empty());
    IniFileManager again;
    again.LoadFile(Wide(path), 0);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/FileUtil.h"
#include "platform/Debug.h"
#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Utf.h"
#include "tests/FileSizeLimit.h"

namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

// The names in a folder, sorted, so a test sees that no temporary file stayed behind.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes that differ from line to line, so a cut or a shifted copy shows.
std::string Text(size_t size, char seed) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += static_cast<char>(seed + i % 20) + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

// Runs `body` in a child process as a user without privileges ("nobody" when the tests
// run as root, who may write anywhere; the caller otherwise). True when it returned true.
bool InChildWithoutPrivileges(const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t ModeOf(const fs::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A private temporary folder per test, and the debug lines written meanwhile.
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nf_file_util_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    platform::SetDebugSink([this](std::u16string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    platform::SetDebugSink(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::u16string Path(const std::string& relative) const { return Wide((root_ / relative).string()); }
  fs::path Native(const std::string& relative) const { return root_ / relative; }

  void WriteNative(const std::string& relative, const std::string& bytes) {
    std::ofstream(Native(relative), std::ios::binary) << bytes;
  }
  std::string ReadNative(const std::string& relative) {
    std::ifstream in(Native(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  std::vector<std::u16string> lines_;
};

TEST(GetEnvironmentText, ReturnsWholeValueOrDefault) {
  const std::u16string name = u"NF_FILE_UTIL_TEST_VAR";
  struct Case {
    const char* label;
    bool set;
    std::u16string value;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"1023 characters", true, std::u16string(1023, u'a'), std::u16string(1023, u'a')},
      {"1024 characters", true, std::u16string(1024, u'b'), std::u16string(1024, u'b')},
      {"1025 characters", true, std::u16string(1025, u'c'), std::u16string(1025, u'c')},
      {"long", true, std::u16string(70000, u'd'), std::u16string(70000, u'd')},
      {"non-ASCII", true, u"\u8bbe\u5907=1", u"\u8bbe\u5907=1"},
      {"empty gives default", true, u"", u"fallback"},
      {"missing gives default", false, u"", u"fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.set)
      ASSERT_TRUE(platform::SetEnv(name, c.value));
    else
      ASSERT_TRUE(platform::UnsetEnv(name));
    EXPECT_EQ(GetEnvironmentText(name, u"fallback"), c.expected);
  }
  ASSERT_TRUE(platform::UnsetEnv(name));
  EXPECT_EQ(GetEnvironmentText(name), u"");
  EXPECT_EQ(GetEnvironmentText(name, nullptr), u"");
}

TEST_F(FileUtilTest, FileSizeReportsSizeAttributesAndFailure) {
  WriteNative("five", "12345");
  fs::create_directory(Native("dir"));

  uint32_t attributes = 0;
  EXPECT_EQ(FileSize(Path("five"), &attributes), 5u);
  EXPECT_EQ(attributes, platform::kFileAttributeNormal);
  EXPECT_EQ(FileSize(Path("dir"), &attributes), 0u);
  EXPECT_NE(attributes & platform::kFileAttributeDirectory, 0u);
  EXPECT_TRUE(lines_.empty());

  attributes = 77;
  EXPECT_EQ(FileSize(Path("missing"), &attributes), kInvalidFileSize);
  EXPECT_EQ(attributes, 77u);
  EXPECT_EQ(lines_, std::vector<std::u16string>{u"FileSize: GetFileAttributesEx Error Code is 2"});
}

TEST_F(FileUtilTest, FileSizeTakesLowThirtyTwoBits) {
  WriteNative("big", "");
  std::error_code error;
  fs::resize_file(Native("big"), (uint64_t{1} << 32) + 3, error);  // sparse on the usual file systems
  if (error) GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << error.message();
  EXPECT_EQ(FileSize(Path("big")), 3u);
}

TEST_F(FileUtilTest, DirFileDeletesFilesAndWholeTrees) {
  WriteNative("file", "x");
  fs::create_directories(Native("tree/a/b"));
  WriteNative("tree/a/b/leaf", "x");
  fs::create_directory(Native("outside"));
  WriteNative("outside/kept", "x");
  fs::create_directory_symlink(Native("outside"), Native("tree/a/link"));

  EXPECT_TRUE(DirFile(Path("file"), 0, 0));
  EXPECT_TRUE(fs::exists(Native("file")));
  EXPECT_TRUE(DirFile(Path("file"), 1, 0));
  EXPECT_FALSE(fs::exists(Native("file")));

  EXPECT_TRUE(DirFile(Path("tree"), 1, 0));
  EXPECT_FALSE(fs::exists(Native("tree")));
  EXPECT_TRUE(fs::exists(Native("outside/kept")));  // links inside are removed, not followed
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileUtilTest, DirFileCreatesWholeChainForMissingPath) {
  EXPECT_FALSE(DirFile(Path("x/y/z"), 0, 0));
  EXPECT_FALSE(fs::exists(Native("x")));
  EXPECT_FALSE(DirFile(Path("x/y/z"), 0, 1));
  EXPECT_TRUE(fs::is_directory(Native("x/y/z")));
  EXPECT_TRUE(DirFile(Path("x/y/z"), 0, 1));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileUtilTest, DirFileMakesLongChainsAndRemovesTreesNamedAsFolders) {
  std::string deep = "deep";
  for (int i = 0; i < 60; ++i) deep += "/" + std::to_string(i);
  EXPECT_FALSE(DirFile(Path(deep + "/"), 0, 1));
  EXPECT_TRUE(fs::is_directory(Native(deep)));
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(DirFile(Path("deep/"), 1, 0));  // the folder itself, not only what it holds
  EXPECT_FALSE(fs::exists(Native("deep")));
}

TEST_F(FileUtilTest, DirFileDiagnosticsNameThePathAndError) {
  WriteNative("plain", "x");
  const std::u16string under = Path("plain/sub");
  EXPECT_FALSE(DirFile(under, 0, 1));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], u"DirFile: SHCreateDirectoryEx(NULL, " + under + u", NULL) Error Code is 20");

  // procfs refuses deletion even to root.
  lines_.clear();
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no procfs";
  EXPECT_TRUE(DirFile(u"/proc/self/status", 1, 0));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind(u"DirFile: DeleteFile(/proc/self/status) Error Code is ", 0), 0u);
}

TEST_F(FileUtilTest, ReadFileDataReadsWholeFileWithinCapacity) {
  WriteNative("data", "abc");
  auto buffer = std::make_unique<uint8_t[]>(3);
  uint32_t size = 0;
  ASSERT_TRUE(ReadFileData(Path("data"), buffer, 3, size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), 3), "abc");

  // Too large for the capacity: refused, the buffer stays the caller's.
  EXPECT_FALSE(ReadFileData(Path("data"), buffer, 2, size));
  EXPECT_NE(buffer, nullptr);
}

TEST_F(FileUtilTest, ReadFileDataRefusesSilently) {
  WriteNative("empty", "");
  fs::create_directory(Native("dir"));
  for (const char* name : {"empty", "dir", "missing"}) {
    SCOPED_TRACE(name);
    auto buffer = std::make_unique<uint8_t[]>(16);
    uint32_t size = 0;
    EXPECT_FALSE(ReadFileData(Path(name), buffer, 16, size));
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileUtilTest, ReadFileDataReleasesBufferOnShortRead) {
  // sysfs files report a size of a page but deliver only their short text.
  const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code error;
  if (fs::file_size(path, error) != 4096 || error) GTEST_SKIP() << "no sysfs file of page size";
  auto buffer = std::make_unique<uint8_t[]>(4096);
  uint32_t size = 0;
  EXPECT_FALSE(ReadFileData(Wide(path), buffer, 4096, size));
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(FileUtilTest, WriteFileDataReplacesLongerContentExactly) {
  WriteNative("f", "a much longer old content");
  EXPECT_TRUE(WriteFileData(Path("f"), "new", 3));
  EXPECT_EQ(ReadNative("f"), "new");
  EXPECT_TRUE(WriteFileData(Path("f"), nullptr, 0));
  EXPECT_EQ(ReadNative("f"), "");
}

TEST_F(FileUtilTest, WriteFileDataCreatesMissingDirectories) {
  EXPECT_TRUE(WriteFileData(Path("p/q/new.ini"), "k=v", 3));
  EXPECT_EQ(ReadNative("p/q/new.ini"), "k=v");
}

TEST_F(FileUtilTest, WriteFileDataFailures) {
  fs::create_directory(Native("dir"));
  EXPECT_FALSE(WriteFileData(Path("dir"), "x", 1));  // a directory is no file

  // A bare name that cannot be created makes no directory anywhere.
  const auto entries = [] {
    return std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator());
  };
  const auto before = entries();
  EXPECT_FALSE(WriteFileData(std::u16string(300, u'n'), "x", 1));
  EXPECT_EQ(entries(), before);

  // Under a path whose parent is a file, neither directory nor file can be made.
  WriteNative("plain", "x");
  EXPECT_FALSE(WriteFileData(Path("plain/sub/f"), "x", 1));
  EXPECT_EQ(ReadNative("plain"), "x");
}

TEST_F(FileUtilTest, FailedWriteLeavesTheOldFileWhole) {
  // A write that stops at the file-size limit (as on a full disk or at a quota).
  const std::string old = Text(497, 'a');
  const std::string fresh = Text(2696, 'A');
  WriteNative("target.ini", old);
  {
    testfiles::FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(WriteFileData(Path("target.ini"), fresh.data(), fresh.size()));
  }
  EXPECT_EQ(ReadNative("target.ini"), old);
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"target.ini"});

  // Within the limit the same write replaces the file.
  EXPECT_TRUE(WriteFileData(Path("target.ini"), fresh.data(), fresh.size()));
  EXPECT_EQ(ReadNative("target.ini"), fresh);
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"target.ini"});
}

TEST_F(FileUtilTest, ReplacedFileKeepsItsModeAndItsLinks) {
  WriteNative("mode.ini", "old");
  fs::permissions(Native("mode.ini"), fs::perms(0640));
  WriteNative("real.ini", "old");
  fs::create_symlink("real.ini", Native("link.ini"));
  WriteNative("one.ini", "old");
  fs::create_hard_link(Native("one.ini"), Native("two.ini"));
  const std::string longName(255, 'l');  // the longest a name may be
  WriteNative(longName, "old");

  for (const std::string& name : std::vector<std::string>{"mode.ini", "link.ini", "two.ini", longName}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(WriteFileData(Path(name), "new", 3));
  }
  EXPECT_EQ(ReadNative(longName), "new");
  EXPECT_EQ(ReadNative("mode.ini"), "new");
  EXPECT_EQ(ModeOf(Native("mode.ini")), 0640u);
  EXPECT_TRUE(fs::is_symlink(Native("link.ini")));  // the link stays, its file is replaced
  EXPECT_EQ(ReadNative("real.ini"), "new");
  EXPECT_EQ(ReadNative("one.ini"), "new");  // both names still show one file
  EXPECT_EQ(Entries(root_),
            (std::vector<std::string>{"link.ini", longName, "mode.ini", "one.ini", "real.ini", "two.ini"}));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileUtilTest, WriteFallsBackToInPlaceWhereNoFileCanBeMadeBesideIt) {
  fs::permissions(root_, fs::perms(0755));  // reachable by the child's user
  fs::create_directory(Native("locked"));
  WriteNative("locked/f.ini", "an old content, longer than the new");
  fs::permissions(Native("locked/f.ini"), fs::perms(0666));
  fs::permissions(Native("locked"), fs::perms(0555));
  EXPECT_TRUE(InChildWithoutPrivileges([&] { return WriteFileData(Path("locked/f.ini"), "new", 3); }));
  fs::permissions(Native("locked"), fs::perms(0755));
  EXPECT_EQ(ReadNative("locked/f.ini"), "new");
  EXPECT_EQ(Entries(Native("locked")), std::vector<std::string>{"f.ini"});
}

TEST_F(FileUtilTest, FileMountedOnItsOwnIsWrittenInPlace) {
  WriteNative("source.ini", "old content");
  WriteNative("mounted.ini", "");
  constexpr int kCannotMount = 3;
  // In a child with a mount namespace of its own, so that nothing outside sees the mount.
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(Native("source.ini").c_str(), Native("mounted.ini").c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(kCannotMount);
    _exit(WriteFileData(Path("mounted.ini"), "new", 3) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "no mount namespace for this user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadNative("source.ini"), "new");
  EXPECT_EQ(Entries(root_), (std::vector<std::string>{"mounted.ini", "source.ini"}));
}

TEST_F(FileUtilTest, FileTheCallerMayNotWriteIsRefusedEvenInAWritableFolder) {
  fs::permissions(root_, fs::perms(0777));
  WriteNative("read-only.ini", "old");
  fs::permissions(Native("read-only.ini"), fs::perms(0444));
  EXPECT_TRUE(InChildWithoutPrivileges([&] { return !WriteFileData(Path("read-only.ini"), "new", 3); }));
  EXPECT_EQ(ReadNative("read-only.ini"), "old");
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"read-only.ini"});
}

TEST_F(FileUtilTest, FileOfAnotherOwnerIsWrittenInPlaceAndKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user: run as root";
  fs::permissions(root_, fs::perms(0777));
  WriteNative("shared.ini", "old");
  fs::permissions(Native("shared.ini"), fs::perms(0666));
  EXPECT_TRUE(InChildWithoutPrivileges([&] { return WriteFileData(Path("shared.ini"), "new", 3); }));
  EXPECT_EQ(ReadNative("shared.ini"), "new");
  struct stat st = {};
  ASSERT_EQ(::stat(Native("shared.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"shared.ini"});
}

TEST_F(FileUtilTest, LongNonAsciiNameIsReplacedAgainAndAgain) {
  // The temporary name beside it is cut short; a cut inside a character would name
  // another file, and every save after the first would fail and leave a copy behind.
  std::string name = "a";
  for (int i = 0; i < 70; ++i) name += "\xE4\xB8\xAD";  // 中
  name += ".ini";
  for (const std::string content : {"first", "second", "third"}) {
    SCOPED_TRACE(content);
    EXPECT_TRUE(WriteFileData(Path(name), content.data(), content.size()));
    EXPECT_EQ(ReadNative(name), content);
    EXPECT_EQ(Entries(root_), std::vector<std::string>{name});
  }
}

TEST_F(FileUtilTest, PathWithALoneSurrogateNamesNoOtherFile) {
  // U+D800 alone has no UTF-8 form; it must not become the file called U+FFFD.
  WriteNative("x\xEF\xBF\xBD.ini", "other");
  const std::u16string lone = Path("x") + u'\xD800' + u".ini";
  EXPECT_FALSE(WriteFileData(lone, "new", 3));
  EXPECT_EQ(platform::LastError(), EILSEQ);
  EXPECT_EQ(ReadNative("x\xEF\xBF\xBD.ini"), "other");
  EXPECT_EQ(FileSize(lone), kInvalidFileSize);
  auto buffer = std::make_unique<uint8_t[]>(16);
  uint32_t size = 0;
  EXPECT_FALSE(ReadFileData(lone, buffer, 16, size));
  EXPECT_FALSE(WriteFileData(Path("d") + u'\xDC00' + u"/f.ini", "new", 3));
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"x\xEF\xBF\xBD.ini"});
}

TEST_F(FileUtilTest, LinkToANameThatIsNotUtf8IsWrittenThrough) {
  // The name the link leads to has no UTF-16 form; the save still writes that file and
  // keeps the link, whether the link names the file or a folder on the way.
  const std::string latin1 = "caf\xE9";
  fs::create_directory(Native(latin1 + ".d"));
  WriteNative(latin1 + ".ini", "old");
  WriteNative(latin1 + ".d/f.ini", "old");
  fs::create_symlink(latin1 + ".ini", Native("link.ini"));
  fs::create_symlink(latin1 + ".d", Native("dir"));
  for (const char* path : {"link.ini", "dir/f.ini", "dir/new.ini"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(WriteFileData(Path(path), "new", 3));
    EXPECT_EQ(FileSize(Path(path)), 3u);
    auto buffer = std::make_unique<uint8_t[]>(16);
    uint32_t size = 0;
    ASSERT_TRUE(ReadFileData(Path(path), buffer, 16, size));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), size), "new");
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Native("link.ini"))));
  EXPECT_EQ(ReadNative(latin1 + ".ini"), "new");
  EXPECT_EQ(Entries(root_), (std::vector<std::string>{"caf\xE9.d", "caf\xE9.ini", "dir", "link.ini"}));
  EXPECT_EQ(Entries(Native(latin1 + ".d")), (std::vector<std::string>{"f.ini", "new.ini"}));
}

// Fails every close while a test holds it, as a file system that reports a failed
// write only at close does.
class FailingCloses {
 public:
  FailingCloses() {
    platform::SetFileCloseProbe([](int) { return EIO; });
  }
  ~FailingCloses() { platform::SetFileCloseProbe(nullptr); }
  FailingCloses(const FailingCloses&) = delete;
  FailingCloses& operator=(const FailingCloses&) = delete;
};

TEST_F(FileUtilTest, WriteThatFailsAtCloseIsAFailedWrite) {
  WriteNative("replaced.ini", "old");
  WriteNative("linked.ini", "old");  // two names: written in place
  fs::create_hard_link(Native("linked.ini"), Native("second.ini"));
  {
    FailingCloses failing;
    EXPECT_FALSE(WriteFileData(Path("replaced.ini"), "new", 3));
    EXPECT_FALSE(WriteFileData(Path("linked.ini"), "new", 3));
    EXPECT_FALSE(WriteFileData(Path("fresh.ini"), "new", 3));
    EXPECT_FALSE(WriteFileData(Path("empty.ini"), nullptr, 0));
  }
  EXPECT_EQ(ReadNative("replaced.ini"), "old");  // the replacement keeps the old content
  // A new file that failed is gone; nothing temporary stays.
  EXPECT_EQ(Entries(root_), (std::vector<std::string>{"linked.ini", "replaced.ini", "second.ini"}));

  // With closes that succeed, the same writes are made.
  for (const char* name : {"replaced.ini", "linked.ini", "fresh.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(WriteFileData(Path(name), "new", 3));
    EXPECT_EQ(ReadNative(name), "new");
  }
  EXPECT_EQ(ReadNative("second.ini"), "new");
}

// A link that another user may have planted in a sticky folder anyone can write is
// followed only when it belongs to this user or to the folder's owner.
TEST_F(FileUtilTest, LinkOfAnotherUserInASharedStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link owned by another user needs root";
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kStranger = 65533;
  const uid_t self = geteuid();
  struct Case {
    const char* what;
    fs::perms folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const fs::perms sticky = fs::perms(01777);
  const fs::perms open = fs::perms(0777);
  // clang-format off
  const Case cases[] = {
      {"another user's link",                       sticky, self,    kNobody,   false},
      {"a stranger's link in another's folder",     sticky, kNobody, kStranger, false},
      {"the folder owner's link",                   sticky, kNobody, kNobody,   true},
      {"this user's link",                          sticky, kNobody, self,      true},
      {"another user's link, folder not sticky",    open,   self,    kNobody,   true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shared = Native("shared");
    fs::create_directories(Native("home/dir"));
    WriteNative("home/keys", "secret");
    fs::create_directory(shared);
    fs::create_symlink(Native("home/keys"), shared / "x.ini");
    fs::create_symlink(Native("home/dir"), shared / "d");
    for (const char* link : {"x.ini", "d"}) ASSERT_EQ(lchown((shared / link).c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    fs::permissions(shared, c.folderMode);

    // A save through the link, a save through a linked folder on the way, a read.
    const bool saved = WriteFileData(Path("shared/x.ini"), "new", 3);
    const int saveError = platform::LastError();
    const bool savedInside = WriteFileData(Path("shared/d/sub/f.ini"), "new", 3);
    auto buffer = std::make_unique<uint8_t[]>(16);
    uint32_t size = 0;
    const bool read = ReadFileData(Path("shared/x.ini"), buffer, 16, size);
    EXPECT_EQ(saved, c.followed);
    EXPECT_EQ(savedInside, c.followed);
    EXPECT_EQ(read, c.followed);
    if (!c.followed) {
      EXPECT_EQ(saveError, EACCES);
    }
    EXPECT_EQ(ReadNative("home/keys"), c.followed ? "new" : "secret");
    EXPECT_EQ(fs::exists(Native("home/dir/sub/f.ini")), c.followed);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared / "x.ini")));
    fs::remove_all(shared);
    fs::remove_all(Native("home"));
  }
}

// Size, existence and removal walk the path as saves do: another user's link in a shared
// sticky folder is neither followed to give a size nor to remove what it leads to.
TEST_F(FileUtilTest, SizeExistenceAndRemovalDoNotFollowAPlantedLink) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link owned by another user needs root";
  constexpr uid_t kNobody = 65534;
  fs::create_directories(Native("home/dir/tree"));
  WriteNative("home/keys", "secret");
  WriteNative("home/dir/kept", "x");
  const fs::path shared = Native("shared");
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  fs::create_symlink(Native("home/keys"), shared / "x.ini");
  fs::create_symlink(Native("home/dir"), shared / "d");
  for (const char* link : {"x.ini", "d"}) ASSERT_EQ(lchown((shared / link).c_str(), kNobody, kNobody), 0);

  EXPECT_EQ(FileSize(Path("shared/x.ini")), kInvalidFileSize);
  EXPECT_EQ(lines_, std::vector<std::u16string>{u"FileSize: GetFileAttributesEx Error Code is 13"});
  EXPECT_FALSE(DirFile(Path("shared/d/kept"), 0, 0));
  EXPECT_FALSE(DirFile(Path("shared/d/kept"), 1, 0));
  EXPECT_FALSE(DirFile(Path("shared/d/tree"), 1, 0));
  EXPECT_FALSE(platform::DeleteFile(Path("shared/d/kept")));
  EXPECT_EQ(platform::LastError(), EACCES);
  EXPECT_FALSE(platform::RemoveDirectoryTree(Path("shared/d/tree")));
  EXPECT_EQ(ReadNative("home/dir/kept"), "x");
  EXPECT_TRUE(fs::is_directory(Native("home/dir/tree")));
  EXPECT_EQ(ReadNative("home/keys"), "secret");
  // The links themselves are the caller's to remove.
  EXPECT_TRUE(platform::DeleteFile(Path("shared/x.ini")));
  EXPECT_TRUE(platform::RemoveDirectoryTree(Path("shared/d")));
  EXPECT_EQ(Entries(shared), std::vector<std::string>{});
  EXPECT_EQ(ReadNative("home/keys"), "secret");
  EXPECT_EQ(ReadNative("home/dir/kept"), "x");
}

}  // namespace

// Another user swaps, in a sticky folder anyone may write, a folder of theirs with a link
// of theirs to a private folder, over and over, while this process saves a document into
// the folder by its name. Each save lands in the folder or is refused; none may follow
// the link. The kernel's own guard (fs.protected_symlinks) is turned off meanwhile, so
// that only the file layer's walk stands between the saves and the private folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ini/IniFileManager.h"
#include "platform/Utf.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
const char* const kSysctl = "/proc/sys/fs/protected_symlinks";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the machine's fs.protected_symlinks for a scope and gives back the old value.
class ProtectedSymlinks {
 public:
  // The reason it cannot be set, or nothing once it is set to `value`.
  std::optional<std::string> Set(const std::string& value) {
    old_ = ReadText(kSysctl);
    if (old_.empty()) return std::string("cannot read ") + kSysctl;
    if (old_ == value + "\n") return std::nullopt;
    if (!Write(value)) return std::string("cannot write ") + kSysctl + " (needs root and a writable /proc/sys)";
    changed_ = true;
    return std::nullopt;
  }
  ~ProtectedSymlinks() {
    if (changed_) Write(old_);
  }

 private:
  static bool Write(const std::string& value) {
    std::ofstream out(kSysctl);
    out << value;
    out.flush();
    return static_cast<bool>(out);
  }
  std::string old_;
  bool changed_ = false;
};

// A child process, as "nobody", that makes `folder` and `link` (to `target`) in `shared`
// and exchanges the two names until it is killed.
class Swapper {
 public:
  Swapper(const fs::path& shared, const fs::path& target) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const fs::path folder = shared / "d";
      const fs::path link = shared / "l";
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      // The death signal is cleared by the change of user: set it after.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1) _exit(2);
      if (mkdir(folder.c_str(), 0755) != 0 || symlink(target.c_str(), link.c_str()) != 0) _exit(2);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      close(ready[1]);
      for (;;) renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Swapper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(PlantedLinkRace, SavesNeverFollowAnotherUsersLinkSwappedInMidWay) {
  if (geteuid() != 0) GTEST_SKIP() << "the swapping user must be another user than the saving one: run as root";
  ProtectedSymlinks guard;
  if (const auto reason = guard.Set("0")) GTEST_SKIP() << *reason;

  std::string pattern = (fs::temp_directory_path() / "nf_planted_link_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::permissions(root, fs::perms(0755));
  const fs::path shared = root / "shared";
  const fs::path secret = root / "private";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  fs::create_directory(secret);
  fs::permissions(secret, fs::perms(0700));

  // Each round saves a new file: a new file's save takes the fewest steps, so the
  // swaps fall between them most often. Most saves are refused (they meet the link);
  // each one written is a save that could have been led astray between two of its
  // steps, so the rounds go on until 200 have been written.
  constexpr size_t kWritten = 200;
  constexpr int kMaxRounds = 20000;
  std::vector<std::pair<std::string, std::string>> written;  // name, text
  int rounds = 0;
  {
    Swapper swapper(shared, secret);
    ASSERT_TRUE(swapper.ready()) << "the swapping child did not start";
    for (; written.size() < kWritten && rounds < kMaxRounds; ++rounds) {
      const std::string name = "x" + std::to_string(rounds) + ".ini";
      IniFileManager doc;
      doc.SetInt(u"A", u"round", rounds);
      if (doc.SaveFile(platform::Utf8ToUtf16((shared / "d" / name).string())) != 0)
        written.emplace_back(name, platform::Utf16ToUtf8(doc.GetText()));
    }
  }

  RecordProperty("rounds", rounds);
  RecordProperty("written", static_cast<int>(written.size()));
  EXPECT_EQ(Entries(secret), std::vector<std::string>{}) << written.size() << " of " << rounds << " saves written";
  // What was written is in the swapped folder, under whichever name it has now.
  const fs::path folder = fs::is_symlink(shared / "d") ? shared / "l" : shared / "d";
  for (const auto& [name, text] : written) EXPECT_EQ(ReadText(folder / name), text) << name;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

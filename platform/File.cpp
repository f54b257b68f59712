#include "platform/File.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/Interrupted.h"
#include "platform/Utf.h"

namespace platform {

namespace {

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 form of a path; false for a path the system cannot name: EINVAL for one
// holding U+0000, EILSEQ for a lone surrogate, which has no UTF-8 form and would
// otherwise name the file called U+FFFD instead.
bool NativePath(std::u16string_view path, std::string& out) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    errno = EINVAL;
    return false;
  }
  for (size_t i = 0; i < path.size(); ++i) {
    if (!IsSurrogate(path[i])) continue;
    if (IsHighSurrogate(path[i]) && i + 1 < path.size() && IsLowSurrogate(path[i + 1])) {
      ++i;
      continue;
    }
    errno = EILSEQ;
    return false;
  }
  out = Utf16ToUtf8(path);
  return true;
}

constexpr int kMaxLinks = 40;  // as the kernel's; beyond it the walk fails with ELOOP
// A name that changes under the walk again and again (made and removed, a file and a
// link by turns) ends the walk after this many looks at it.
constexpr int kMaxRetries = 16;

// One name still to walk; `fromLink` when it came from a link's text, not the path.
struct Step {
  std::string name;
  bool fromLink = false;
};

// The names of `path` pushed so that the first is taken last from the back. A path that
// ends in "/" ends in "." too: its last name must be a folder.
void PushSteps(std::string_view path, bool fromLink, std::vector<Step>& pending) {
  std::vector<Step> steps;
  for (size_t at = 0; at < path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) steps.push_back({std::string(path.substr(at, slash - at)), fromLink});
    at = slash + 1;
  }
  if (!path.empty() && path.back() == '/') steps.push_back({".", fromLink});
  pending.insert(pending.end(), steps.rbegin(), steps.rend());
}

int OpenFolderAt(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// False, with EACCES, for a link of another user in a sticky folder that anyone may
// write (/tmp), unless the link belongs to the folder's owner, as the kernel's
// fs.protected_symlinks: there another user may plant a link that turns a write into
// one over this user's files.
bool LinkIsTrusted(int folder, const struct stat& link) {
  struct stat holder = {};
  if (::fstat(folder, &holder) != 0) return false;
  const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
  if (shared && link.st_uid != ::geteuid() && link.st_uid != holder.st_uid) {
    errno = EACCES;
    return false;
  }
  return true;
}

// Links of /proc (/proc/self, /proc/self/fd/N) lead to objects that have no name to
// walk to (a pipe, a deleted file); only the kernel can follow them.
bool OnProc(int fd) {
  struct statfs fs = {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What the last name of a path is taken as.
enum class Last {
  kFollow,       // links followed to the object, which must exist
  kName,         // the name itself, link or not, existing or not
  kMakeFolders,  // a folder, made (with the missing ones before it) where missing
};

// Where a walk ended: the folder holding the last name and the name; for Last::kFollow
// also the object (held with O_PATH) and its status.
struct Located {
  UniqueFd folder;
  std::string name;
  UniqueFd object;
  struct stat status = {};
  bool kernelFollows = false;  // the name is a link of /proc: open it following links
};

// Walks `path` one name at a time from the root or the working folder, each name opened
// relative to the folder held before it, without following it; a link is judged
// (LinkIsTrusted) on the very descriptor that will be read, then followed by its text.
bool WalkTo(const std::string& path, Last last, Located& out) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  UniqueFd folder(OpenFolderAt(path[0] == '/' ? "/" : "."));
  if (!folder) return false;
  std::vector<Step> pending;
  PushSteps(path, false, pending);
  if (pending.empty()) pending.push_back({".", false});  // "/" itself
  // The name itself is meant, even when written as a folder's ("dir/").
  if (last == Last::kName && pending.size() > 1 && pending.front().name == ".") pending.erase(pending.begin());
  int links = 0;
  int retries = 0;
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    const bool isLast = pending.empty();
    if (step.name == "." && !isLast) continue;
    if (isLast && last == Last::kName) {
      out.folder = std::move(folder);
      out.name = std::move(step.name);
      return true;
    }
    if (!isLast) {
      // A folder on the way is taken at once: O_DIRECTORY with O_NOFOLLOW opens no link
      // (ENOTDIR) and, unlike a bare O_PATH open, mounts an automounted folder.
      UniqueFd next(::openat(folder.Get(), step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next) {
        folder = std::move(next);
        retries = 0;
        continue;
      }
      if (errno != ENOTDIR && errno != ENOENT) return false;
    }
    UniqueFd child(::openat(folder.Get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      // Made only where the path itself names it: a link to a missing folder stays so.
      if (errno != ENOENT || last != Last::kMakeFolders || step.fromLink) return false;
      if (::mkdirat(folder.Get(), step.name.c_str(), 0777) != 0 && errno != EEXIST) return false;
      if (++retries > kMaxRetries) {  // removed again as often as it was made
        errno = ENOENT;
        return false;
      }
      pending.push_back(std::move(step));  // look at what is there now
      continue;
    }
    retries = 0;
    struct stat status = {};
    if (::fstat(child.Get(), &status) != 0) return false;
    bool kernelFollows = false;
    if (S_ISLNK(status.st_mode)) {
      if (!LinkIsTrusted(folder.Get(), status)) return false;
      if (++links > kMaxLinks) {
        errno = ELOOP;
        return false;
      }
      if (OnProc(child.Get())) {
        child.Reset(::openat(folder.Get(), step.name.c_str(), O_PATH | O_CLOEXEC));
        if (!child || ::fstat(child.Get(), &status) != 0) return false;
        kernelFollows = true;
      } else {
        std::string target(std::max<size_t>(static_cast<size_t>(std::max<off_t>(status.st_size, 0)), 4096) + 1, '\0');
        const ssize_t length = ::readlinkat(child.Get(), "", target.data(), target.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) >= target.size()) {
          errno = ENAMETOOLONG;
          return false;
        }
        target.resize(static_cast<size_t>(length));
        if (target.empty()) {
          errno = ENOENT;
          return false;
        }
        if (target[0] == '/') {
          folder.Reset(OpenFolderAt("/"));
          if (!folder) return false;
        }
        PushSteps(target, true, pending);  // a link to "/" gives "."
        continue;
      }
    }
    if (S_ISDIR(status.st_mode)) {
      if (!isLast) {
        folder = std::move(child);
        continue;
      }
      if (last == Last::kMakeFolders) return true;
    } else if (!isLast || last == Last::kMakeFolders) {
      errno = ENOTDIR;
      return false;
    }
    out.folder = std::move(folder);
    out.name = std::move(step.name);
    out.object = std::move(child);
    out.status = status;
    out.kernelFollows = kernelFollows;
    return true;
  }
  return true;  // unreachable: the last step returns
}

// NativePath, then WalkTo.
bool WalkPath(std::u16string_view path, Last last, Located& out) {
  std::string native;
  return NativePath(path, native) && WalkTo(native, last, out);
}

// Opens the object a walk found; the name may have changed since it was examined: a
// file put in its place is taken as it is, a link put there is examined in turn.
UniqueFd OpenWalked(std::u16string_view path, int flags, FilePlace* place) {
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    Located found;
    if (!WalkPath(path, Last::kFollow, found)) return UniqueFd();
    const int follow = found.kernelFollows ? 0 : O_NOFOLLOW;
    UniqueFd fd(RetryInterrupted(
        [&] { return ::openat(found.folder.Get(), found.name.c_str(), flags | follow | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd && errno == ELOOP && follow != 0) continue;  // a link now: walk again
    if (fd && place != nullptr) *place = FilePlace{std::move(found.folder), std::move(found.name)};
    return fd;
  }
  errno = ELOOP;
  return UniqueFd();
}

// Removes the entry `name` in `folder` with everything below it, links not followed.
void RemoveTreeAt(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) return;
  UniqueFd dir(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(dir.Get())) {
    while (const dirent* entry = ::readdir(listing)) {  // NOLINT(concurrency-mt-unsafe): a stream of its own
      const std::string_view child = entry->d_name;
      if (child != "." && child != "..") names.emplace_back(child);
    }
    // The names first, then the removals: a listing changed under it may skip names.
    for (const std::string& child : names) RemoveTreeAt(::dirfd(listing), child);
    ::closedir(listing);  // closes the descriptor too
    dir.Release();
  }
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

std::atomic<FileAttributesProbe> gAttributesProbe{nullptr};
std::atomic<FileCloseProbe> gCloseProbe{nullptr};

}  // namespace

int LastError() { return errno; }
void SetLastError(int error) { errno = error; }

bool GetFileAttributes(std::u16string_view path, FileAttributes& out) {
  Located found;
  if (!WalkPath(path, Last::kFollow, found)) return false;
  const struct stat& st = found.status;
  out = FileAttributes{};
  if (S_ISDIR(st.st_mode)) out.flags |= kFileAttributeDirectory;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) out.flags |= kFileAttributeReadOnly;
  if (out.flags == 0) out.flags = kFileAttributeNormal;
  out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  if (const FileAttributesProbe probe = gAttributesProbe.load(std::memory_order_acquire)) {
    const int error = errno;
    probe(path);
    errno = error;
  }
  return true;
}

void SetFileAttributesProbe(FileAttributesProbe probe) { gAttributesProbe.store(probe, std::memory_order_release); }

void SetFileCloseProbe(FileCloseProbe probe) { gCloseProbe.store(probe, std::memory_order_release); }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool DeleteFile(std::u16string_view path) {
  Located found;
  if (!WalkPath(path, Last::kName, found)) return false;
  return ::unlinkat(found.folder.Get(), found.name.c_str(), 0) == 0;
}

bool DeleteFile(const FilePlace& place) { return ::unlinkat(place.folder.Get(), place.name.c_str(), 0) == 0; }

bool RemoveDirectoryTree(std::u16string_view path) {
  Located found;
  if (!WalkPath(path, Last::kName, found)) return false;
  RemoveTreeAt(found.folder.Get(), found.name);
  struct stat st = {};
  return ::fstatat(found.folder.Get(), found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool CreateDirectoryChain(std::u16string_view path) {
  Located found;
  return WalkPath(path, Last::kMakeFolders, found);
}

UniqueFd OpenExistingForRead(std::u16string_view path) { return OpenWalked(path, O_RDONLY, nullptr); }

UniqueFd OpenExistingForReadWrite(std::u16string_view path, FilePlace* place) {
  return OpenWalked(path, O_RDWR, place);
}

UniqueFd CreateNewForReadWrite(std::u16string_view path, FilePlace* place) {
  Located found;
  if (!WalkPath(path, Last::kName, found)) return UniqueFd();
  UniqueFd fd(RetryInterrupted([&] {
    return ::openat(found.folder.Get(), found.name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  }));
  if (!fd) {
    // A link in the way is no file to create; one that would not be followed says so.
    const int error = errno;
    struct stat st = {};
    if (error == EEXIST && ::fstatat(found.folder.Get(), found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode) && !LinkIsTrusted(found.folder.Get(), st))
      return UniqueFd();
    errno = error;
    return UniqueFd();
  }
  if (place != nullptr) *place = FilePlace{std::move(found.folder), std::move(found.name)};
  return fd;
}

UniqueFd CreateTempBeside(const FilePlace& place, FilePlace& temp) {
  // A hidden name beside the target, so that a listing of the folder does not show it;
  // the target's name is cut short so that a long one still leaves room for the suffix,
  // between two characters, so that the name stays UTF-8 where the target's is.
  const std::string& name = place.name;
  size_t kept = std::min<size_t>(name.size(), 200);
  while (kept > 0 && kept < name.size() && (name[kept] & 0xC0) == 0x80) --kept;
  const std::string stem = "." + name.substr(0, kept) + ".";
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      // Without the pool, the clock still gives a name that an EEXIST moves past.
      timespec now = {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(attempt);
      for (unsigned char& byte : random) byte = static_cast<unsigned char>(mixed >>= 8);
    }
    std::string candidate = stem;
    for (const unsigned char byte : random) candidate += kLetters[byte % (sizeof kLetters - 1)];
    UniqueFd fd(RetryInterrupted([&] {
      return ::openat(place.folder.Get(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (fd) {
      temp.folder.Reset(::fcntl(place.folder.Get(), F_DUPFD_CLOEXEC, 0));
      if (!temp.folder) {
        const int error = errno;
        ::unlinkat(place.folder.Get(), candidate.c_str(), 0);
        errno = error;
        return UniqueFd();
      }
      temp.name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return UniqueFd();
  }
  errno = EEXIST;
  return UniqueFd();
}

bool CopyModeAndOwner(int likeFd, int fd) {
  struct stat like = {};
  struct stat own = {};
  if (::fstat(likeFd, &like) != 0 || ::fstat(fd, &own) != 0) return false;
  // Owner first: changing it clears the set-id bits that the mode may give back.
  if (like.st_uid != own.st_uid || like.st_gid != own.st_gid) {
    const uid_t uid = like.st_uid != own.st_uid ? like.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = like.st_gid != own.st_gid ? like.st_gid : static_cast<gid_t>(-1);
    if (::fchown(fd, uid, gid) != 0) return false;
  }
  return ::fchmod(fd, like.st_mode & 07777) == 0;
}

bool IsLoneRegularFile(int fd) {
  struct stat st = {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool SyncFile(int fd) {
  return RetryInterrupted([&] { return ::fsync(fd); }) == 0;
}

bool RenameOver(const FilePlace& from, const FilePlace& to) {
  return ::renameat(from.folder.Get(), from.name.c_str(), to.folder.Get(), to.name.c_str()) == 0;
}

bool SeekToStart(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

int64_t ReadFully(int fd, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = RetryInterrupted([&] { return ::read(fd, static_cast<char*>(buffer) + done, count - done); });
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFully(int fd, const void* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n =
        RetryInterrupted([&] { return ::write(fd, static_cast<const char*>(bytes) + done, count - done); });
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool TruncateAt(int fd, uint64_t size) {
  return RetryInterrupted([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool CloseFile(UniqueFd& fd) {
  if (!fd) {
    errno = EBADF;
    return false;
  }
  const FileCloseProbe probe = gCloseProbe.load(std::memory_order_acquire);
  const int injected = probe != nullptr ? probe(fd.Get()) : 0;
  const bool closed = fd.Close();
  if (injected != 0) {
    errno = injected;
    return false;
  }
  return closed;
}

}  // namespace platform

#include "platform/File.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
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

// The components of `path` pushed so that the first is taken last from the back.
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// Walks the path as the system will and refuses (EACCES) to follow a symbolic link in a
// sticky folder that anyone may write (/tmp) unless the link belongs to this user or to
// the folder's owner, as the kernel's fs.protected_symlinks does where it is on: there,
// another user may plant a link that turns a write into one over this user's files.
// Anything the walk cannot look at is left to the call that follows, which reports it.
bool LinksAreTrusted(const std::string& path) {
  if (path.empty()) return true;
  std::string done;  // the part walked so far, free of links; empty for "/"
  if (path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return true;
    done = cwd;
    std::free(cwd);
    if (done == "/") done.clear();
  }
  std::vector<std::string> pending;
  PushComponents(path, pending);
  constexpr int kMaxLinks = 40;  // as the kernel's; beyond it the call fails with ELOOP
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      done.resize(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    std::string next = done;
    next += '/';
    next += name;
    struct stat entry = {};
    if (::lstat(next.c_str(), &entry) != 0) return true;
    if (!S_ISLNK(entry.st_mode)) {
      if (!S_ISDIR(entry.st_mode)) return true;  // nothing further can be followed
      done = next;
      continue;
    }
    struct stat folder = {};
    if (::stat(done.empty() ? "/" : done.c_str(), &folder) != 0) return true;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid) {
      errno = EACCES;
      return false;
    }
    if (++links > kMaxLinks) return true;
    std::string target(static_cast<size_t>(entry.st_size > 0 ? entry.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return true;
    target.resize(static_cast<size_t>(length));
    if (!target.empty() && target[0] == '/') done.clear();
    PushComponents(target, pending);
  }
  return true;
}

// NativePath, then LinksAreTrusted.
bool TrustedNativePath(std::u16string_view path, std::string& out) {
  return NativePath(path, out) && LinksAreTrusted(out);
}

int OpenWith(std::u16string_view path, int flags, mode_t mode = 0) {
  std::string native;
  if (!TrustedNativePath(path, native)) return -1;
  return RetryInterrupted([&] { return ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode); });
}

std::atomic<FileAttributesProbe> gAttributesProbe{nullptr};
std::atomic<FileCloseProbe> gCloseProbe{nullptr};

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
    ::rmdir(path);
  else
    ::unlink(path);
  return 0;  // keep going past what cannot be removed
}

}  // namespace

int LastError() { return errno; }
void SetLastError(int error) { errno = error; }

bool GetFileAttributes(std::u16string_view path, FileAttributes& out) {
  std::string native;
  if (!NativePath(path, native)) return false;
  struct stat st = {};
  if (::stat(native.c_str(), &st) != 0) return false;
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

bool ResolvePath(std::u16string_view path, std::u16string& out) {
  std::string native;
  if (!TrustedNativePath(path, native)) return false;
  char* resolved = ::realpath(native.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string text(resolved);
  std::free(resolved);
  // A link may lead to a name that is no UTF-8, which a UTF-16 path cannot carry.
  out = Utf8ToUtf16(text);
  if (Utf16ToUtf8(out) == text) return true;
  errno = EILSEQ;
  return false;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool DeleteFile(std::u16string_view path) {
  std::string native;
  if (!NativePath(path, native)) return false;
  return ::unlink(native.c_str()) == 0;
}

bool RemoveDirectoryTree(std::u16string_view path) {
  std::string native;
  if (!NativePath(path, native)) return false;
  // Without FTW_CHDIR the walk keeps no process-wide state.
  ::nftw(native.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);  // NOLINT(concurrency-mt-unsafe)
  struct stat st = {};
  return ::lstat(native.c_str(), &st) != 0 && errno == ENOENT;
}

bool CreateDirectoryChain(std::u16string_view path) {
  std::string native;
  if (!TrustedNativePath(path, native)) return false;
  if (native.empty()) {
    errno = ENOENT;
    return false;
  }
  // Make each prefix that ends before a "/", then the whole path.
  for (size_t at = 1; at <= native.size(); ++at) {
    if (at < native.size() && native[at] != '/') continue;
    if (native[at - 1] == '/') continue;  // repeated or trailing separators
    const std::string prefix = native.substr(0, at);
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st = {};
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    errno = error == EEXIST ? ENOTDIR : error;
    return false;
  }
  return true;
}

int OpenExistingForRead(std::u16string_view path) { return OpenWith(path, O_RDONLY); }
int OpenExistingForReadWrite(std::u16string_view path) { return OpenWith(path, O_RDWR); }
int CreateNewForReadWrite(std::u16string_view path) { return OpenWith(path, O_RDWR | O_CREAT | O_EXCL, 0666); }

int CreateTempBeside(std::u16string_view path, std::u16string& tempPath) {
  std::string native;
  if (!NativePath(path, native)) return -1;
  // A hidden name beside the target, so that a listing of the folder does not show it;
  // the target's name is cut short so that a long one still leaves room for the suffix,
  // between two characters, so that the name stays UTF-8 and names this very file.
  const size_t nameStart = native.rfind('/') + 1;  // 0 for a bare name
  size_t kept = std::min<size_t>(native.size() - nameStart, 200);
  while (kept > 0 && nameStart + kept < native.size() && (native[nameStart + kept] & 0xC0) == 0x80) --kept;
  const std::string pattern = native.substr(0, nameStart) + "." + native.substr(nameStart, kept) + ".XXXXXX";
  if (!LinksAreTrusted(pattern)) return -1;
  std::string attempt;
  const int fd = RetryInterrupted([&] {
    attempt = pattern;  // a failed try may have changed the template
    return ::mkostemp(attempt.data(), O_CLOEXEC);
  });
  if (fd < 0) return -1;
  tempPath = Utf8ToUtf16(attempt);
  return fd;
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

bool RenameOver(std::u16string_view from, std::u16string_view to) {
  std::string nativeFrom;
  std::string nativeTo;
  if (!NativePath(from, nativeFrom) || !NativePath(to, nativeTo)) return false;
  return ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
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

bool CloseFile(int fd) {
  if (fd < 0) return false;
  const FileCloseProbe probe = gCloseProbe.load(std::memory_order_acquire);
  const int injected = probe != nullptr ? probe(fd) : 0;
  // The descriptor is gone after an interrupted close as well; only a real error counts.
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  if (injected != 0) {
    errno = injected;
    return false;
  }
  return closed;
}

}  // namespace platform

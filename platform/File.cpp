#include "platform/File.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Interrupted.h"
#include "platform/Utf.h"

namespace platform {

namespace {

// The UTF-8 form of a path; false (EINVAL) for a path the system cannot name.
bool NativePath(std::u16string_view path, std::string& out) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    errno = EINVAL;
    return false;
  }
  out = Utf16ToUtf8(path);
  return true;
}

int OpenWith(std::u16string_view path, int flags, mode_t mode = 0) {
  std::string native;
  if (!NativePath(path, native)) return -1;
  return RetryInterrupted([&] { return ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode); });
}

std::atomic<FileAttributesProbe> gAttributesProbe{nullptr};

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

bool ResolvePath(std::u16string_view path, std::u16string& out) {
  std::string native;
  if (!NativePath(path, native)) return false;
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
  if (!NativePath(path, native)) return false;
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
  // the target's name is cut short so that a long one still leaves room for the suffix.
  const size_t nameStart = native.rfind('/') + 1;  // 0 for a bare name
  const std::string pattern = native.substr(0, nameStart) + "." + native.substr(nameStart, 200) + ".XXXXXX";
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

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform

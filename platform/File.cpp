#include "platform/File.h"

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
  int fd;
  do {
    fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0) return false;
  out = FileAttributes{};
  if (S_ISDIR(st.st_mode)) out.flags |= kFileAttributeDirectory;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) out.flags |= kFileAttributeReadOnly;
  if (out.flags == 0) out.flags = kFileAttributeNormal;
  out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

bool DeleteFile(std::u16string_view path) {
  std::string native;
  if (!NativePath(path, native)) return false;
  return ::unlink(native.c_str()) == 0;
}

bool RemoveDirectoryTree(std::u16string_view path) {
  std::string native;
  if (!NativePath(path, native)) return false;
  ::nftw(native.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  struct stat st{};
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
    struct stat st{};
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    errno = error == EEXIST ? ENOTDIR : error;
    return false;
  }
  return true;
}

int OpenExistingForRead(std::u16string_view path) { return OpenWith(path, O_RDONLY); }
int OpenExistingForReadWrite(std::u16string_view path) { return OpenWith(path, O_RDWR); }
int CreateNewForReadWrite(std::u16string_view path) {
  return OpenWith(path, O_RDWR | O_CREAT | O_EXCL, 0666);
}

bool SeekToStart(int fd) { return ::lseek(fd, 0, SEEK_SET) == 0; }

int64_t ReadFully(int fd, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFully(int fd, const void* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, static_cast<const char*>(bytes) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool TruncateAt(int fd, uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform

#include "base/FileUtil.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/Debug.h"
#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Utf.h"

namespace {

void AttributesDiagnostic(int error) {
  platform::OutputDebugString(u"FileSize: GetFileAttributesEx Error Code is " +
                              platform::WidenAscii(std::to_string(error)));
}

void DirectoryDiagnostic(std::u16string_view path, int error) {
  platform::OutputDebugString(u"DirFile: SHCreateDirectoryEx(NULL, " + std::u16string(path) +
                              u", NULL) Error Code is " + platform::WidenAscii(std::to_string(error)));
}

void DeleteDiagnostic(std::u16string_view path, int error) {
  platform::OutputDebugString(u"DirFile: DeleteFile(" + std::u16string(path) + u") Error Code is " +
                              platform::WidenAscii(std::to_string(error)));
}

// Closes the descriptor when the scope ends, whichever way it ends, unless Close() did
// already: a written file is closed there, because a close can report a failed write.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) platform::CloseFile(fd_);
  }
  bool Close() { return platform::CloseFile(std::exchange(fd_, -1)); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

enum class Replacement { kDone, kFailed, kInPlace };

// Writes the new content to a file beside the existing one (open as `fd`) and renames
// it over the old, so that a write that fails half-way (disk full, quota, file-size
// limit) leaves the old content whole. kInPlace where that cannot be done without
// changing what the file is: a folder this caller cannot write, an owner or mode that
// cannot be given to a new file, a file with other names (hard links), one mounted on
// its own, or no regular file at all.
Replacement ReplaceBeside(std::u16string_view path, int fd, const void* bytes, size_t count) {
  if (!platform::IsLoneRegularFile(fd)) return Replacement::kInPlace;
  // A symbolic link stays a link: the file it names is the one replaced.
  std::u16string target;
  if (!platform::ResolvePath(path, target)) target = std::u16string(path);
  std::u16string temp;
  const int tempFd = platform::CreateTempBeside(target, temp);
  if (tempFd < 0) {
    const int error = platform::LastError();
    const bool folderRefused = error == EACCES || error == EPERM || error == EROFS;
    return folderRefused ? Replacement::kInPlace : Replacement::kFailed;
  }
  Replacement result = Replacement::kFailed;
  {
    FileCloser closer(tempFd);
    if (!platform::CopyModeAndOwner(fd, tempFd)) {
      result = Replacement::kInPlace;
    } else if (platform::WriteFully(tempFd, bytes, count) == static_cast<int64_t>(count) &&
               platform::SyncFile(tempFd) && closer.Close()) {
      result = Replacement::kDone;
    }
  }
  if (result == Replacement::kDone && !platform::RenameOver(temp, target)) {
    // A file mounted on its own (a bind mount) cannot be renamed over.
    const int error = platform::LastError();
    result = error == EBUSY || error == EXDEV ? Replacement::kInPlace : Replacement::kFailed;
  }
  // The folder is not flushed: after a crash it shows the old file or the new one,
  // both whole, and a save is not made to wait for a second flush.
  if (result != Replacement::kDone) platform::DeleteFile(temp);
  return result;
}

}  // namespace

std::u16string GetEnvironmentText(std::u16string_view name, std::u16string_view defaultText) {
  // The environment hands out the whole value at once, so no buffer can be too small.
  std::optional<std::u16string> value = platform::GetEnv(name);
  if (!value || value->empty()) return std::u16string(defaultText);
  const size_t zero = value->find(u'\0');
  if (zero != std::u16string::npos) value->resize(zero);
  return std::move(*value);
}

std::u16string GetEnvironmentText(std::u16string_view name, const char16_t* defaultText) {
  return GetEnvironmentText(name, defaultText == nullptr ? std::u16string_view() : std::u16string_view(defaultText));
}

uint32_t FileSize(std::u16string_view path, uint32_t* attributes) {
  platform::FileAttributes info;
  if (!platform::GetFileAttributes(path, info)) {
    AttributesDiagnostic(platform::LastError());
    return kInvalidFileSize;
  }
  if (attributes != nullptr) *attributes = info.flags;
  return static_cast<uint32_t>(info.size);
}

bool DirFile(std::u16string_view path, int deleteIt, int create) {
  platform::FileAttributes info;
  if (platform::GetFileAttributes(path, info)) {
    if (deleteIt != 0) {
      if ((info.flags & platform::kFileAttributeDirectory) != 0) {
        platform::RemoveDirectoryTree(path);
      } else if (!platform::DeleteFile(path)) {
        DeleteDiagnostic(path, platform::LastError());
      }
    }
    return true;
  }
  if (create != 0 && !platform::CreateDirectoryChain(path)) DirectoryDiagnostic(path, platform::LastError());
  return false;
}

bool ReadFileData(std::u16string_view path, std::unique_ptr<uint8_t[]>& buffer, uint32_t capacity, uint32_t& size) {
  if (!DirFile(path, 0, 0)) return false;
  platform::FileAttributes info;
  if (!platform::GetFileAttributes(path, info)) {
    AttributesDiagnostic(platform::LastError());
    size = kInvalidFileSize;
    return false;
  }
  size = static_cast<uint32_t>(info.size);
  if (size == 0 || size == kInvalidFileSize || size > capacity || buffer == nullptr) return false;

  const int fd = platform::OpenExistingForRead(path);
  if (fd < 0) return false;
  FileCloser closer(fd);
  if (!platform::SeekToStart(fd)) return false;
  if (platform::ReadFully(fd, buffer.get(), size) == static_cast<int64_t>(size)) return true;
  buffer.reset();
  return false;
}

bool WriteFileData(std::u16string_view path, const void* bytes, size_t count) {
  if (bytes == nullptr && count != 0) return false;
  if (DirFile(path, 0, 0)) {
    platform::FileAttributes info;
    if (!platform::GetFileAttributes(path, info)) {
      AttributesDiagnostic(platform::LastError());
      return false;
    }
    // Opened first, so that a file this caller may not write stays refused even where
    // the folder would let a new file take its place.
    const int fd = platform::OpenExistingForReadWrite(path);
    if (fd < 0) return false;
    FileCloser closer(fd);
    switch (ReplaceBeside(path, fd, bytes, count)) {
      case Replacement::kDone: return true;
      case Replacement::kFailed: return false;
      case Replacement::kInPlace: break;
    }
    if (!platform::SeekToStart(fd)) return false;
    if (platform::WriteFully(fd, bytes, count) != static_cast<int64_t>(count)) return false;
    // Cut off what is left of a longer old content; a file that keeps it is not saved.
    // A write error may show only at the flush or the close (NFS, quota).
    return platform::TruncateAt(fd, count) && platform::SyncFile(fd) && closer.Close();
  }

  int fd = platform::CreateNewForReadWrite(path);
  if (fd < 0) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos) return false;
    DirFile(path.substr(0, slash + 1), 0, 1);
    fd = platform::CreateNewForReadWrite(path);
    if (fd < 0) return false;
  }
  bool written;
  {
    FileCloser closer(fd);
    written = platform::WriteFully(fd, bytes, count) == static_cast<int64_t>(count) && platform::SyncFile(fd);
    written = closer.Close() && written;
  }
  // A file that did not take the content whole is no saved file: it goes again.
  if (!written) DirFile(path, 1, 0);
  return written;
}

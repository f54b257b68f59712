#include "base/FileUtil.h"

#include <cerrno>
#include <optional>
#include <string>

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

enum class Replacement { kDone, kFailed, kInPlace };

// Writes the new content to a file beside the existing one (open as `fd`, its name at
// `place`, where every link on its path led) and renames it over the old, so that a
// write that fails half-way (disk full, quota, file-size limit) leaves the old content
// whole; a link stays a link to the replaced file. kInPlace where that cannot be done
// without changing what the file is: a folder this caller cannot write, an owner or mode
// that cannot be given to a new file, a file with other names (hard links), one mounted
// on its own, or no regular file at all.
Replacement ReplaceBeside(const platform::FilePlace& place, int fd, const void* bytes, size_t count) {
  if (!platform::IsLoneRegularFile(fd)) return Replacement::kInPlace;
  platform::FilePlace temp;
  platform::UniqueFd tempFd = platform::CreateTempBeside(place, temp);
  if (!tempFd) {
    const int error = platform::LastError();
    const bool folderRefused = error == EACCES || error == EPERM || error == EROFS;
    return folderRefused ? Replacement::kInPlace : Replacement::kFailed;
  }
  Replacement result = Replacement::kFailed;
  if (!platform::CopyModeAndOwner(fd, tempFd.Get())) {
    result = Replacement::kInPlace;
  } else if (platform::WriteFully(tempFd.Get(), bytes, count) == static_cast<int64_t>(count) &&
             platform::SyncFile(tempFd.Get()) && platform::CloseFile(tempFd)) {
    result = Replacement::kDone;
  }
  tempFd.Reset();
  if (result == Replacement::kDone && !platform::RenameOver(temp, place)) {
    // A file mounted on its own (a bind mount) cannot be renamed over.
    const int error = platform::LastError();
    result = error == EBUSY || error == EXDEV ? Replacement::kInPlace : Replacement::kFailed;
  }
  // The folder is not flushed: after a crash it shows the old file or the new one,
  // both whole, and a save is not made to wait for a second flush.
  if (result != Replacement::kDone) {
    const int error = platform::LastError();
    platform::DeleteFile(temp);
    platform::SetLastError(error);
  }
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

  const platform::UniqueFd fd = platform::OpenExistingForRead(path);
  if (!fd) return false;
  if (!platform::SeekToStart(fd.Get())) return false;
  if (platform::ReadFully(fd.Get(), buffer.get(), size) == static_cast<int64_t>(size)) return true;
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
    platform::FilePlace place;
    platform::UniqueFd fd = platform::OpenExistingForReadWrite(path, &place);
    if (!fd) return false;
    switch (ReplaceBeside(place, fd.Get(), bytes, count)) {
      case Replacement::kDone: return true;
      case Replacement::kFailed: return false;
      case Replacement::kInPlace: break;
    }
    if (!platform::SeekToStart(fd.Get())) return false;
    if (platform::WriteFully(fd.Get(), bytes, count) != static_cast<int64_t>(count)) return false;
    // Cut off what is left of a longer old content; a file that keeps it is not saved.
    // A write error may show only at the flush or the close (NFS, quota).
    return platform::TruncateAt(fd.Get(), count) && platform::SyncFile(fd.Get()) && platform::CloseFile(fd);
  }

  platform::FilePlace place;
  platform::UniqueFd fd = platform::CreateNewForReadWrite(path, &place);
  if (!fd) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string_view::npos) return false;
    DirFile(path.substr(0, slash + 1), 0, 1);
    fd = platform::CreateNewForReadWrite(path, &place);
    if (!fd) return false;
  }
  bool written =
      platform::WriteFully(fd.Get(), bytes, count) == static_cast<int64_t>(count) && platform::SyncFile(fd.Get());
  written = platform::CloseFile(fd) && written;
  // A file that did not take the content whole is no saved file: it goes again, the
  // very file made here, whatever its path names now.
  if (!written) {
    const int error = platform::LastError();
    if (!platform::DeleteFile(place)) DeleteDiagnostic(path, platform::LastError());
    platform::SetLastError(error);
  }
  return written;
}

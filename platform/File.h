#pragma once
// Files and directories for the library's file utilities, as thin wrappers over POSIX.
// Paths are UTF-16 texts ("/"-separated), passed to the system as UTF-8; a path holding
// U+0000 is refused (EINVAL), one holding a lone surrogate too (EILSEQ): it has no UTF-8
// form, and any stand-in would name another file. Every call that fails returns false or
// -1 and leaves the reason in LastError() (errno of the calling thread). EINTR is retried
// here. Callable from any thread; nothing is shared between calls.
//
// The calls that open, resolve or create (the Open* and Create* calls, ResolvePath)
// refuse with EACCES to follow a symbolic link, anywhere on the path, that sits in a
// sticky folder anyone may write (/tmp) and belongs neither to this user nor to the
// folder's owner: another user may have planted it there to point at this user's files.
// The kernel does the same with fs.protected_symlinks, which is not on everywhere.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Attribute flags, with the values the library's callers expect.
constexpr uint32_t kFileAttributeReadOnly = 0x1;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeNormal = 0x80;  // a file with no other flag

struct FileAttributes {
  uint32_t flags = 0;
  uint64_t size = 0;  // 0 for anything that is not a regular file
};

int LastError();
void SetLastError(int error);

// The attributes of a path, symbolic links followed.
bool GetFileAttributes(std::u16string_view path, FileAttributes& out);

// Test seam: when set, called after every successful GetFileAttributes with its path,
// on the calling thread, so that a test can change a file between the queries of one
// operation. Null (the default) turns it off.
using FileAttributesProbe = void (*)(std::u16string_view path);
void SetFileAttributesProbe(FileAttributesProbe probe);

// Test seam: when set, CloseFile calls it with the descriptor before closing it; a
// nonzero result is an error code that the close then reports (the descriptor is closed
// all the same), as a file system that reports a failed write only at close (NFS, a
// quota) does. Null (the default) turns it off.
using FileCloseProbe = int (*)(int fd);
void SetFileCloseProbe(FileCloseProbe probe);

// The path with every symbolic link and "." or ".." resolved; false when it cannot be,
// or when the result is no UTF-8 and so has no UTF-16 form.
bool ResolvePath(std::u16string_view path, std::u16string& out);

// Whether the open descriptor `fd` is a terminal (isatty).
bool IsTerminal(int fd);

// Removes a file (or a symbolic link).
bool DeleteFile(std::u16string_view path);

// Removes a directory with everything inside it, permanently. Symbolic links inside are
// removed, never followed. Best effort: it goes on past entries it cannot remove.
bool RemoveDirectoryTree(std::u16string_view path);

// Creates a directory and every missing parent; false when one cannot be made or the
// path exists already as a file.
bool CreateDirectoryChain(std::u16string_view path);

// Opening: an existing file read-only or read-write, or a new file read-write that must
// not exist yet (mode 0666 before the umask). Descriptors are close-on-exec and
// non-blocking, so a FIFO never stalls the caller. -1 on failure.
int OpenExistingForRead(std::u16string_view path);
int OpenExistingForReadWrite(std::u16string_view path);
int CreateNewForReadWrite(std::u16string_view path);

// A new, empty file in the folder of `path`, named after it with a unique suffix,
// open read-write with mode 0600; its path goes to `tempPath`. -1 on failure (EACCES,
// EPERM or EROFS when the folder cannot be written).
int CreateTempBeside(std::u16string_view path, std::u16string& tempPath);

// Gives the file open as `fd` the permission bits of the file open as `likeFd`, and its
// owner and group where they differ from the new file's; false when any of them cannot
// be given.
bool CopyModeAndOwner(int likeFd, int fd);

// True for a regular file with a single name: renaming another file over it changes
// what no other name shows.
bool IsLoneRegularFile(int fd);

// Flushes the file's data to the device.
bool SyncFile(int fd);
// Renames `from` over `to` in one step: `to` is either the old file or the new one.
bool RenameOver(std::u16string_view from, std::u16string_view to);

bool SeekToStart(int fd);
// Read or write up to `count` bytes, retrying short transfers until all are moved, the
// file ends or an error stops it; the number of bytes moved, or -1 when nothing was moved
// because of an error.
int64_t ReadFully(int fd, void* buffer, size_t count);
int64_t WriteFully(int fd, const void* bytes, size_t count);
bool TruncateAt(int fd, uint64_t size);
// Closes the descriptor; false when the close reports an error (a write that failed
// late), or for -1. The descriptor is gone either way.
bool CloseFile(int fd);

}  // namespace platform

#pragma once
// Files and directories for the library's file utilities, as thin wrappers over POSIX.
// Paths are UTF-16 texts ("/"-separated), passed to the system as UTF-8; a path holding
// U+0000 is refused (EINVAL), one holding a lone surrogate too (EILSEQ): it has no UTF-8
// form, and any stand-in would name another file. Every call that fails returns false or
// an empty descriptor and leaves the reason in LastError() (errno of the calling
// thread). EINTR is retried here. Callable from any thread; nothing is shared between
// calls.
//
// Every call given a path walks it one name at a time from a folder held open (the
// root, or the working folder), never letting the system follow a symbolic link by
// name: a link is examined where it is found and followed by its text, and the file is
// then opened, created, renamed or removed relative to the folder the walk holds. A
// name swapped for a link between two steps is therefore never followed unexamined. A
// step that cannot be examined fails the call. The walk refuses with EACCES to follow a
// symbolic link, anywhere on the path, that sits in a sticky folder anyone may write
// (/tmp) and belongs neither to this user nor to the folder's owner: another user may
// have planted it there to point at this user's files. The kernel does the same with
// fs.protected_symlinks, which is not on everywhere. Links on /proc are left to the
// kernel, which follows them to the very object (/dev/stdin, /proc/self/fd/N).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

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

// The attributes of a path, symbolic links followed (as the walk follows them).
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

// Whether the open descriptor `fd` is a terminal (isatty).
bool IsTerminal(int fd);

// Where a name lives once every link on its path was followed: the folder, held open,
// and the name in it (the system's bytes, UTF-8 or not). Calls given a place act in
// that very folder, whatever is renamed on the path meanwhile. Filled by the calls that
// open or create; callers only pass it on.
struct FilePlace {
  UniqueFd folder;
  std::string name;
};

// Removes a file (or a symbolic link: the last name is not followed).
bool DeleteFile(std::u16string_view path);
bool DeleteFile(const FilePlace& place);

// Removes a directory with everything inside it, permanently. Symbolic links inside are
// removed, never followed. Best effort: it goes on past entries it cannot remove.
bool RemoveDirectoryTree(std::u16string_view path);

// Creates a directory and every missing parent; false when one cannot be made or the
// path exists already as a file. A missing name is made only where the path names it:
// a link to a missing folder is not made good.
bool CreateDirectoryChain(std::u16string_view path);

// Opening: an existing file read-only or read-write (links followed to the end), or a
// new file read-write whose name must not exist yet, not even as a link (mode 0666
// before the umask). Descriptors are close-on-exec and non-blocking, so a FIFO never
// stalls the caller. `place`, when given, receives where the file's name is. An empty
// descriptor on failure.
UniqueFd OpenExistingForRead(std::u16string_view path);
UniqueFd OpenExistingForReadWrite(std::u16string_view path, FilePlace* place = nullptr);
UniqueFd CreateNewForReadWrite(std::u16string_view path, FilePlace* place = nullptr);

// A new, empty file in the folder of `place`, named after it with a unique suffix,
// open read-write with mode 0600; where it is goes to `temp`. Empty on failure (EACCES,
// EPERM or EROFS when the folder cannot be written).
UniqueFd CreateTempBeside(const FilePlace& place, FilePlace& temp);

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
bool RenameOver(const FilePlace& from, const FilePlace& to);

bool SeekToStart(int fd);
// Read or write up to `count` bytes, retrying short transfers until all are moved, the
// file ends or an error stops it; the number of bytes moved, or -1 when nothing was moved
// because of an error.
int64_t ReadFully(int fd, void* buffer, size_t count);
int64_t WriteFully(int fd, const void* bytes, size_t count);
bool TruncateAt(int fd, uint64_t size);
// Closes the file; false when the close reports an error (a write that failed late),
// or when `fd` holds none. The descriptor is gone either way.
bool CloseFile(UniqueFd& fd);

}  // namespace platform

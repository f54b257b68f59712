#pragma once
// File and environment utilities: stateless free functions around the operating system.
//
// Failures come back as results. Three conditions also write one line to the debug
// channel (platform/Debug.h): unreadable attributes ("FileSize: GetFileAttributesEx Error
// Code is %d"), a failed directory creation and a failed file deletion (DirFile); the
// numbers are the thread's last error (errno) at the time of writing. Everything else
// fails silently. Callable from any thread at once; two writers of one file are not
// coordinated.
//
// Paths are UTF-16 texts with "/" as the separator. Sizes are the low 32 bits of the
// file's size; 0xFFFFFFFF means failure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr uint32_t kInvalidFileSize = 0xFFFFFFFFu;

// The variable's value, whatever its length; the default when it is missing or empty.
std::u16string GetEnvironmentText(std::u16string_view name, std::u16string_view defaultText);
// A null default gives the empty text.
std::u16string GetEnvironmentText(std::u16string_view name, const char16_t* defaultText = nullptr);

// The low 32 bits of the file's size (0 for a directory), with the attribute flags
// (platform/File.h) stored in `attributes` when given; kInvalidFileSize and the
// attributes diagnostic when the attributes cannot be read, a missing path included.
uint32_t FileSize(std::u16string_view path, uint32_t* attributes = nullptr);

// True when the path existed before the call. An existing path is deleted when
// `deleteIt` is set: a directory with all it contains, permanently; a file alone. A
// missing path is created as a directory, with every missing parent, when `create` is
// set; the result is still false then.
bool DirFile(std::u16string_view path, int deleteIt, int create);

// Reads the whole file into `buffer` (room for `capacity` bytes) and stores its size in
// `size`. False when the path is missing, the file is empty or larger than the capacity,
// or cannot be opened. When the file cannot be read to its full size the buffer is
// released (set to null) as well.
bool ReadFileData(std::u16string_view path, std::unique_ptr<uint8_t[]>& buffer, uint32_t capacity, uint32_t& size);

// Replaces the file's content with `count` bytes, creating the file, and its directory
// when that is missing. True when all bytes were written. An existing file that this
// caller may not write is refused. Otherwise the bytes go to a new file beside it (same
// folder, same mode, owner and group) that is flushed and renamed over it, so a write
// that fails leaves the old content whole; a symbolic link stays a link to the replaced
// file. Where no such file can be made (a folder this caller cannot write, an owner it
// cannot give, a file mounted on its own) or would change what the file is (hard links,
// no regular file), the file is written in place and a failed write leaves new bytes
// over the old content. A write counts only once the file is flushed and closed without
// error (some file systems report a failed write only then). A new file that did not
// take all the bytes is deleted again.
bool WriteFileData(std::u16string_view path, const void* bytes, size_t count);

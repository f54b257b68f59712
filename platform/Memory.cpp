#include "platform/Memory.h"

#include <string_view>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

bool ReadWord(uintptr_t address, uintptr_t& out) { return ReadOwnMemory(address, &out, sizeof out); }

// A type name as the ABI writes it; a leading "*" only asks for comparison by address.
std::string_view Bare(const char* name) {
  std::string_view text(name);
  if (!text.empty() && text.front() == '*') text.remove_prefix(1);
  return text;
}

}  // namespace

bool ReadOwnMemory(uintptr_t address, void* out, size_t size) {
  if (size == 0) return true;
  if (address == 0) return false;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool HoldsObjectOfType(uintptr_t address, const std::type_info& type) {
  // object -> virtual table; the word before the table -> type_info; its second word ->
  // the type's name.
  uintptr_t table = 0;
  uintptr_t info = 0;
  uintptr_t name = 0;
  if (!ReadWord(address, table) || table < sizeof(uintptr_t)) return false;
  if (!ReadWord(table - sizeof(uintptr_t), info) || !ReadWord(info + sizeof(uintptr_t), name)) return false;
  const std::string_view wanted = Bare(type.name());
  char found[256];
  if (wanted.size() + 1 > sizeof found || !ReadOwnMemory(name, found, 1)) return false;
  // The name and its terminating zero, no further: what follows may be unmapped.
  if (!ReadOwnMemory(name + (found[0] == '*' ? 1 : 0), found, wanted.size() + 1)) return false;
  return std::string_view(found, wanted.size()) == wanted && found[wanted.size()] == '\0';
}

}  // namespace platform

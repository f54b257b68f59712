#pragma once
// Checked reads of this process's own memory, for addresses that come from outside the
// code that uses them (the environment): a bad address fails instead of faulting.
// Callable from any thread.

#include <cstddef>
#include <cstdint>
#include <typeinfo>

namespace platform {

// Copies `size` bytes at `address` into `out` through the kernel; false when they are
// not all mapped and readable.
bool ReadOwnMemory(uintptr_t address, void* out, size_t size);

// Whether `address` holds a polymorphic object whose dynamic type is `type`, told by
// the type's name (Itanium C++ ABI), so that the same class compiled into another
// module of the process matches too. Reads only through ReadOwnMemory.
bool HoldsObjectOfType(uintptr_t address, const std::type_info& type);

}  // namespace platform

/*
 * Owns one dlopen handle per Module. Load opens it, Symbol looks names up in it with dlsym, and
 * the destructor closes it, so the object stays mapped exactly as long as its Module lives.
 */
#include "platform/Module.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps the message per thread
      *error = why != nullptr ? why : "dlopen failed";
    }
    return nullptr;
  }
  return std::unique_ptr<Module>(new Module(handle));
}

Module::~Module() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* Module::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

}  // namespace platform

#pragma once
// A shared object loaded into the running process. A module linked with its own copy
// of the library keeps its own static storage; modules of one process meet only through
// what they publish (see the notification center). Load and unload from one thread.

#include <memory>
#include <string>

namespace platform {

class Module {
 public:
  // Loads the shared object at `path`, resolving every symbol now and keeping them out
  // of the global scope. Null on failure, with the loader's reason in *error.
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error = nullptr);

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  // Unloads the module; nothing of it may be running or referenced any more.
  ~Module();

  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  // An exported function by name, cast to the caller's signature; null when missing.
  template <class Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  explicit Module(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform

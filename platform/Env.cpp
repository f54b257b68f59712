/*
 * Reads, sets and removes process environment variables given as UTF-16, converting names and
 * values to UTF-8 and holding one process-wide mutex around each environment call.
 */
#include "platform/Env.h"

#include <cstdlib>
#include <mutex>

#include "platform/Utf.h"

namespace platform {

namespace {
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Rejects empty names, and names with '=' or NUL, which a "name=value" C string could not hold
// intact.
bool ValidName(std::u16string_view name) {
  return !name.empty() && name.find(u'=') == std::u16string_view::npos && name.find(u'\0') == std::u16string_view::npos;
}
}  // namespace

std::optional<std::u16string> GetEnv(std::u16string_view name) {
  if (!ValidName(name)) return std::nullopt;
  const std::string key = Utf16ToUtf8(name);
  std::lock_guard<std::mutex> hold(Lock());
  const char* value = std::getenv(key.c_str());  // NOLINT(concurrency-mt-unsafe): under the environment lock
  if (value == nullptr) return std::nullopt;
  // Copied while the lock is held, since a later setenv may invalidate the pointer getenv
  // returned.
  return Utf8ToUtf16(value);
}

bool SetEnv(std::u16string_view name, std::u16string_view value) {
  // A NUL would silently cut the value short.
  if (!ValidName(name) || value.find(u'\0') != std::u16string_view::npos) return false;
  const std::string key = Utf16ToUtf8(name);
  const std::string text = Utf16ToUtf8(value);
  std::lock_guard<std::mutex> hold(Lock());
  return ::setenv(key.c_str(), text.c_str(), 1) == 0;  // NOLINT(concurrency-mt-unsafe): under the environment lock
}

bool UnsetEnv(std::u16string_view name) {
  if (!ValidName(name)) return false;
  const std::string key = Utf16ToUtf8(name);
  std::lock_guard<std::mutex> hold(Lock());
  return ::unsetenv(key.c_str()) == 0;  // NOLINT(concurrency-mt-unsafe): under the environment lock
}

}  // namespace platform

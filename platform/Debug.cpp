#include "platform/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Utf.h"

namespace platform {

namespace {
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
DebugSink& Sink() {
  static DebugSink s;
  return s;
}
}  // namespace

void OutputDebugString(std::u16string_view line) {
  std::lock_guard<std::mutex> hold(Lock());
  if (Sink()) {
    Sink()(line);
    return;
  }
  static const bool enabled = std::getenv("TQ_DEBUG_OUTPUT") != nullptr;
  if (!enabled) return;
  std::string text = Utf16ToUtf8(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> hold(Lock());
  DebugSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace platform

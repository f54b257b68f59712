#include "platform/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Utf.h"

namespace platform {

namespace {

// Held while a line is written, so lines never interleave and a sink that is being
// replaced has finished when SetDebugSink returns. Recursive, because a sink may
// itself write a line (through a utility that reports its failure).
std::recursive_mutex& Lock() {
  static std::recursive_mutex m;
  return m;
}

// Shared with the call in progress, so a sink that replaces itself keeps running on
// an object that stays alive until it returns.
std::shared_ptr<const DebugSink>& Sink() {
  static std::shared_ptr<const DebugSink> s;
  return s;
}

// Set on a thread while it runs the sink: a line written from inside the sink goes to
// the default output instead of back into the sink, which would never end.
thread_local bool tInsideSink = false;

void WriteToStandardError(std::u16string_view line) {
  // Read once, before any thread of the program changes the environment.
  static const bool enabled = std::getenv("TQ_DEBUG_OUTPUT") != nullptr;  // NOLINT(concurrency-mt-unsafe)
  if (!enabled) return;
  std::string text = Utf16ToUtf8(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void OutputDebugString(std::u16string_view line) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  const std::shared_ptr<const DebugSink> sink = tInsideSink ? nullptr : Sink();
  if (sink == nullptr) {
    WriteToStandardError(line);
    return;
  }
  struct Inside {
    Inside() { tInsideSink = true; }
    ~Inside() { tInsideSink = false; }
  } inside;
  (*sink)(line);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  std::shared_ptr<const DebugSink> old =
      std::exchange(Sink(), sink ? std::make_shared<const DebugSink>(std::move(sink)) : nullptr);
  return old == nullptr ? DebugSink() : *old;
}

}  // namespace platform

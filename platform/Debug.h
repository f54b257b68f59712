#pragma once
// The process-wide debug channel (the debugger output of the original platform).
// Silent by default; with TQ_DEBUG_OUTPUT set in the environment each line goes to
// standard error. Tests install a sink to capture lines. Callable from any thread;
// a sink is called under the channel's lock, one line at a time.

#include <functional>
#include <string_view>

namespace platform {

using DebugSink = std::function<void(std::u16string_view line)>;

void OutputDebugString(std::u16string_view line);

// Replaces the sink and returns the previous one; an empty sink restores the default.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace platform

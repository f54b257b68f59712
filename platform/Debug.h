#pragma once
// The process-wide debug channel (the debugger output of the original platform).
// Silent by default; with TQ_DEBUG_OUTPUT set in the environment each line goes to
// standard error. Tests install a sink to capture lines. Callable from any thread;
// the sink gets one line at a time, and once SetDebugSink returns the old sink runs no
// more. A line written from inside the sink (on its thread) goes to standard error as
// above, not back into the sink; a sink must not wait for another thread that writes a
// line meanwhile.

#include <functional>
#include <string_view>

namespace platform {

using DebugSink = std::function<void(std::u16string_view line)>;

void OutputDebugString(std::u16string_view line);

// Replaces the sink and returns the previous one; an empty sink restores the default.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace platform

#pragma once
// Text helpers for test output and comparisons.

#include <string>
#include <string_view>

#include "platform/Utf.h"

namespace testtext {

// UTF-8 of a text, so that a comparison or a trace shows every character as it is.
inline std::string Narrow(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

}  // namespace testtext

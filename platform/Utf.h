#pragma once
// Plain UTF-8 <-> UTF-16 conversion for the platform boundary (environment, debug
// output, command lines, Qt-free file names). Invalid input becomes U+FFFD; these never
// read past their input. The announcement decoder has rules of its own (app/).

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform

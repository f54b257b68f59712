#pragma once
// Conversion between UTF-16 text and the legacy 8-bit code page of INI files, through
// the C library's iconv. Callable from any thread (each call opens its own converter).

#include <string>
#include <string_view>

namespace platform {

// The system's 8-bit code page of the original platform's users.
inline constexpr const char* kLegacyCodePage = "GB18030";

// Decodes legacy bytes. A byte sequence the code page does not define becomes U+FFFD
// and decoding goes on after its first byte; a sequence cut off by the end becomes
// U+FFFD. False only when the converter is not available.
bool LegacyToUtf16(std::string_view bytes, std::u16string& out);

// Encodes text in the legacy code page. A character it cannot hold (a lone surrogate)
// becomes "?". False only when the converter is not available.
bool Utf16ToLegacy(std::u16string_view text, std::string& out);

}  // namespace platform

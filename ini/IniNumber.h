#pragma once
// Number conversions of INI values, with the rules of the C library's strtol, strtoul,
// strtoll, strtoull and strtod, but on UTF-16 text and independent of the locale:
// leading white space (space, \t, \n, \v, \f, \r) is skipped, an optional sign follows,
// in base 16 an optional 0x or 0X, then digits as far as they go; the rest is ignored and
// no digits give 0. Signed results clamp to the type's range; unsigned ones give the
// type's highest value when out of range and negate a number after "-" within the type.
// The widths are fixed: 32 bits for the Int conversions, 64 bits for the Int64 ones.

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace ini {

int32_t ToInt32(std::u16string_view text, int base);
uint32_t ToUInt32(std::u16string_view text, int base);
int64_t ToInt64(std::u16string_view text, int base);
uint64_t ToUInt64(std::u16string_view text, int base);

// A decimal number with an optional fraction and exponent (also "inf" and "nan", as
// strtod reads them; hexadecimal floating forms are not read and give 0). Out of range:
// plus or minus infinity for too large a number, zero for too small a one. No number
// gives 0.0.
double ToDouble(std::u16string_view text);

// The conversion above that reads a T: int32_t, uint32_t, int64_t or uint64_t in `base`,
// or double (decimal; `base` is not looked at).
template <class T>
T ToNumber(std::u16string_view text, int base) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return ToInt32(text, base);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return ToUInt32(text, base);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return ToInt64(text, base);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return ToUInt64(text, base);
  } else {
    static_assert(std::is_same_v<T, double>, "INI values are 32- or 64-bit integers or double");
    (void)base;
    return ToDouble(text);
  }
}

}  // namespace ini

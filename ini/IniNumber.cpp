#include "ini/IniNumber.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace ini {

namespace {

constexpr bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Any non-digit gets a value above 35, the highest a letter can give, so the digit loop in Scan
  // stops on it whatever base is asked.
  return 99;
}

struct Scanned {
  bool negative = false;
  bool tooLarge = false;  // the digits exceed 64 bits
  uint64_t magnitude = 0;
};

Scanned Scan(std::u16string_view text, int base) {
  Scanned out;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // Only one sign is taken, so "--5" stops at the second sign and reads as 0.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) out.negative = text[i++] == u'-';
  // The prefix counts only when a hex digit follows; otherwise the "0" alone is read.
  if (base == 16 && i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
      DigitValue(text[i + 2]) < 16)
    i += 2;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= base) break;
    if (out.tooLarge) continue;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Tests magnitude * base + digit > max without overflowing. In base 10 with magnitude
    // 1844674407370955161, digit 5 gives (max - 5) / 10 = 1844674407370955161, which is not
    // greater, so the value becomes exactly max. Digit 6 gives 1844674407370955160, so tooLarge is
    // set.
    if (out.magnitude > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
      out.tooLarge = true;
    else
      out.magnitude = out.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return out;
}

template <class T>
T ToSigned(std::u16string_view text, int base) {
  const Scanned s = Scan(text, base);
  using U = std::make_unsigned_t<T>;
  const uint64_t highest = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (s.negative) {
    // A negative number may reach one past the highest positive value. For int32_t, "-2147483648"
    // has magnitude 2147483648 = highest + 1 and is not clamped; the negation below is done in the
    // unsigned type.
    if (s.tooLarge || s.magnitude > highest + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(static_cast<U>(0) - static_cast<U>(s.magnitude));
  }
  if (s.tooLarge || s.magnitude > highest) return std::numeric_limits<T>::max();
  return static_cast<T>(s.magnitude);
}

template <class T>
T ToUnsigned(std::u16string_view text, int base) {
  const Scanned s = Scan(text, base);
  // The range is checked on the magnitude before the sign. For uint32_t, "-4294967296" gives the
  // highest value, while "-1" passes and is negated modulo 2^32 to 4294967295.
  if (s.tooLarge || s.magnitude > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  const T value = static_cast<T>(s.magnitude);
  return s.negative ? static_cast<T>(T{0} - value) : value;
}

// Whether an out-of-range decimal literal is too large (true) or too small (false),
// judged by the position of its first significant digit and its exponent.
bool IsOverflow(std::string_view number) {
  size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  long long magnitude = 0;  // decimal exponent of the first significant digit
  bool found = false;
  long long intDigits = 0;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    if (number[i] != '0' || found) {
      found = true;
      ++intDigits;
    }
  }
  if (found) {
    magnitude = intDigits - 1;
  } else if (i < number.size() && number[i] == '.') {
    long long zeros = 0;
    for (++i; i < number.size() && number[i] == '0'; ++i) ++zeros;
    // With no significant integer digit, the fraction's leading zeros place the first digit:
    // ".00123" counts two zeros, so magnitude is -3.
    magnitude = -zeros - 1;
  }
  while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    long long exponent = 0;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
      if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    magnitude += negative ? -exponent : exponent;
  }
  // Only reached after from_chars reported out of range, so the number is not zero. "123.4e400"
  // gives 2 + 400 = 402, too large; "0.001e-400" gives -3 - 400 = -403, too small.
  return magnitude >= 0;
}

}  // namespace

int32_t ToInt32(std::u16string_view text, int base) { return ToSigned<int32_t>(text, base); }
uint32_t ToUInt32(std::u16string_view text, int base) { return ToUnsigned<uint32_t>(text, base); }
int64_t ToInt64(std::u16string_view text, int base) { return ToSigned<int64_t>(text, base); }
uint64_t ToUInt64(std::u16string_view text, int base) { return ToUnsigned<uint64_t>(text, base); }

double ToDouble(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool plus = false;
  if (i < text.size() && text[i] == u'+') {
    plus = true;
    ++i;
  }
  // Only ASCII can belong to a number; the first other character ends it.
  std::string ascii;
  for (; i < text.size() && text[i] != 0 && text[i] < 0x80; ++i) ascii.push_back(static_cast<char>(text[i]));
  // std::from_chars accepts no leading '+', so the '+' was stripped above; a '-' right after it
  // ("+-5") must then give 0 rather than -5.
  if (plus && !ascii.empty() && ascii[0] == '-') return 0.0;
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return 0.0;
  if (error == std::errc::result_out_of_range) {
    const std::string_view number(ascii.data(), static_cast<size_t>(end - ascii.data()));
    const bool negative = !number.empty() && number[0] == '-';
    const double magnitude = IsOverflow(number) ? HUGE_VAL : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return value;
}

}  // namespace ini

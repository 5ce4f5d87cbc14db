// Locale-free number text on std::from_chars and std::to_chars.
#include "util/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace fnn {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// from_chars reports a result it cannot represent (past the largest double, or
// rounding to zero) without a value: tells the two apart from the digits and
// the exponent. The exponent is read saturated, so a long one cannot overflow.
bool Overflows(const char* p, const char* end, bool hexadecimal) {
  const auto is_digit = hexadecimal ? IsHexDigit : IsDigit;
  std::int64_t integer_digits = 0, first_integer = -1;   // the first non-zero digit before the point
  std::int64_t fraction_digits = 0, first_fraction = 0;  // the same after it, from 1
  bool point = false;
  for (; p < end; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(*p)) break;
    if (!point) {
      if (first_integer < 0 && *p != '0') first_integer = integer_digits;
      ++integer_digits;
    } else {
      ++fraction_digits;
      if (first_integer < 0 && first_fraction == 0 && *p != '0') first_fraction = fraction_digits;
    }
  }
  // The place of the first non-zero digit: the value is about that digit times
  // the base to this power.
  std::int64_t order = 0;
  if (first_integer >= 0) {
    order = integer_digits - first_integer - 1;
  } else if (first_fraction > 0) {
    order = -first_fraction;
  } else {
    return false;
  }
  std::int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    for (; p < end && IsDigit(*p); ++p) {
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  const std::int64_t digit_exponent = hexadecimal ? 4 : 1;  // a hexadecimal digit is four binary places
  return order * digit_exponent + exponent > 0;
}

}  // namespace

NumberScan ScanNumber(const char* begin, const char* end, bool hexadecimal) {
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  // from_chars takes a minus sign of its own: a second sign is not a number.
  if (p < end && (*p == '+' || *p == '-')) return {begin, 0.0};
  double value = 0.0;
  std::chars_format format = std::chars_format::general;
  const char* digits = p;
  if (hexadecimal && end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // "0x" without hexadecimal digits after it reads as the number 0.
    const char* after = p + 2;
    const bool any =
        (after < end && IsHexDigit(*after)) || (end - after >= 2 && after[0] == '.' && IsHexDigit(after[1]));
    if (!any) return {p + 1, negative ? -0.0 : 0.0};
    digits = after;
    format = std::chars_format::hex;
  }
  const std::from_chars_result read = std::from_chars(digits, end, value, format);
  if (read.ptr == digits) return {begin, 0.0};
  if (read.ec == std::errc::result_out_of_range) {
    value = Overflows(digits, read.ptr, format == std::chars_format::hex) ? HUGE_VAL : 0.0;
  }
  return {read.ptr, negative ? -value : value};
}

std::size_t FormatNumber(double value, int precision, char* out, std::size_t size) {
  if (size == 0) return 0;
  const std::to_chars_result written = std::to_chars(out, out + size - 1, value, std::chars_format::general, precision);
  if (written.ec != std::errc()) {
    out[0] = '\0';
    return 0;
  }
  *written.ptr = '\0';
  return static_cast<std::size_t>(written.ptr - out);
}

}  // namespace fnn

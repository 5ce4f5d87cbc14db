// Numbers read from and written to text without the locale: the decimal point is
// '.' whatever LC_NUMERIC says, so a host that calls setlocale reads and writes
// the same bytes as one that does not.
#ifndef FNN_UTIL_NUMBER_TEXT_HPP_
#define FNN_UTIL_NUMBER_TEXT_HPP_

#include <cstddef>

namespace fnn {

// What ScanNumber found at the start of a text.
struct NumberScan {
  const char* end;  // one past the last character used; the text's start when none was
  double value;     // the number, rounded to nearest; +-HUGE_VAL past the range, +-0 below it (0 when none)
};

// Reads the longest number at [begin, end) as strtod reads one in the C locale,
// leading white space aside: an optional sign, then decimal digits with an
// optional point and exponent, "inf", "infinity" or "nan" (with an optional
// "(chars)") in any letter case, and, when hexadecimal is set, "0x" with
// hexadecimal digits and an optional binary exponent.
NumberScan ScanNumber(const char* begin, const char* end, bool hexadecimal);

// Writes value as printf's "%.<precision>g" writes it in the C locale, with a
// terminator; size must be at least 32. Returns the length written.
std::size_t FormatNumber(double value, int precision, char* out, std::size_t size);

}  // namespace fnn

#endif  // FNN_UTIL_NUMBER_TEXT_HPP_

// Option tables, value parsing and small text utilities.
//
// Numbers are read as strtod reads them in the C locale: a finite value that
// consumes at least one character, followed by nothing but white space; decimal
// or 0x hexadecimal. Infinities and NaN are not numbers. The decimal point is
// always '.', whatever the LC_NUMERIC locale of the host. A null text reads as
// the empty text; a row with a null name matches no option.
#ifndef FNN_UTIL_HPP_
#define FNN_UTIL_HPP_

#include <cstdint>

namespace fnn {

// One row of an option table.
struct OptionRow {
  const char* name;      // the option's full name
  std::int32_t unused;   // not read or written by the option operations
  std::int32_t index;    // cell of the value array this option sets
  std::int32_t kind;     // 1: the value may also be a yes/no word
  double default_value;  // value SetOptionDefaults puts in the cell
  double lower;          // smallest accepted value (inclusive)
  double upper;          // largest accepted value (inclusive)
};

// Zeroes the ncells values, then stores each row's default in its cell. Returns 1
// when some row's index was outside the array (reported at level 3), else 0.
int SetOptionDefaults(int ncells, double* values, int nrows, const OptionRow* rows);

// Sets one option from text. Returns 0 stored, 1 no such option, 2 value not
// acceptable, 3 row's index outside the array, 4 value outside the limits; every
// error is reported at level 3 and leaves the array unchanged.
int ParseOption(int ncells, double* values, int nrows, const OptionRow* rows,
                const char* option, const char* value);

// Reads a yes/no word (a prefix of yes, true, no or false in any case) for kind 1.
// Returns 1 and writes 1.0 or 0.0, or returns 0 and leaves *out.
int ParseYesNo(int kind, const char* text, double* out);

// 0 integer, 1 real number, 2 empty or absent, 3 not a number; writes the number
// read to *out when out is not null.
int ClassifyNumber(const char* text, double* out);

// 1 when given is a case-insensitive abbreviation of keyword of at least three
// characters (or the whole keyword when it is shorter), else 0.
int MatchAbbrev(const char* given, const char* keyword);

// Splits text in place into at most max fields separated by commas or white space,
// with double-quoted fields; stores a null entry after the last field when fewer
// than max were found. Returns the number of fields.
int SplitFields(char* text, char** fields, int max);

// One block (malloc, release with free) of n blank-padded rows of *width
// characters without terminators; *width <= 0 takes the longest string's length
// and is set to it. Returns null for an empty request or when the block cannot be
// had.
char* MakeFixedWidthStrings(int n, const char* const* strings, int* width);

// (high << 24) | low in 32-bit arithmetic.
std::int32_t PackHighByte(std::int32_t high, std::int32_t low);
// The top 8 bits as a signed value; *low receives the low 24 bits.
std::int32_t UnpackHighByte(std::int32_t packed, std::int32_t* low);

}  // namespace fnn

#endif  // FNN_UTIL_HPP_

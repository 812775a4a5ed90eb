// Decimal text of 32-bit integers, independent of the process's locale and
// of the width of `long`.
#ifndef BC_DECIMAL_TEXT_H
#define BC_DECIMAL_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace bc {

// Longest text FormatDecimal writes: "-2147483648".
constexpr size_t kMaxDecimalLength = 11;

// Writes `value` in base ten: a minus sign for negative values, no plus
// sign, no leading zeros, "0" for zero. Returns the number of characters
// written (1 to kMaxDecimalLength); writes no terminator.
size_t FormatDecimal(int32_t value, char* out);

// Reads a number the way atol does: skips leading white space (blank, tab,
// newline, vertical tab, form feed, carriage return), takes an optional sign
// and the digits up to the first non-digit; no digits reads as 0. A value
// beyond the 32-bit range saturates to INT32_MIN or INT32_MAX.
int32_t ParseDecimal(const char* text);

}  // namespace bc

#endif

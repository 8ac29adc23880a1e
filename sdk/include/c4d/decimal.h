// Decimal text to double, correctly rounded, independent of the process
// locale and of the C++ runtime's number parsing.
#ifndef VELORIX_SDK_C4D_DECIMAL_H
#define VELORIX_SDK_C4D_DECIMAL_H

#include <cstddef>

namespace c4d {

// Reads text[0..size) as -?digits(.digits)?([eE][-+]?digits)? and answers
// the nearest double (ties to even). False for any other text and for a
// value that overflows or that is not zero but rounds to zero.
bool ParseDecimal(const char* text, size_t size, double* out) noexcept;

}  // namespace c4d

#endif

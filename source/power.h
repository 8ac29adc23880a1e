// A power function in plain double arithmetic: no x87 instruction, no fused
// multiply-add, nothing that depends on the calling thread's floating-point
// control state beyond round-to-nearest. The colour finishing uses it where
// the platform's own pow is not sound (mingw-w64's computes on the x87 unit
// and so follows the thread's precision control).
#ifndef VELORIX_SOURCE_POWER_H
#define VELORIX_SOURCE_POWER_H

namespace velorix {

// x raised to y, with the special cases of C's pow: pow(x, +-0) and
// pow(1, y) are 1 for every x and y (NaN included), pow(x, 1) is x, zeros,
// infinities and negative bases with integer and non-integer exponents as
// C99 Annex F fixes them. Every other result is within 1 ulp of x^y and
// correctly rounded but for a vanishing share of inputs. [thread-safe]
double Power(double x, double y) noexcept;

}  // namespace velorix

#endif

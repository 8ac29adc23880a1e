#include "band_index.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace velorix {
namespace {

// A key for every non-NaN double whose unsigned order is the order of the
// doubles (-0 just below +0), and back.
uint64_t OrderKey(double x) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

double FromOrderKey(uint64_t key) noexcept {
  const uint64_t bits = (key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace

// On the bit patterns: for finite doubles of one sign, the next double away
// from zero is the pattern plus one.
double NextUp(double x) noexcept {
  if (x != x || x == std::numeric_limits<double>::infinity()) return x;
  if (x == 0.0) return std::numeric_limits<double>::denorm_min();
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = x > 0.0 ? bits + 1 : bits - 1;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

double NextDown(double x) noexcept {
  return -NextUp(-x);
}

// Both searches rely on the monotonicity argued in the header, which holds
// for IEEE doubles rounded to nearest without excess precision (SSE2 and
// AArch64, contraction off).
BandExtent BandUpperEnd(double start, double width, double* upper) noexcept {
  // No r is held: r > start is false for every r when start is NaN or +inf;
  // with start -inf, r - start is +inf or NaN, never below width. A NaN or
  // non-positive width: for r > start, fl(r - start) > 0 (with gradual
  // underflow two different doubles never differ by 0) and NaN compares false.
  if (!std::isfinite(start) || !(width > 0.0)) return BandExtent::kEmpty;

  // The common case: the edge is fl(start + width) or the double below it.
  constexpr double kMax = std::numeric_limits<double>::max();
  double c = start + width;  // not NaN: start finite, width > 0
  if (c > kMax) c = kMax;
  if (c > start) {
    if (BandHolds(start, width, c) && !BandHolds(start, width, NextUp(c))) {
      *upper = c;
      return BandExtent::kInterval;
    }
    const double below = NextDown(c);
    if (!BandHolds(start, width, c) && below > start && BandHolds(start, width, below)) {
      *upper = below;
      return BandExtent::kInterval;
    }
  }

  // Otherwise (a width far below the start's magnitude, or a sum near 0
  // where the doubles are much finer than the start's ulp) bisect the
  // doubles between start, held vacuously, and +inf, which no band holds:
  // at most 64 halvings of the ordered keys.
  uint64_t lo = OrderKey(start);
  uint64_t hi = OrderKey(std::numeric_limits<double>::infinity());
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (BandHolds(start, width, FromOrderKey(mid)))
      lo = mid;
    else
      hi = mid;
  }
  // Every double in (start, FromOrderKey(lo)] is held and the next is not.
  const double last = FromOrderKey(lo);
  if (!(last > start)) return BandExtent::kEmpty;
  *upper = last;
  return BandExtent::kInterval;
}

}  // namespace velorix

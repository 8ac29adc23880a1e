// The inputs on which velorix::Power is checked: bases 0 to 4 and exponents
// -8 to 8 as the colour finishing sees them, plus the edges (bases near 1,
// tiny and subnormal bases, integer and half-integer exponents, the usual
// gammas). Deterministic: input n of a stream is the same on every platform.
#ifndef VELORIX_TESTS_POWER_POWER_INPUTS_H
#define VELORIX_TESTS_POWER_POWER_INPUTS_H

#include <cstdint>
#include <cstring>

namespace velorix_test {

struct PowerInput {
  double x, y;
};

class PowerInputs {
 public:
  // Streams of different seeds lie 2^40 draws apart on the generator's cycle.
  explicit PowerInputs(uint64_t seed) : state_((seed << 40) * 0x9e3779b97f4a7c15ULL) {}

  // Inputs whose |y ln x| lies within 12 of the double range's ends (709.78
  // for overflow, 745.13 for the last subnormal), where the exponential's
  // argument is largest: results from the largest finite doubles down
  // through the subnormals.
  PowerInput NextNearLimits() {
    double x = 0.0;
    while (x == 0.0 || x == 1.0) x = Uniform(0.0, 4.0);
    const bool overflow = (Raw() & 1) != 0;
    const double t = overflow ? Uniform(698.0, 709.79) : -Uniform(698.0, 745.2);
    return {x, t / NaturalLog(x)};
  }

  PowerInput Next() {
    const uint64_t pick = Raw() % 100;
    const double y = Uniform(-8.0, 8.0);
    if (pick < 55) return {Uniform(0.0, 4.0), y};
    if (pick < 70) {  // colour channels under the usual gammas
      static constexpr double kGammas[] = {2.2, 1.0 / 2.2, 0.45, 1.8, 0.7,
                                           2.4, 1.0 / 2.4, 1.4,  0.5, 3.0};
      return {Uniform(0.0, 1.0), kGammas[Raw() % 10]};
    }
    if (pick < 80) {  // bases within 2^-1 .. 2^-52 of 1, both sides
      const int k = 1 + static_cast<int>(Raw() % 52);
      const double d = Uniform(0.0, 1.0) * Pow2(-k);
      return {(Raw() & 1) != 0 ? 1.0 + d : 1.0 - d, y};
    }
    if (pick < 88) {  // tiny bases down to the subnormals: results over the whole range
      const uint64_t bits = Raw() % 0x3ff0000000000000ULL;
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return {x, y};
    }
    if (pick < 94) {  // integer and half-integer exponents
      const double e = static_cast<double>(static_cast<int>(Raw() % 33) - 16) * 0.5;
      return {Uniform(0.0, 4.0), e};
    }
    // Exact bases: small integers, powers of two and their halves.
    const double x = static_cast<double>(Raw() % 9) * 0.5;
    return {x == 0.0 ? Pow2(-static_cast<int>(Raw() % 60)) : x, y};
  }

 private:
  uint64_t Raw() {  // splitmix64
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform over [lo, hi) on a 2^-53 grid.
  double Uniform(double lo, double hi) {
    const double u = static_cast<double>(Raw() >> 11) * 0x1p-53;
    return lo + (hi - lo) * u;
  }
  // ln x for x in (0, 4) by a series on the mantissa: only spreads the
  // inputs, so it needs no library and gives the same inputs everywhere.
  static double NaturalLog(double x) {
    int e = 0;
    while (x >= 1.5) {
      x *= 0.5;
      ++e;
    }
    while (x < 0.75) {
      x *= 2.0;
      --e;
    }
    const double s = (x - 1.0) / (x + 1.0);
    const double s2 = s * s;
    double sum = 0.0;
    for (int k = 39; k >= 1; k -= 2) sum = sum * s2 + 1.0 / k;
    return 2.0 * s * sum + e * 0.69314718055994530942;
  }
  static double Pow2(int e) {
    double r = 1.0;
    for (; e < 0; ++e) r *= 0.5;
    return r;
  }

  uint64_t state_;
};

}  // namespace velorix_test

#endif

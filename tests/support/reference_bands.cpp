#include "reference_bands.h"

#include <cstring>

namespace vxtest {

double BandDraw(int32_t seed, uint64_t n) {
  // One draw is s -> (s + 1) * 69069 mod 2^32 with the top bit cleared,
  // which is s -> 69069 * s + 69069 mod 2^31. n draws compose into one such
  // map, built by squaring.
  const uint64_t mod = uint64_t{1} << 31;
  uint32_t bits;
  std::memcpy(&bits, &seed, sizeof bits);
  uint64_t mul = 1, add = 0;                  // accumulated n steps
  uint64_t stepMul = 69069, stepAdd = 69069;  // 2^k steps
  for (uint64_t k = n; k != 0; k >>= 1) {
    if ((k & 1) != 0) {
      mul = (stepMul * mul) % mod;
      add = (stepMul * add + stepAdd) % mod;
    }
    stepAdd = (stepMul * stepAdd + stepAdd) % mod;
    stepMul = (stepMul * stepMul) % mod;
  }
  const uint64_t state = (mul * (bits % mod) + add) % mod;
  const uint64_t scaleBits = 0x3DFFFFFFFFC00000ull;
  double scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return static_cast<double>(state) * scale;
}

double BandStart(int32_t seed, int32_t count, double innerRadius, double positionVariationParam,
                 uint64_t i) {
  const double positionVariation = positionVariationParam * 0.01;
  const double step = (1.0 - innerRadius) / static_cast<double>(count);
  const double r = BandDraw(seed, i + 1);
  return ((r * positionVariation) + step) * static_cast<double>(i) + innerRadius;
}

double BandWidth(int32_t seed, int32_t count, double widthParam, double widthVariation,
                 uint64_t j) {
  const double bandWidth = widthParam * 0.001;
  const double r = BandDraw(seed, static_cast<uint64_t>(count) + j + 1);
  double w = ((r + r) - 1.0) * (bandWidth * widthVariation) + bandWidth;
  // max(0, w), then min(1, w), read left to right: a NaN width becomes 0.
  w = w > 0.0 ? w : 0.0;
  w = w < 1.0 ? w : 1.0;
  return w;
}

}  // namespace vxtest

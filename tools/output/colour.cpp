#include "output/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/image.h"

namespace vxout {

double SrgbEncode(double linear) {
  // Written so that NaN fails the first test and lands on 0.
  const double v = linear > 0.0 ? (linear < 1.0 ? linear : 1.0) : 0.0;
  if (v <= 0.0031308) return 12.92 * v;
  return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

namespace {

uint64_t Bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double FromBits(uint64_t b) {
  double v = 0.0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

uint16_t DirectSample(double value, uint16_t maxValue) {
  return vximage::Quantize(SrgbEncode(value), maxValue);
}

// The 8-bit sRGB samples as thresholds: entry k is the smallest linear
// value whose sample is k + 1 or more, found by bisection over the ordered
// bit patterns of the doubles in [0, 1]. A sample is the number of
// thresholds at or below the value. The value's bucket of [0, 1) gives that
// count at the bucket's lower edge, and the few thresholds inside the
// bucket are stepped over, which gives the same count without a pow call.
constexpr int kBuckets = 4096;

struct Thresholds8 {
  double at[255];
  uint8_t below[kBuckets];  // thresholds at or below bucket / kBuckets
};

const Thresholds8& Table8() {
  static const Thresholds8 table = [] {
    Thresholds8 t{};
    for (int k = 0; k < 255; ++k) {
      uint64_t lo = Bits(0.0), hi = Bits(1.0);
      while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (DirectSample(FromBits(mid), 255) >= k + 1) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      t.at[k] = FromBits(lo);
    }
    int k = 0;
    for (int b = 0; b < kBuckets; ++b) {
      const double edge = static_cast<double>(b) / kBuckets;
      while (k < 255 && t.at[k] <= edge) ++k;
      t.below[b] = static_cast<uint8_t>(k);
    }
    return t;
  }();
  return table;
}

}  // namespace

uint16_t PngSample(double value, uint16_t maxValue, vximage::ColourSpace space) {
  if (space != vximage::ColourSpace::kSrgb) return vximage::Quantize(value, maxValue);
  if (maxValue != 255) return DirectSample(value, maxValue);
  if (!(value > 0.0)) return 0;  // NaN, zero and below
  if (value >= 1.0) return 255;
  const Thresholds8& t = Table8();
  // Exact: value * kBuckets only moves the exponent.
  int k = t.below[static_cast<int>(value * kBuckets)];
  while (k < 255 && t.at[k] <= value) ++k;
  return static_cast<uint16_t>(k);
}

uint16_t PngSampleDirect(double value, uint16_t maxValue, vximage::ColourSpace space) {
  return space == vximage::ColourSpace::kSrgb ? DirectSample(value, maxValue)
                                              : vximage::Quantize(value, maxValue);
}

}  // namespace vxout

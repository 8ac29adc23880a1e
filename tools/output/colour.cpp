#include "output/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
  // at[255] is NaN, which no value reaches, so that at[k] can be read for
  // every count k.
  double at[256];
  // Thresholds at or below bucket / kBuckets; the last entry is 1's bucket.
  uint8_t below[kBuckets + 1];
  // True when no bucket holds two thresholds, so that one comparison after
  // the bucket's count gives the sample (the steepest step of the curve,
  // 12.92 x 255 a unit, is narrower than a bucket).
  bool oneInside = false;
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
    t.at[255] = std::numeric_limits<double>::quiet_NaN();
    int k = 0;
    for (int b = 0; b <= kBuckets; ++b) {
      const double edge = static_cast<double>(b) / kBuckets;
      while (k < 255 && t.at[k] <= edge) ++k;
      t.below[b] = static_cast<uint8_t>(k);
    }
    t.oneInside = true;
    for (int b = 0; b < kBuckets; ++b) {
      const int first = t.below[b];
      if (first + 1 < 255 && t.at[first + 1] < static_cast<double>(b + 1) / kBuckets)
        t.oneInside = false;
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

namespace {

// Raw samples: vximage::Quantize written out so that the loop vectorises
// (in doubles throughout: whole and up are whole numbers below 2^16, so
// their sum and its conversion are exact).
void QuantizeRow(const double* values, size_t n, uint16_t maxValue, uint16_t* out) {
  const double scale = static_cast<double>(maxValue);
  for (size_t i = 0; i < n; ++i) {
    double v = values[i] > 0.0 ? values[i] : 0.0;
    v = v < 1.0 ? v : 1.0;
    const double scaled = v * scale;
    const double whole = static_cast<double>(static_cast<int32_t>(scaled));
    const double up = scaled - whole >= 0.5 ? 1.0 : 0.0;
    out[i] = static_cast<uint16_t>(static_cast<int32_t>(whole + up));
  }
}

// 8-bit sRGB samples in two passes over each block of a row: the clamped
// values' buckets (arithmetic only, which vectorises), then each bucket's
// count and the one threshold that may lie inside it (two table reads and
// a comparison). Blocks keep both passes' data in the first-level cache.
void SrgbRow8(const double* values, size_t n, uint16_t* out) {
  const Thresholds8& t = Table8();
  constexpr size_t kBlock = 256;
  int32_t bucket[kBlock];
  for (size_t start = 0; start < n; start += kBlock) {
    const double* in = values + start;
    const size_t count = std::min(kBlock, n - start);
    for (size_t i = 0; i < count; ++i) {
      // Written so that NaN fails the first test and lands on 0; 1 and
      // above land in the last bucket, whose count is 255.
      double v = in[i] > 0.0 ? in[i] : 0.0;
      v = v < 1.0 ? v : 1.0;
      bucket[i] = static_cast<int32_t>(v * kBuckets);
    }
    // The value itself is compared: below 0 and NaN lie in bucket 0 under
    // at[0] > 0, and 1 and above in the last bucket under at[255], NaN.
    for (size_t i = 0; i < count; ++i) {
      const int k = t.below[bucket[i]];
      out[start + i] = static_cast<uint16_t>(k + (t.at[k] <= in[i] ? 1 : 0));
    }
  }
}

}  // namespace

void PngSamples(const double* values, size_t n, uint16_t maxValue, vximage::ColourSpace space,
                uint16_t* out) {
  if (space != vximage::ColourSpace::kSrgb) return QuantizeRow(values, n, maxValue, out);
  if (maxValue == 255 && Table8().oneInside) return SrgbRow8(values, n, out);
  for (size_t i = 0; i < n; ++i) out[i] = PngSample(values[i], maxValue, space);
}

}  // namespace vxout

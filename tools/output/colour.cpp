#include "output/colour.h"

#include <cmath>

#include "cli/image.h"

namespace vxout {

double SrgbEncode(double linear) {
  // Written so that NaN fails the first test and lands on 0.
  const double v = linear > 0.0 ? (linear < 1.0 ? linear : 1.0) : 0.0;
  if (v <= 0.0031308) return 12.92 * v;
  return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

uint16_t PngSample(double value, uint16_t maxValue, vxcli::ColourSpace space) {
  return vxcli::Quantize(space == vxcli::ColourSpace::kSrgb ? SrgbEncode(value) : value, maxValue);
}

}  // namespace vxout

#include "color.h"

namespace velorix {

using colour_detail::ColourOf;
using colour_detail::HueOf;
using colour_detail::kNearGrey;

Hsv RgbToHsv(const Colour& c) noexcept {
  const double v = std::max(std::max(c.r, c.g), c.b);
  const double m = std::min(std::min(c.r, c.g), c.b);
  if (v <= 0.0) return Hsv{0.0, 0.0, 0.0};
  const double s = 1.0 - m / v;
  // Near grey: the value is the smallest channel, not the largest.
  if (s < kNearGrey) return Hsv{0.0, 0.0, m};
  return HueOf(c, v, m, s);
}

Colour HsvToRgb(const Hsv& hsv) noexcept {
  if (hsv.s < kNearGrey) return Colour{hsv.v, hsv.v, hsv.v};
  return ColourOf(hsv.h, hsv.s, hsv.v);
}

}  // namespace velorix

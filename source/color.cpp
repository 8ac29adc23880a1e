#include "color.h"

namespace velorix {

using color_detail::ColorOf;
using color_detail::HueOf;
using color_detail::kNearGrey;

Hsv RgbToHsv(const Color& c) noexcept {
  const double v = std::max(std::max(c.r, c.g), c.b);
  const double m = std::min(std::min(c.r, c.g), c.b);
  if (v <= 0.0) return Hsv{0.0, 0.0, 0.0};
  const double s = 1.0 - m / v;
  // Near grey: the value is the smallest channel, not the largest.
  if (s < kNearGrey) return Hsv{0.0, 0.0, m};
  return HueOf(c, v, m, s);
}

Color HsvToRgb(const Hsv& hsv) noexcept {
  if (hsv.s < kNearGrey) return Color{hsv.v, hsv.v, hsv.v};
  return ColorOf(hsv.h, hsv.s, hsv.v);
}

}  // namespace velorix

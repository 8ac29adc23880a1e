#include "color.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(_WIN32)
#include "power.h"
#endif

namespace velorix {
namespace {
constexpr double kNearGrey = 0.001;

// The platform's power function where it is sound: glibc's on Linux,
// Apple's on macOS. mingw-w64's pow computes on the x87 unit, so its result
// would follow the precision control of whichever host thread shades; the
// Windows module uses its own, which is double arithmetic only.
double ChannelPower(double c, double gamma) noexcept {
#if defined(_WIN32)
  return Power(c, gamma);
#else
  return std::pow(c, gamma);
#endif
}

// A NaN comes back as the one positive quiet NaN: its sign and payload
// otherwise depend on the instruction set (x86-64 makes negative NaNs,
// aarch64 positive ones). Every other value passes unchanged.
double Canonical(double c) noexcept {
  return c != c ? std::numeric_limits<double>::quiet_NaN() : c;
}

Color CanonicalColor(const Color& c) noexcept {
  return Color{Canonical(c.r), Canonical(c.g), Canonical(c.b)};
}
}  // namespace

Hsv RgbToHsv(const Color& c) noexcept {
  const double v = std::max(std::max(c.r, c.g), c.b);
  const double m = std::min(std::min(c.r, c.g), c.b);
  if (v <= 0.0) return Hsv{0.0, 0.0, 0.0};
  const double s = 1.0 - m / v;
  // Near grey: the value is the smallest channel, not the largest.
  if (s < kNearGrey) return Hsv{0.0, 0.0, m};
  const double delta = v - m;
  const double inverse = 1.0 / delta;
  double h;
  if (c.r == v) {
    h = (c.g - c.b) * inverse;
  } else if (c.g == v) {
    h = (c.b - c.r) * inverse + 2.0;
  } else {
    h = (c.r - c.g) * inverse + 4.0;
  }
  double hue = h / 6.0;
  if (hue < 0.0) hue = hue + 1.0;
  return Hsv{hue, s, v};
}

Color HsvToRgb(const Hsv& hsv) noexcept {
  const double s = hsv.s;
  const double v = hsv.v;
  if (s < kNearGrey) return Color{v, v, v};
  const double h = hsv.h == 1.0 ? 0.0 : hsv.h;
  const double x = h * 6.0;
  const double sector = std::floor(x);
  const double f = x - sector;
  const double p = (1.0 - s) * v;
  const double q = (1.0 - f * s) * v;
  const double t = (1.0 - (1.0 - f) * s) * v;
  // Only a sector in 0..5 is converted to an integer: x may be NaN or huge.
  const int i = (sector >= 0.0 && sector <= 5.0) ? static_cast<int>(sector) : -1;
  switch (i) {
    case 1:
      return Color{q, v, p};
    case 2:
      return Color{p, v, t};
    case 3:
      return Color{p, q, v};
    case 4:
      return Color{t, p, v};
    case 5:
      return Color{v, p, q};
    default:  // 0 and every other value
      return Color{v, t, p};
  }
}

Color FinishColor(const Color& base, double contrast, double brightness, double saturation,
                  double gamma) noexcept {
  const double k = 1.0 + contrast;
  const Color lifted{((base.r - 0.5) * k + 0.5) + brightness,
                     ((base.g - 0.5) * k + 0.5) + brightness,
                     ((base.b - 0.5) * k + 0.5) + brightness};
  Hsv hsv = RgbToHsv(lifted);
  hsv.s = std::min(1.0, std::max(0.0, hsv.s * saturation + hsv.s));
  const Color boosted = HsvToRgb(hsv);
  // pow(c, 1) is c exactly for every c (NaN and infinities included), so the
  // default power skips three library calls without changing a bit.
  if (gamma == 1.0) return CanonicalColor(boosted);
  return CanonicalColor(Color{ChannelPower(boosted.r, gamma), ChannelPower(boosted.g, gamma),
                              ChannelPower(boosted.b, gamma)});
}

}  // namespace velorix

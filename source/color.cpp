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

// The hexcone conversion past its two grey exits: c has a largest channel
// v > 0, smallest m, and saturation s >= kNearGrey. Every value is made by
// the same operations in the same order as the step-by-step definition;
// only the choice among the three hue formulas is a select, since the
// candidates are cheap and a mispredicted branch is not.
inline Hsv HueOf(const Color& c, double v, double m, double s) noexcept {
  const double inverse = 1.0 / (v - m);
  const bool rIsMax = c.r == v;
  const bool gIsMax = c.g == v;
  const double difference = rIsMax ? c.g - c.b : gIsMax ? c.b - c.r : c.r - c.g;
  const double scaled = difference * inverse;
  // The red formula adds nothing: adding 0.0 would turn -0.0 into +0.0.
  const double h = rIsMax ? scaled : scaled + (gIsMax ? 2.0 : 4.0);
  const double hue = h / 6.0;
  return Hsv{hue < 0.0 ? hue + 1.0 : hue, s, v};
}

// HSV to RGB past the near-grey exit (s >= kNearGrey).
inline Color ColorOf(double hue, double s, double v) noexcept {
  const double h = hue == 1.0 ? 0.0 : hue;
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
}  // namespace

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

Color FinishColor(const Color& base, double contrast, double brightness, double saturation,
                  double gamma) noexcept {
  const double k = 1.0 + contrast;
  const Color lifted{((base.r - 0.5) * k + 0.5) + brightness,
                     ((base.g - 0.5) * k + 0.5) + brightness,
                     ((base.b - 0.5) * k + 0.5) + brightness};
  // The round trip through HSV, with its grey exits taken directly: a grey
  // has saturation 0, which the boost keeps at 0 for every saturation
  // (0 x s + 0 is 0 or NaN, and both clamp to 0), and a saturation of 0
  // converts back to the grey of the value.
  const double v = std::max(std::max(lifted.r, lifted.g), lifted.b);
  const double m = std::min(std::min(lifted.r, lifted.g), lifted.b);
  Color boosted{0.0, 0.0, 0.0};
  if (!(v <= 0.0)) {  // a NaN largest channel goes on, as in the conversion
    const double s = 1.0 - m / v;
    if (s < kNearGrey) {
      boosted = Color{m, m, m};
    } else {
      const Hsv hsv = HueOf(lifted, v, m, s);
      const double boost = std::min(1.0, std::max(0.0, hsv.s * saturation + hsv.s));
      boosted = boost < kNearGrey ? Color{v, v, v} : ColorOf(hsv.h, boost, v);
    }
  }
  // pow(c, 1) is c exactly for every c (NaN and infinities included), so the
  // default power skips three library calls without changing a bit.
  if (gamma == 1.0) return CanonicalColor(boosted);
  return CanonicalColor(Color{ChannelPower(boosted.r, gamma), ChannelPower(boosted.g, gamma),
                              ChannelPower(boosted.b, gamma)});
}

}  // namespace velorix

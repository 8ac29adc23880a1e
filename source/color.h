// Colour finishing and the RGB/HSV conversions: pure functions, no host types.
#ifndef VELORIX_SOURCE_COLOR_H
#define VELORIX_SOURCE_COLOR_H

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(_WIN32)
#include "power.h"
#endif

namespace velorix {

struct Colour {
  double r, g, b;
};

// H in [0, 1) of a full turn (0 red, 1/3 green, 2/3 blue).
struct Hsv {
  double h, s, v;
};

// Hexcone model with a near-grey threshold of 0.001.
Hsv RgbToHsv(const Colour& c) noexcept;
Colour HsvToRgb(const Hsv& hsv) noexcept;

namespace colour_detail {

inline constexpr double kNearGrey = 0.001;

// The platform's power function where it is sound: glibc's on Linux,
// Apple's on macOS. mingw-w64's pow computes on the x87 unit, so its result
// would follow the precision control of whichever host thread shades; the
// Windows module uses its own, which is double arithmetic only.
inline double ChannelPower(double c, double gamma) noexcept {
#if defined(_WIN32)
  return Power(c, gamma);
#else
  return std::pow(c, gamma);
#endif
}

// A NaN comes back as the one positive quiet NaN: its sign and payload
// otherwise depend on the instruction set (x86-64 makes negative NaNs,
// aarch64 positive ones). Every other value passes unchanged.
inline double Canonical(double c) noexcept {
  return c != c ? std::numeric_limits<double>::quiet_NaN() : c;
}

// A NaN channel is rare: one test of the three on the way out, and only a
// colour that holds one is rebuilt.
inline Colour CanonicalColour(const Colour& c) noexcept {
  if (c.r == c.r && c.g == c.g && c.b == c.b) return c;
  return Colour{Canonical(c.r), Canonical(c.g), Canonical(c.b)};
}

// The hexcone conversion past its two grey exits: c has a largest channel
// v > 0, smallest m, and saturation s >= kNearGrey. Every value is made by
// the same operations in the same order as the step-by-step definition;
// only the choice among the three hue formulas is a select, since the
// candidates are cheap and a mispredicted branch is not.
inline Hsv HueOf(const Colour& c, double v, double m, double s) noexcept {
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

// HSV to RGB past the near-grey exit (s >= kNearGrey), from x = 6 H, its
// floor and that floor as an integer sector (-1 for none in 0..5).
inline Colour SectorColour(double x, double sector, int i, double s, double v) noexcept {
  const double f = x - sector;
  const double p = (1.0 - s) * v;
  const double q = (1.0 - f * s) * v;
  const double t = (1.0 - (1.0 - f) * s) * v;
  switch (i) {
    case 1:
      return Colour{q, v, p};
    case 2:
      return Colour{p, v, t};
    case 3:
      return Colour{p, q, v};
    case 4:
      return Colour{t, p, v};
    case 5:
      return Colour{v, p, q};
    default:  // 0 and every other value
      return Colour{v, t, p};
  }
}

// HSV to RGB past the near-grey exit (s >= kNearGrey), for any hue.
inline Colour ColourOf(double hue, double s, double v) noexcept {
  const double h = hue == 1.0 ? 0.0 : hue;
  const double x = h * 6.0;
  const double sector = std::floor(x);
  // Only a sector in 0..5 is converted to an integer: x may be NaN or huge.
  const int i = (sector >= 0.0 && sector <= 5.0) ? static_cast<int>(sector) : -1;
  return SectorColour(x, sector, i, s, v);
}

// The same for a hue that HueOf made, which is in [0, 1] or NaN: x = 6 H
// is then in (0, 6), a zero of either sign, or NaN. In (0, 6) the floor is
// the truncation, two conversions instead of the longer floor of baseline
// x86-64 on the dependency chain of every sample; a zero and NaN are their
// own floors, and sector 0 and the "no sector" of NaN give the same colour.
inline Colour ColourOfHue(double hue, double s, double v) noexcept {
  const double h = hue == 1.0 ? 0.0 : hue;
  const double x = h * 6.0;
  if (0.0 < x) {
    const int i = static_cast<int>(x);
    return SectorColour(x, static_cast<double>(i), i, s, v);
  }
  return SectorColour(x, x, 0, s, v);
}
}  // namespace colour_detail

// Contrast and brightness, the HSV saturation boost, then the per-channel
// power. [thread-safe] Defined here, with its parts, so that the shading of
// a sample compiles it in line: the finishing is the last link of every
// sample's dependency chain, and a call would add its argument and result
// passing through memory to it.
inline Colour FinishColor(const Colour& base, double contrast, double brightness, double saturation,
                          double gamma) noexcept {
  const double k = 1.0 + contrast;
  const Colour lifted{((base.r - 0.5) * k + 0.5) + brightness,
                      ((base.g - 0.5) * k + 0.5) + brightness,
                      ((base.b - 0.5) * k + 0.5) + brightness};
  // The round trip through HSV, with its grey exits taken directly: a grey
  // has saturation 0, which the boost keeps at 0 for every saturation
  // (0 x s + 0 is 0 or NaN, and both clamp to 0), and a saturation of 0
  // converts back to the grey of the value.
  const double v = std::max(std::max(lifted.r, lifted.g), lifted.b);
  const double m = std::min(std::min(lifted.r, lifted.g), lifted.b);
  Colour boosted{0.0, 0.0, 0.0};
  if (!(v <= 0.0)) {  // a NaN largest channel goes on, as in the conversion
    const double s = 1.0 - m / v;
    if (s < colour_detail::kNearGrey) {
      boosted = Colour{m, m, m};
    } else {
      const Hsv hsv = colour_detail::HueOf(lifted, v, m, s);
      const double boost = std::min(1.0, std::max(0.0, hsv.s * saturation + hsv.s));
      boosted = boost < colour_detail::kNearGrey ? Colour{v, v, v}
                                                 : colour_detail::ColourOfHue(hsv.h, boost, v);
    }
  }
  // pow(c, 1) is c exactly for every c (NaN and infinities included), so the
  // default power skips three library calls without changing a bit.
  if (gamma == 1.0) return colour_detail::CanonicalColour(boosted);
  return colour_detail::CanonicalColour(Colour{colour_detail::ChannelPower(boosted.r, gamma),
                                               colour_detail::ChannelPower(boosted.g, gamma),
                                               colour_detail::ChannelPower(boosted.b, gamma)});
}

}  // namespace velorix

#endif

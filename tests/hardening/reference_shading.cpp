/*
 * Recomputes in plain double arithmetic the colour the shader should give one sample, for tests to
 * compare against. Settings and band lists are first frozen into a Render by Prepare, which also
 * has the noise table filled; Shade then only reads that snapshot. A sample's radius leads to a
 * density or a gradient position, that to a base colour, and Finish adjusts the result through HSV
 * and back. Store, FloatField and IntField share one set of parameter ids and must agree on them.
 */
#include "reference_shading.h"

#include <cmath>

#include "../support/reference_bands.h"

namespace vxharden {
namespace {

// max(a, b) and min(a, b) read left to right: a unless b is larger
// (smaller).
double Max(double a, double b) {
  // A comparison with NaN is false, so a wins: Max(0.0, NaN) is 0, but Max(NaN, 0.0) is NaN.
  // Callers' argument order therefore matters.
  return a < b ? b : a;
}
double Min(double a, double b) {
  return b < a ? b : a;
}

struct Hsv {
  double h, s, v;
};

Hsv ToHsv(const Color& c) {
  const double v = Max(Max(c.r, c.g), c.b);
  const double m = Min(Min(c.r, c.g), c.b);
  if (v <= 0.0) return Hsv{0.0, 0.0, 0.0};
  const double s = 1.0 - m / v;
  // Near-grey keeps the smallest channel as its value, and returning here avoids dividing by a
  // delta of zero.
  if (s < 0.001) return Hsv{0.0, 0.0, m};
  const double delta = v - m;
  double h;
  if (c.r == v) {
    h = (c.g - c.b) * (1.0 / delta);
  } else if (c.g == v) {
    h = (c.b - c.r) * (1.0 / delta) + 2.0;
  } else {
    h = (c.r - c.g) * (1.0 / delta) + 4.0;
  }
  double hue = h / 6.0;
  // Red with more blue than green gives a negative hue: (1, 0, 0.5) yields -0.5 / 6, which wraps
  // to about 0.917.
  if (hue < 0.0) hue = hue + 1.0;
  return Hsv{hue, s, v};
}

Color ToRgb(const Hsv& in) {
  const double s = in.s;
  const double v = in.v;
  if (s < 0.001) return Color{v, v, v};
  const double h = in.h == 1.0 ? 0.0 : in.h;
  const double x = h * 6.0;
  const double whole = std::floor(x);
  const double f = x - whole;
  const double p = (1.0 - s) * v;
  const double q = (1.0 - f * s) * v;
  // Hue 0.25, s 0.5, v 0.8 gives sector 1 and f 0.5, so p = 0.4, q = t = 0.6 and the colour is
  // (0.6, 0.8, 0.4).
  const double t = (1.0 - (1.0 - f) * s) * v;
  // A sector outside 0..5 (NaN included) is "any other value".
  const int i = whole >= 0.0 && whole <= 5.0 ? static_cast<int>(whole) : -1;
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
    default:
      return Color{v, t, p};
  }
}

}  // namespace

void Store(const Settings& s, VxNode* node) {
  VxContainer& c = node->Container();
  c.SetVector(10000, s.color);
  c.SetFloat(10001, s.innerRadius);
  c.SetFloat(10002, s.noiseOctaves);
  c.SetFloat(10003, s.brightness);
  c.SetFloat(10004, s.lacunarity);
  c.SetFloat(10005, s.noiseOffset);
  c.SetFloat(10007, s.densityOffset);
  c.SetBool(10008, s.wrap);
  c.SetInt32(10009, s.colorMode);
  c.SetInt32(10010, s.gradientMode);
  c.SetFloat(10011, s.contrast);
  c.SetFloat(10012, s.gamma);
  c.SetFloat(10013, s.saturation);
  c.SetFloat(10014, s.thresholdLow);
  c.SetFloat(10015, s.thresholdHigh);
  c.SetFloat(10016, s.roughness);
  c.SetBool(10017, s.materialFlag);
  c.SetInt32(10019, s.bandCount);
  c.SetFloat(10020, s.bandWidth);
  c.SetFloat(10021, s.positionVariation);
  c.SetBool(10022, s.generateBands);
  c.SetInt32(10023, s.bandSeed);
  c.SetFloat(10024, s.widthVariation);
}

// The pointer aims into s, so a write through it reaches the node only with the next Store.
double* FloatField(Settings& s, int32_t id) {
  switch (id) {
    case 10001:
      return &s.innerRadius;
    case 10002:
      return &s.noiseOctaves;
    case 10003:
      return &s.brightness;
    case 10004:
      return &s.lacunarity;
    case 10005:
      return &s.noiseOffset;
    case 10007:
      return &s.densityOffset;
    case 10011:
      return &s.contrast;
    case 10012:
      return &s.gamma;
    case 10013:
      return &s.saturation;
    case 10014:
      return &s.thresholdLow;
    case 10015:
      return &s.thresholdHigh;
    case 10016:
      return &s.roughness;
    case 10020:
      return &s.bandWidth;
    case 10021:
      return &s.positionVariation;
    case 10024:
      return &s.widthVariation;
    default:
      return nullptr;
  }
}

int32_t* IntField(Settings& s, int32_t id) {
  switch (id) {
    case 10009:
      return &s.colorMode;
    case 10010:
      return &s.gradientMode;
    case 10019:
      return &s.bandCount;
    case 10023:
      return &s.bandSeed;
    default:
      return nullptr;
  }
}

double Draw(int32_t seed, uint64_t n) {
  return vxtest::BandDraw(seed, n);
}

double BandStart(const Settings& s, uint64_t i) {
  return vxtest::BandStart(s.bandSeed, s.bandCount, s.innerRadius, s.positionVariation, i);
}

double BandWidth(const Settings& s, uint64_t j) {
  return vxtest::BandWidth(s.bandSeed, s.bandCount, s.bandWidth, s.widthVariation, j);
}

BandLists Bands(const Settings& s) {
  BandLists out;
  // A zero or negative bandCount leaves both lists empty.
  for (int32_t i = 0; i < s.bandCount; ++i) out.starts.push_back(BandStart(s, i));
  for (int32_t j = 0; j < s.bandCount; ++j) out.widths.push_back(BandWidth(s, j));
  return out;
}

// The gradient is borrowed and must outlive the Render; settings and lists are copied.
Render Prepare(const Settings& s, const BandLists& bands, const VxGradient* gradient) {
  Render render;
  render.s = s;
  render.bands = bands;
  render.gradient = gradient;
  vxhost::InitFbm(render.fbm, VX_FBM_MAX_OCTAVES, s.lacunarity, 2.0 * (1.0 - s.roughness));
  return render;
}

Color Finish(const Color& base, double contrast, double brightness, double saturation,
             double gamma) {
  const double k = 1.0 + contrast;
  // Contrast pivots on 0.5 before brightness is added: contrast 1 moves 0.75 to 1.0 and 0.25 to
  // 0.0.
  const Color lifted{((base.r - 0.5) * k + 0.5) + brightness,
                     ((base.g - 0.5) * k + 0.5) + brightness,
                     ((base.b - 0.5) * k + 0.5) + brightness};
  Hsv hsv = ToHsv(lifted);
  // Saturation is relative: 0.5 turns s 0.4 into 0.6, and -1 gives grey. The upper clamp also
  // brings a negative channel, where s exceeds 1, up to 0 before pow.
  hsv.s = Min(1.0, Max(0.0, hsv.s * saturation + hsv.s));
  const Color c = ToRgb(hsv);
  return Color{std::pow(c.r, gamma), std::pow(c.g, gamma), std::pow(c.b, gamma)};
}

VxVector Shade(const Render& render, double u, double v, double w) {
  const Settings& s = render.s;
  const VxVector black{0.0, 0.0, 0.0};
  const double x = 2.0 * u - 1.0;
  const double y = 2.0 * v - 1.0;
  const double r = std::sqrt(y * y + x * x);
  if (r > 1.0 || r < s.innerRadius) return black;
  // Radius fills both first coordinates, so the noise is the same all round a circle and forms
  // rings.
  const VxVector point{r + s.noiseOffset, r + s.noiseOffset, w};
  double d = vxhost::Fbm(render.fbm, &point, s.noiseOctaves) + s.densityOffset;
  if (s.wrap) {
    // One subtraction, not a full wrap: 1.3 becomes 0.3, 2.3 becomes 1.3, and negatives stay.
    if (d > 1.0) d = d - 1.0;
  } else {
    d = Min(1.0, Max(0.0, d));
  }
  Color base{0.0, 0.0, 0.0};
  if (s.colorMode == 0) {
    double level = d < s.thresholdLow ? 0.0 : d;
    // Tests the level after the low cut, so a negative thresholdHigh turns even a cut 0 into 1.
    if (s.thresholdHigh < level) level = 1.0;
    base = Color{level * s.color.x, level * s.color.y, level * s.color.z};
  } else {
    // This black skips Finish, whereas a gap between bands stays black only until Finish applies
    // brightness and gamma.
    if (render.gradient == nullptr) return black;
    VxVector looked = black;
    if (s.gradientMode != 0) {
      looked = render.gradient->Evaluate(d);
    } else {
      // Maps the ring to 0..1: innerRadius 0.2 and r 0.6 give 0.5. The guard avoids dividing by
      // zero at innerRadius 1.
      const double t = s.innerRadius >= 1.0 ? 1.0 : (r - s.innerRadius) / (1.0 - s.innerRadius);
      if (!s.generateBands) {
        looked = render.gradient->Evaluate(t);
      } else {
        size_t i = render.bands.starts.size();
        // Only complete start and width pairs count, so the shorter list sets the limit.
        if (render.bands.widths.size() < i) i = render.bands.widths.size();
        for (; i > 0; --i) {
          const double start = render.bands.starts[i - 1];
          const double width = render.bands.widths[i - 1];
          // Both edges are exclusive. Every matching band would look up the same t, so the first
          // hit settles the colour.
          if (r > start && width > r - start) {
            looked = render.gradient->Evaluate(t);
            break;
          }
        }
      }
    }
    base = Color{looked.x, looked.y, looked.z};
  }
  const Color c = Finish(base, s.contrast, s.brightness, s.saturation, s.gamma);
  return VxVector{c.r, c.g, c.b};
}

double PixelCentre(int32_t index, int32_t size) {
  // With size 4, index 0 gives 0.125 and index 3 gives 0.875.
  return (static_cast<double>(index) + 0.5) / static_cast<double>(size);
}

}  // namespace vxharden

/*
 * Works out independently the colour the shader should give one sample, and which parameters its
 * editor should enable, for comparison with the real module. One Settings record feeds both sides:
 * Store writes it into a node, while Bands and Prepare turn it into the band lists and fBm table
 * that Shade reads. Shade chooses a base colour from noise, radius or bands and passes it to
 * Finish, which adjusts it through HSV. Prepare must run before Shade, and the gradient it is
 * given is held by pointer, so it has to outlive the Render.
 */
#include "reference_shader.h"

#include <cmath>

namespace vxtest {

using namespace vxdoc;
namespace {

// max(a, b) and min(a, b) read left to right: a unless b is larger
// (smaller).
double Max(double a, double b) {
  // A comparison with NaN is false, so a NaN on either side returns a: Max(0.0, NaN) is 0 but
  // Max(NaN, 0.0) stays NaN. Swapping arguments at a call changes the result.
  return a < b ? b : a;
}
double Min(double a, double b) {
  return b < a ? b : a;
}

struct Hsv {
  double h, s, v;
};

Hsv ToHsv(const Colour& c) {
  const double v = Max(Max(c.r, c.g), c.b);
  const double m = Min(Min(c.r, c.g), c.b);
  // Leaves before the division by v; a colour with no channel above 0 becomes black.
  if (v <= 0.0) return Hsv{0.0, 0.0, 0.0};
  const double s = 1.0 - m / v;
  // Near-greys take the smallest channel as their value, not the largest: (0.5, 0.4998, 0.5) has s
  // = 0.0004 and becomes grey 0.4998. It also keeps delta away from 0 below.
  if (s < 0.001) return Hsv{0.0, 0.0, m};
  const double delta = v - m;
  double h;
  // Exact equality works because v is a copy of one channel. Ties go to red, then green.
  if (c.r == v) {
    h = (c.g - c.b) * (1.0 / delta);
  } else if (c.g == v) {
    h = (c.b - c.r) * (1.0 / delta) + 2.0;
  } else {
    h = (c.r - c.g) * (1.0 / delta) + 4.0;
  }
  double hue = h / 6.0;
  // Only the red case with blue above green goes negative: (1, 0, 0.5) gives -0.5 / 6, which wraps
  // to about 0.917.
  if (hue < 0.0) hue = hue + 1.0;
  return Hsv{hue, s, v};
}

Colour ToRgb(const Hsv& in) {
  const double s = in.s;
  const double v = in.v;
  if (s < 0.001) return Colour{v, v, v};
  const double h = in.h == 1.0 ? 0.0 : in.h;
  const double x = h * 6.0;
  const double whole = std::floor(x);
  const double f = x - whole;
  // p is the lowest channel, q falls and t rises across the sector. Hue 0.25 with s = v = 1 gives
  // x = 1.5, sector 1, q = 0.5, so the colour is (0.5, 1, 0).
  const double p = (1.0 - s) * v;
  const double q = (1.0 - f * s) * v;
  const double t = (1.0 - (1.0 - f) * s) * v;
  // A sector outside 0..5 (NaN included) is "any other value".
  const int i = whole >= 0.0 && whole <= 5.0 ? static_cast<int>(whole) : -1;
  // The range test comes before the cast because converting NaN or an out-of-range double to int
  // is undefined. The resulting -1 shares the default case with sector 0.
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
    default:
      return Colour{v, t, p};
  }
}

VxGradientKnot Knot(double position, double r, double g, double b, int32_t interpolation) {
  VxGradientKnot k{};
  k.color = VxVector{r, g, b};
  k.brightness = 1.0;
  k.position = position;
  k.bias = 0.5;
  k.index = 0;
  k.interpolation = interpolation;
  return k;
}
ParamType TypeOf(int32_t type) {
  switch (type) {
    case VX_PARAM_INT32:
      return ParamType::kInt32;
    case VX_PARAM_BOOL:
      return ParamType::kBool;
    case VX_PARAM_COLOR:
      return ParamType::kColour;
    case VX_PARAM_GRADIENT:
      return ParamType::kGradient;
    case VX_PARAM_BUTTON:
      return ParamType::kButton;
    default:
      return ParamType::kFloat;
  }
}

}  // namespace

const std::vector<ParamRow>& ParamTable() {
  // Built once on first use and not changed afterwards, so the row pointers FindParam returns stay
  // valid.
  static const std::vector<ParamRow> rows = [] {
    std::vector<ParamRow> out;
    for (const vxdoc::DocumentedRow& row : vxdoc::kDocumentedRows)
      out.push_back(ParamRow{row.id, row.name, TypeOf(row.type),
                             VxVector{row.value[0], row.value[1], row.value[2]}});
    return out;
  }();
  return rows;
}

const ParamRow* FindParam(int32_t id) {
  for (const ParamRow& row : ParamTable())
    if (row.id == id) return &row;
  return nullptr;
}

namespace {

// The float and int32 parameters with the Settings member each is stored
// from.
struct FloatMember {
  int32_t id;
  double Settings::*member;
};
// Store and FloatField both walk this table, so a float parameter left out of it would be neither
// written to the node nor found by id.
constexpr FloatMember kFloatMembers[] = {
    {RINGS_INNER_RADIUS, &Settings::innerRadius},
    {RINGS_NOISE_OCTAVES, &Settings::noiseOctaves},
    {RINGS_BRIGHTNESS, &Settings::brightness},
    {RINGS_NOISE_LACUNARITY, &Settings::lacunarity},
    {RINGS_NOISE_OFFSET, &Settings::noiseOffset},
    {RINGS_DENSITY_OFFSET, &Settings::densityOffset},
    {RINGS_CONTRAST, &Settings::contrast},
    {RINGS_GAMMA, &Settings::gamma},
    {RINGS_SATURATION, &Settings::saturation},
    {RINGS_THRESHOLD_LOW, &Settings::thresholdLow},
    {RINGS_THRESHOLD_HIGH, &Settings::thresholdHigh},
    {RINGS_NOISE_ROUGHNESS, &Settings::roughness},
    {RINGS_BAND_WIDTH, &Settings::bandWidth},
    {RINGS_BAND_POSITION_VARIATION, &Settings::positionVariation},
    {RINGS_BAND_WIDTH_VARIATION, &Settings::widthVariation},
};
struct IntMember {
  int32_t id;
  int32_t Settings::*member;
};
constexpr IntMember kIntMembers[] = {
    {RINGS_COLOR_MODE, &Settings::colorMode},
    {RINGS_GRADIENT_MODE, &Settings::gradientMode},
    {RINGS_BAND_COUNT, &Settings::bandCount},
    {RINGS_BAND_SEED, &Settings::bandSeed},
};

}  // namespace

// The colour and the switches are in neither table and are written by name; a new Settings member
// of those kinds needs its own line here.
void Store(const Settings& s, VxNode* node) {
  VxContainer& c = node->Container();
  c.SetVector(RINGS_COLOR, s.color);
  for (const FloatMember& f : kFloatMembers) c.SetFloat(f.id, s.*f.member);
  for (const IntMember& i : kIntMembers) c.SetInt32(i.id, s.*i.member);
  c.SetBool(RINGS_WRAP, s.wrap);
  c.SetBool(RINGS_MATERIAL_FLAG, s.materialFlag);
  c.SetBool(RINGS_GENERATE_BANDS, s.generateBands);
}

double* FloatField(Settings& s, int32_t id) {
  for (const FloatMember& f : kFloatMembers)
    if (f.id == id) return &(s.*f.member);
  return nullptr;
}

int32_t* IntField(Settings& s, int32_t id) {
  for (const IntMember& i : kIntMembers)
    if (i.id == id) return &(s.*i.member);
  return nullptr;
}

std::vector<VxGradientKnot> DefaultGradientKnots() {
  const int32_t smooth = VX_GRADIENT_INTERPOLATION_SMOOTHKNOT;
  return {Knot(0.0, 0, 0, 0, smooth),           Knot(0.24, 0.92, 0.87, 0.76, smooth),
          Knot(0.49, 0.92, 0.87, 0.76, smooth), Knot(0.59, 0, 0, 0, smooth),
          Knot(0.62, 0.67, 0.62, 0.46, smooth), Knot(1.0, 0.79, 0.73, 0.55, smooth)};
}

std::vector<VxGradientKnot> GreyRampKnots() {
  const int32_t linear = VX_GRADIENT_INTERPOLATION_LINEAR;
  return {Knot(0.0, 0, 0, 0, linear), Knot(1.0, 1, 1, 1, linear)};
}

// A count of 0 or less runs neither loop, so both lists stay empty and the division by count in
// BandStart is not reached.
BandLists ReferenceBands(int32_t seed, int32_t count, double innerRadius, double widthParam,
                         double positionVariationParam, double widthVariation) {
  BandLists out;
  for (int32_t i = 0; i < count; ++i)
    out.starts.push_back(
        BandStart(seed, count, innerRadius, positionVariationParam, static_cast<uint64_t>(i)));
  for (int32_t j = 0; j < count; ++j)
    out.widths.push_back(
        BandWidth(seed, count, widthParam, widthVariation, static_cast<uint64_t>(j)));
  return out;
}

BandLists Bands(const Settings& s) {
  return ReferenceBands(s.bandSeed, s.bandCount, s.innerRadius, s.bandWidth, s.positionVariation,
                        s.widthVariation);
}

double BandStart(const Settings& s, uint64_t i) {
  return BandStart(s.bandSeed, s.bandCount, s.innerRadius, s.positionVariation, i);
}

double BandWidth(const Settings& s, uint64_t j) {
  return BandWidth(s.bandSeed, s.bandCount, s.bandWidth, s.widthVariation, j);
}

Colour Finish(const Colour& base, double contrast, double brightness, double saturation,
              double gamma) {
  // Contrast scales the distance from 0.5: at contrast 1, 0.75 becomes 1.0, and at -1 every
  // channel collapses to 0.5 before brightness is added.
  const double k = 1.0 + contrast;
  const Colour lifted{((base.r - 0.5) * k + 0.5) + brightness,
                      ((base.g - 0.5) * k + 0.5) + brightness,
                      ((base.b - 0.5) * k + 0.5) + brightness};
  Hsv hsv = ToHsv(lifted);
  // Saturation is a relative boost, s * (1 + saturation), so -1 removes all colour. With 0.0 as
  // the first argument of Max, a NaN becomes 0.
  hsv.s = Min(1.0, Max(0.0, hsv.s * saturation + hsv.s));
  const Colour c = ToRgb(hsv);
  // For finite colours the clamped saturation and the non-negative value from ToHsv keep each
  // channel at 0 or above, so pow gets no negative base, which would give NaN for a fractional
  // gamma.
  return Colour{std::pow(c.r, gamma), std::pow(c.g, gamma), std::pow(c.b, gamma)};
}

double FinishGrey(double grey, double contrast, double brightness, double gamma) {
  // A grey has S = 0: the near-grey rule keeps the level and a level <= 0
  // is black.
  return Finish(Colour{grey, grey, grey}, contrast, brightness, 0.0, gamma).r;
}

Render Prepare(const Settings& s, const BandLists& bands, const VxGradient* gradient) {
  Render render;
  render.s = s;
  render.bands = bands;
  render.gradient = gradient;
  // The table is filled for the maximum octave count; Shade passes the octaves actually wanted at
  // lookup. The last argument falls as roughness rises: 0 gives 2, 0.5 gives 1.
  vxhost::InitFbm(render.fbm, VX_FBM_MAX_OCTAVES, s.lacunarity, 2.0 * (1.0 - s.roughness));
  return render;
}

VxVector Shade(const Render& render, double u, double v, double w) {
  const Settings& s = render.s;
  const VxVector black{0.0, 0.0, 0.0};
  const double x = 2.0 * u - 1.0;
  const double y = 2.0 * v - 1.0;
  const double r = std::sqrt(y * y + x * x);
  // Samples outside the ring are black without passing through Finish, so brightness does not lift
  // them. Both edges themselves are shaded.
  if (r > 1.0 || r < s.innerRadius) return black;
  // The radius fills both x and y, so the noise is the same at every angle and forms rings.
  const VxVector point{r + s.noiseOffset, r + s.noiseOffset, w};
  double d = vxhost::Fbm(render.fbm, &point, s.noiseOctaves) + s.densityOffset;
  if (s.wrap) {
    // A single subtraction, not a modulo: 1.3 becomes 0.3, but 2.3 becomes 1.3, and negative
    // values and exactly 1.0 stay.
    if (d > 1.0) d = d - 1.0;
  } else {
    d = Min(1.0, Max(0.0, d));
  }
  Colour base{0.0, 0.0, 0.0};
  if (s.colorMode == 0) {
    double level = d < s.thresholdLow ? 0.0 : d;
    // Tests the level left by the low threshold, so a negative high threshold turns even a zeroed
    // level into 1.
    if (s.thresholdHigh < level) level = 1.0;
    base = Colour{level * s.color.x, level * s.color.y, level * s.color.z};
  } else {
    if (render.gradient == nullptr) return black;
    VxVector looked = black;
    if (s.gradientMode != 0) {
      looked = render.gradient->Evaluate(d);
    } else {
      // Runs from 0 at the inner edge to 1 at the rim: inner radius 0.5 and r = 0.75 give 0.5. The
      // guard avoids dividing by zero at inner radius 1.
      const double t = s.innerRadius >= 1.0 ? 1.0 : (r - s.innerRadius) / (1.0 - s.innerRadius);
      if (!s.generateBands) {
        looked = render.gradient->Evaluate(t);
      } else {
        // The shorter list sets the count, so both lookups stay in range when the lengths differ.
        size_t i = render.bands.starts.size();
        if (render.bands.widths.size() < i) i = render.bands.widths.size();
        for (; i > 0; --i) {
          const double start = render.bands.starts[i - 1];
          const double width = render.bands.widths[i - 1];
          // Both ends are exclusive, so a zero width matches nothing. Overlaps do not alter the
          // colour, as t depends on r alone. Without a match the black base still goes through
          // Finish, where brightness can lift it.
          if (r > start && width > r - start) {
            looked = render.gradient->Evaluate(t);
            break;
          }
        }
      }
    }
    base = Colour{looked.x, looked.y, looked.z};
  }
  const Colour c = Finish(base, s.contrast, s.brightness, s.saturation, s.gamma);
  return VxVector{c.r, c.g, c.b};
}

double PixelCentre(int32_t index, int32_t size) {
  // Samples sit mid-pixel: for size 4 they run from 0.125 to 0.875.
  return (static_cast<double>(index) + 0.5) / static_cast<double>(size);
}

bool ExpectedEnabled(int32_t id, const EditorState& s) {
  const bool cm0 = s.colorMode == 0;
  const bool cm1 = s.colorMode == 1;
  const bool gm0 = s.gradientMode == 0;
  const bool gm1 = s.gradientMode == 1;
  switch (id) {
    case RINGS_COLOR:
      return cm0;
    case RINGS_NOISE_OCTAVES:
    case RINGS_NOISE_LACUNARITY:
    case RINGS_NOISE_OFFSET:
    case RINGS_DENSITY_OFFSET:
      return cm0 || (cm1 && gm1);
    case RINGS_GRADIENT:
    case RINGS_GRADIENT_MODE:
      return cm1;
    case RINGS_WRAP:
      return cm1 && gm1;
    case RINGS_THRESHOLD_LOW:
    case RINGS_THRESHOLD_HIGH:
      // Not the same as cm0: for a colour mode other than 0 or 1 the thresholds stay enabled while
      // RINGS_COLOR does not.
      return !cm1;
    case RINGS_NOISE_ROUGHNESS:
      return !(cm1 && gm0);
    case RINGS_MATERIAL_FLAG:
      return !s.engineBlocks && s.inColour;
    case RINGS_BAND_COUNT:
    case RINGS_BAND_WIDTH:
    case RINGS_BAND_POSITION_VARIATION:
    case RINGS_BAND_SEED:
    case RINGS_BAND_WIDTH_VARIATION:
      return cm1 && gm0 && s.generateBands;
    case RINGS_GENERATE_BANDS:
      // Leaves out generateBands, unlike the band values above, so the switch can be turned back
      // on.
      return cm1 && gm0;
    case RINGS_SET_UP_ALPHA:
      return !s.engineBlocks && !s.inAlpha;
    default:
      return true;
  }
}

}  // namespace vxtest

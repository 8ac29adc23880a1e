/*
 * Builds the expected results that the module's tests compare against, from literal tables and
 * plain arithmetic, without calling the module itself. FindParam searches the parameter table,
 * while the knot lists, the grey finishing and the enabling rules stand on their own. Band lists
 * are put together index by index through BandStart and BandWidth from the shared generator.
 * Nothing here holds state that changes once built, so call order does not matter.
 */
#include "reference.h"

#include <cmath>

namespace vxtest {

const std::vector<ParamRow>& ParamTable() {
  using T = ParamType;
  // Built once, on the first call, and kept until the program ends, so the pointers FindParam
  // hands out stay valid.
  static const std::vector<ParamRow> rows = {
      {10000, "RINGS_COLOR", T::kColor, {0.74, 0.71, 0.59}},
      {10001, "RINGS_INNER_RADIUS", T::kFloat, {0.0, 0, 0}},
      {10002, "RINGS_NOISE_OCTAVES", T::kFloat, {8.0, 0, 0}},
      {10003, "RINGS_BRIGHTNESS", T::kFloat, {0.0, 0, 0}},
      {10004, "RINGS_NOISE_LACUNARITY", T::kFloat, {2.0, 0, 0}},
      {10005, "RINGS_NOISE_OFFSET", T::kFloat, {0.0, 0, 0}},
      {10006, "RINGS_GRADIENT", T::kGradient, {0, 0, 0}},
      {10007, "RINGS_DENSITY_OFFSET", T::kFloat, {0.0, 0, 0}},
      {10008, "RINGS_WRAP", T::kBool, {1.0, 0, 0}},
      {10009, "RINGS_COLOR_MODE", T::kInt32, {1.0, 0, 0}},
      {10010, "RINGS_GRADIENT_MODE", T::kInt32, {1.0, 0, 0}},
      {10011, "RINGS_CONTRAST", T::kFloat, {0.0, 0, 0}},
      {10012, "RINGS_GAMMA", T::kFloat, {1.0, 0, 0}},
      {10013, "RINGS_SATURATION", T::kFloat, {0.0, 0, 0}},
      {10014, "RINGS_THRESHOLD_LOW", T::kFloat, {0.0, 0, 0}},
      {10015, "RINGS_THRESHOLD_HIGH", T::kFloat, {1.0, 0, 0}},
      {10016, "RINGS_NOISE_ROUGHNESS", T::kFloat, {0.75, 0, 0}},
      {10017, "RINGS_MATERIAL_FLAG", T::kBool, {1.0, 0, 0}},
      {10019, "RINGS_BAND_COUNT", T::kInt32, {20.0, 0, 0}},
      {10020, "RINGS_BAND_WIDTH", T::kFloat, {10.0, 0, 0}},
      {10021, "RINGS_BAND_POSITION_VARIATION", T::kFloat, {0.1, 0, 0}},
      {10022, "RINGS_GENERATE_BANDS", T::kBool, {0.0, 0, 0}},
      {10023, "RINGS_BAND_SEED", T::kInt32, {1234.0, 0, 0}},
      {10024, "RINGS_BAND_WIDTH_VARIATION", T::kFloat, {0.0, 0, 0}},
      {10025, "RINGS_SET_UP_ALPHA", T::kButton, {0, 0, 0}},
  };
  return rows;
}

// A linear scan that returns null for an id without a row, such as 10018, so callers must check
// before dereferencing.
const ParamRow* FindParam(int32_t id) {
  for (const ParamRow& row : ParamTable())
    if (row.id == id) return &row;
  return nullptr;
}

namespace {
VxGradientKnot Knot(double position, double r, double g, double b, int32_t interpolation) {
  // Value-initialised so that a field not assigned below is zero rather than indeterminate.
  VxGradientKnot k{};
  k.color = VxVector{r, g, b};
  k.brightness = 1.0;
  k.position = position;
  k.bias = 0.5;
  k.index = 0;
  k.interpolation = interpolation;
  return k;
}
}  // namespace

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

Bands ReferenceBands(int32_t seed, int32_t count, double innerRadius, double widthParam,
                     double positionVariationParam, double widthVariation) {
  Bands out;
  // A count of zero or less skips both loops and gives empty lists.
  for (int32_t i = 0; i < count; ++i)
    out.starts.push_back(
        BandStart(seed, count, innerRadius, positionVariationParam, static_cast<uint64_t>(i)));
  for (int32_t j = 0; j < count; ++j)
    out.widths.push_back(
        BandWidth(seed, count, widthParam, widthVariation, static_cast<uint64_t>(j)));
  return out;
}

double FinishGrey(double grey, double contrast, double brightness, double gamma) {
  const double k = 1.0 + contrast;
  // With contrast 0 and brightness 0.25, grey 0 becomes (0 - 0.5) * 1 + 0.5 + 0.25 = 0.25.
  const double c = ((grey - 0.5) * k + 0.5) + brightness;
  // A grey has S = 0: the near-grey rule keeps the level, the saturation
  // boost does nothing, and a level <= 0 is black.
  const double level = c > 0.0 ? c : 0.0;
  // The base is at least 0 here, so a fractional gamma cannot produce NaN from a negative number.
  // There is no upper clamp: 1.25 with gamma 1 stays 1.25.
  return std::pow(level, gamma);
}

bool ExpectedEnabled(int32_t id, const EditorState& s) {
  // A mode outside 0 and 1 makes both of its flags false. Colour mode -3, for instance, disables
  // 10000 and 10006 but enables 10014 and 10016, whose rules are negations.
  const bool cm0 = s.colorMode == 0;
  const bool cm1 = s.colorMode == 1;
  const bool gm0 = s.gradientMode == 0;
  const bool gm1 = s.gradientMode == 1;
  switch (id) {
    case 10000:
      return cm0;
    case 10002:
    case 10004:
    case 10005:
    case 10007:
      return cm0 || (cm1 && gm1);
    case 10006:
    case 10010:
      return cm1;
    case 10008:
      return cm1 && gm1;
    case 10014:
    case 10015:
      return !cm1;
    case 10016:
      return !(cm1 && gm0);
    case 10017:
      return !s.engineBlocks && s.inColour;
    case 10019:
    case 10020:
    case 10021:
    case 10023:
    case 10024:
      return cm1 && gm0 && s.generateBands;
    case 10022:
      return cm1 && gm0;
    case 10025:
      return !s.engineBlocks && !s.inAlpha;
    default:
      // Ids without a rule, such as 10001 and 10003, count as enabled.
      return true;
  }
}

}  // namespace vxtest

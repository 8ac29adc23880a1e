// The shader's parameter set: ids, choice values and the one table of
// parameter rows (id, name, type, default) that SetDefaults and the tests
// read. The editor description in res/module.res declares the same rows.
#ifndef VELORIX_SOURCE_PARAMETERS_H
#define VELORIX_SOURCE_PARAMETERS_H

#include <array>
#include <cstdint>

#include "c4d_types.h"
#include "velorix_private.h"

namespace velorix {

// Plug-in id of the shader, and the type id of every Velorix shader node.
constexpr int32_t ID_VELORIX_SHADER = VELORIX_SHADER_ID;

constexpr int32_t RINGS_COLOR = 10000;
constexpr int32_t RINGS_INNER_RADIUS = 10001;
constexpr int32_t RINGS_NOISE_OCTAVES = 10002;
constexpr int32_t RINGS_BRIGHTNESS = 10003;
constexpr int32_t RINGS_NOISE_LACUNARITY = 10004;
constexpr int32_t RINGS_NOISE_OFFSET = 10005;
constexpr int32_t RINGS_GRADIENT = 10006;
constexpr int32_t RINGS_DENSITY_OFFSET = 10007;
constexpr int32_t RINGS_WRAP = 10008;
constexpr int32_t RINGS_COLOR_MODE = 10009;
constexpr int32_t RINGS_GRADIENT_MODE = 10010;
constexpr int32_t RINGS_CONTRAST = 10011;
constexpr int32_t RINGS_GAMMA = 10012;
constexpr int32_t RINGS_SATURATION = 10013;
constexpr int32_t RINGS_THRESHOLD_LOW = 10014;
constexpr int32_t RINGS_THRESHOLD_HIGH = 10015;
constexpr int32_t RINGS_NOISE_ROUGHNESS = 10016;
constexpr int32_t RINGS_MATERIAL_FLAG = 10017;
constexpr int32_t RINGS_BAND_COUNT = 10019;
constexpr int32_t RINGS_BAND_WIDTH = 10020;
constexpr int32_t RINGS_BAND_POSITION_VARIATION = 10021;
constexpr int32_t RINGS_GENERATE_BANDS = 10022;
constexpr int32_t RINGS_BAND_SEED = 10023;
constexpr int32_t RINGS_BAND_WIDTH_VARIATION = 10024;
constexpr int32_t RINGS_SET_UP_ALPHA = 10025;

constexpr int32_t RINGS_COLOR_MODE_SINGLE = 0;
constexpr int32_t RINGS_COLOR_MODE_GRADIENT = 1;
constexpr int32_t RINGS_GRADIENT_MODE_RADIUS = 0;
constexpr int32_t RINGS_GRADIENT_MODE_DENSITY = 1;

// Value types, numbered as the description's VX_PARAM_* types.
enum class ParamType : int32_t {
  kFloat = VX_PARAM_FLOAT,
  kInt32 = VX_PARAM_INT32,
  kBool = VX_PARAM_BOOL,
  kColour = VX_PARAM_COLOR,
  kGradient = VX_PARAM_GRADIENT,
  kButton = VX_PARAM_BUTTON,
};

// One parameter. value holds the default: a float, int32 or bool (0 or 1)
// in value[0], a colour in value[0..2]; nothing for a gradient (built by
// BuildDefaultGradient) or a button.
struct ParamRow {
  int32_t id;
  const char* name;
  ParamType type;
  double value[3];
};

inline constexpr std::array<ParamRow, 25> kParameterTable = {{
    {RINGS_COLOR, "RINGS_COLOR", ParamType::kColour, {0.74, 0.71, 0.59}},
    {RINGS_INNER_RADIUS, "RINGS_INNER_RADIUS", ParamType::kFloat, {0.0}},
    {RINGS_NOISE_OCTAVES, "RINGS_NOISE_OCTAVES", ParamType::kFloat, {8.0}},
    {RINGS_BRIGHTNESS, "RINGS_BRIGHTNESS", ParamType::kFloat, {0.0}},
    {RINGS_NOISE_LACUNARITY, "RINGS_NOISE_LACUNARITY", ParamType::kFloat, {2.0}},
    {RINGS_NOISE_OFFSET, "RINGS_NOISE_OFFSET", ParamType::kFloat, {0.0}},
    {RINGS_GRADIENT, "RINGS_GRADIENT", ParamType::kGradient, {0.0}},
    {RINGS_DENSITY_OFFSET, "RINGS_DENSITY_OFFSET", ParamType::kFloat, {0.0}},
    {RINGS_WRAP, "RINGS_WRAP", ParamType::kBool, {1.0}},
    {RINGS_COLOR_MODE, "RINGS_COLOR_MODE", ParamType::kInt32, {RINGS_COLOR_MODE_GRADIENT}},
    {RINGS_GRADIENT_MODE, "RINGS_GRADIENT_MODE", ParamType::kInt32, {RINGS_GRADIENT_MODE_DENSITY}},
    {RINGS_CONTRAST, "RINGS_CONTRAST", ParamType::kFloat, {0.0}},
    {RINGS_GAMMA, "RINGS_GAMMA", ParamType::kFloat, {1.0}},
    {RINGS_SATURATION, "RINGS_SATURATION", ParamType::kFloat, {0.0}},
    {RINGS_THRESHOLD_LOW, "RINGS_THRESHOLD_LOW", ParamType::kFloat, {0.0}},
    {RINGS_THRESHOLD_HIGH, "RINGS_THRESHOLD_HIGH", ParamType::kFloat, {1.0}},
    {RINGS_NOISE_ROUGHNESS, "RINGS_NOISE_ROUGHNESS", ParamType::kFloat, {0.75}},
    {RINGS_MATERIAL_FLAG, "RINGS_MATERIAL_FLAG", ParamType::kBool, {1.0}},
    {RINGS_BAND_COUNT, "RINGS_BAND_COUNT", ParamType::kInt32, {20.0}},
    {RINGS_BAND_WIDTH, "RINGS_BAND_WIDTH", ParamType::kFloat, {10.0}},
    {RINGS_BAND_POSITION_VARIATION, "RINGS_BAND_POSITION_VARIATION", ParamType::kFloat, {0.1}},
    {RINGS_GENERATE_BANDS, "RINGS_GENERATE_BANDS", ParamType::kBool, {0.0}},
    {RINGS_BAND_SEED, "RINGS_BAND_SEED", ParamType::kInt32, {1234.0}},
    {RINGS_BAND_WIDTH_VARIATION, "RINGS_BAND_WIDTH_VARIATION", ParamType::kFloat, {0.0}},
    {RINGS_SET_UP_ALPHA, "RINGS_SET_UP_ALPHA", ParamType::kButton, {0.0}},
}};

// The int32 and bool defaults are small whole numbers, so SetDefaults may
// convert them without range checks.
constexpr bool IntegerDefaultsAreExact() {
  for (const ParamRow& row : kParameterTable) {
    if (row.type != ParamType::kInt32 && row.type != ParamType::kBool) continue;
    const double v = row.value[0];
    if (!(v >= -2147483648.0 && v <= 2147483647.0) ||
        static_cast<double>(static_cast<int32_t>(v)) != v)
      return false;
    if (row.type == ParamType::kBool && v != 0.0 && v != 1.0) return false;
  }
  return true;
}
static_assert(IntegerDefaultsAreExact(), "int32 and bool defaults must be exact integers");

// One knot of the default gradient: position and colour; every knot has
// brightness 1, bias 0.5, index 0 and smooth-knot interpolation.
struct DefaultKnot {
  double position;
  double r, g, b;
};

inline constexpr std::array<DefaultKnot, 6> kDefaultGradientKnots = {{
    {0.0, 0.0, 0.0, 0.0},
    {0.24, 0.92, 0.87, 0.76},
    {0.49, 0.92, 0.87, 0.76},
    {0.59, 0.0, 0.0, 0.0},
    {0.62, 0.67, 0.62, 0.46},
    {1.0, 0.79, 0.73, 0.55},
}};

// The gradient's own integer setting that the default gradient sets to 0.
constexpr int32_t kGradientSetting1002 = 1002;

}  // namespace velorix

#endif

// The shader's 25 parameters (id, name, type) as the shader's documentation
// lists them, written out by hand for the tests: an independent check of the
// tool's name resolution and of the presets against the real description.
#ifndef VELORIX_TESTS_CLI_DOCUMENTED_PARAMS_H
#define VELORIX_TESTS_CLI_DOCUMENTED_PARAMS_H

#include <vector>

#include "cli/params.h"

namespace vxcli {

inline std::vector<ParamInfo> DocumentedParams() {
  using T = ParamType;
  return {
      {10000, "RINGS_COLOR", T::Colour},
      {10001, "RINGS_INNER_RADIUS", T::Float},
      {10002, "RINGS_NOISE_OCTAVES", T::Float},
      {10003, "RINGS_BRIGHTNESS", T::Float},
      {10004, "RINGS_NOISE_LACUNARITY", T::Float},
      {10005, "RINGS_NOISE_OFFSET", T::Float},
      {10006, "RINGS_GRADIENT", T::Gradient},
      {10007, "RINGS_DENSITY_OFFSET", T::Float},
      {10008, "RINGS_WRAP", T::Bool},
      {10009, "RINGS_COLOR_MODE", T::Int32},
      {10010, "RINGS_GRADIENT_MODE", T::Int32},
      {10011, "RINGS_CONTRAST", T::Float},
      {10012, "RINGS_GAMMA", T::Float},
      {10013, "RINGS_SATURATION", T::Float},
      {10014, "RINGS_THRESHOLD_LOW", T::Float},
      {10015, "RINGS_THRESHOLD_HIGH", T::Float},
      {10016, "RINGS_NOISE_ROUGHNESS", T::Float},
      {10017, "RINGS_MATERIAL_FLAG", T::Bool},
      {10019, "RINGS_BAND_COUNT", T::Int32},
      {10020, "RINGS_BAND_WIDTH", T::Float},
      {10021, "RINGS_BAND_POSITION_VARIATION", T::Float},
      {10022, "RINGS_GENERATE_BANDS", T::Bool},
      {10023, "RINGS_BAND_SEED", T::Int32},
      {10024, "RINGS_BAND_WIDTH_VARIATION", T::Float},
      {10025, "RINGS_SET_UP_ALPHA", T::Button},
  };
}

}  // namespace vxcli

#endif

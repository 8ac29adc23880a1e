// The shader's 25 parameters (id, name, type) as the shader's documentation
// lists them, as the tool's types, for the tests: an independent check of the
// tool's name resolution and of the presets against the real description.
// The ids come from the tests' one hand-written table.
#ifndef VELORIX_TESTS_CLI_DOCUMENTED_PARAMS_H
#define VELORIX_TESTS_CLI_DOCUMENTED_PARAMS_H

#include <vector>

#include "../support/documented_ids.h"
#include "cli/params.h"

namespace vxcli {

inline std::vector<ParamInfo> DocumentedParams() {
  using T = ParamType;
  return {
      {vxdoc::RINGS_COLOR, "RINGS_COLOR", T::Colour},
      {vxdoc::RINGS_INNER_RADIUS, "RINGS_INNER_RADIUS", T::Float},
      {vxdoc::RINGS_NOISE_OCTAVES, "RINGS_NOISE_OCTAVES", T::Float},
      {vxdoc::RINGS_BRIGHTNESS, "RINGS_BRIGHTNESS", T::Float},
      {vxdoc::RINGS_NOISE_LACUNARITY, "RINGS_NOISE_LACUNARITY", T::Float},
      {vxdoc::RINGS_NOISE_OFFSET, "RINGS_NOISE_OFFSET", T::Float},
      {vxdoc::RINGS_GRADIENT, "RINGS_GRADIENT", T::Gradient},
      {vxdoc::RINGS_DENSITY_OFFSET, "RINGS_DENSITY_OFFSET", T::Float},
      {vxdoc::RINGS_WRAP, "RINGS_WRAP", T::Bool},
      {vxdoc::RINGS_COLOR_MODE, "RINGS_COLOR_MODE", T::Int32},
      {vxdoc::RINGS_GRADIENT_MODE, "RINGS_GRADIENT_MODE", T::Int32},
      {vxdoc::RINGS_CONTRAST, "RINGS_CONTRAST", T::Float},
      {vxdoc::RINGS_GAMMA, "RINGS_GAMMA", T::Float},
      {vxdoc::RINGS_SATURATION, "RINGS_SATURATION", T::Float},
      {vxdoc::RINGS_THRESHOLD_LOW, "RINGS_THRESHOLD_LOW", T::Float},
      {vxdoc::RINGS_THRESHOLD_HIGH, "RINGS_THRESHOLD_HIGH", T::Float},
      {vxdoc::RINGS_NOISE_ROUGHNESS, "RINGS_NOISE_ROUGHNESS", T::Float},
      {vxdoc::RINGS_MATERIAL_FLAG, "RINGS_MATERIAL_FLAG", T::Bool},
      {vxdoc::RINGS_BAND_COUNT, "RINGS_BAND_COUNT", T::Int32},
      {vxdoc::RINGS_BAND_WIDTH, "RINGS_BAND_WIDTH", T::Float},
      {vxdoc::RINGS_BAND_POSITION_VARIATION, "RINGS_BAND_POSITION_VARIATION", T::Float},
      {vxdoc::RINGS_GENERATE_BANDS, "RINGS_GENERATE_BANDS", T::Bool},
      {vxdoc::RINGS_BAND_SEED, "RINGS_BAND_SEED", T::Int32},
      {vxdoc::RINGS_BAND_WIDTH_VARIATION, "RINGS_BAND_WIDTH_VARIATION", T::Float},
      {vxdoc::RINGS_SET_UP_ALPHA, "RINGS_SET_UP_ALPHA", T::Button},
  };
}

}  // namespace vxcli

#endif

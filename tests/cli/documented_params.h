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
      {vxdoc::RINGS_COLOR, "RINGS_COLOR", T::kColour},
      {vxdoc::RINGS_INNER_RADIUS, "RINGS_INNER_RADIUS", T::kFloat},
      {vxdoc::RINGS_NOISE_OCTAVES, "RINGS_NOISE_OCTAVES", T::kFloat},
      {vxdoc::RINGS_BRIGHTNESS, "RINGS_BRIGHTNESS", T::kFloat},
      {vxdoc::RINGS_NOISE_LACUNARITY, "RINGS_NOISE_LACUNARITY", T::kFloat},
      {vxdoc::RINGS_NOISE_OFFSET, "RINGS_NOISE_OFFSET", T::kFloat},
      {vxdoc::RINGS_GRADIENT, "RINGS_GRADIENT", T::kGradient},
      {vxdoc::RINGS_DENSITY_OFFSET, "RINGS_DENSITY_OFFSET", T::kFloat},
      {vxdoc::RINGS_WRAP, "RINGS_WRAP", T::kBool},
      {vxdoc::RINGS_COLOR_MODE, "RINGS_COLOR_MODE", T::kInt32},
      {vxdoc::RINGS_GRADIENT_MODE, "RINGS_GRADIENT_MODE", T::kInt32},
      {vxdoc::RINGS_CONTRAST, "RINGS_CONTRAST", T::kFloat},
      {vxdoc::RINGS_GAMMA, "RINGS_GAMMA", T::kFloat},
      {vxdoc::RINGS_SATURATION, "RINGS_SATURATION", T::kFloat},
      {vxdoc::RINGS_THRESHOLD_LOW, "RINGS_THRESHOLD_LOW", T::kFloat},
      {vxdoc::RINGS_THRESHOLD_HIGH, "RINGS_THRESHOLD_HIGH", T::kFloat},
      {vxdoc::RINGS_NOISE_ROUGHNESS, "RINGS_NOISE_ROUGHNESS", T::kFloat},
      {vxdoc::RINGS_MATERIAL_FLAG, "RINGS_MATERIAL_FLAG", T::kBool},
      {vxdoc::RINGS_BAND_COUNT, "RINGS_BAND_COUNT", T::kInt32},
      {vxdoc::RINGS_BAND_WIDTH, "RINGS_BAND_WIDTH", T::kFloat},
      {vxdoc::RINGS_BAND_POSITION_VARIATION, "RINGS_BAND_POSITION_VARIATION", T::kFloat},
      {vxdoc::RINGS_GENERATE_BANDS, "RINGS_GENERATE_BANDS", T::kBool},
      {vxdoc::RINGS_BAND_SEED, "RINGS_BAND_SEED", T::kInt32},
      {vxdoc::RINGS_BAND_WIDTH_VARIATION, "RINGS_BAND_WIDTH_VARIATION", T::kFloat},
      {vxdoc::RINGS_SET_UP_ALPHA, "RINGS_SET_UP_ALPHA", T::kButton},
  };
}

}  // namespace vxcli

#endif

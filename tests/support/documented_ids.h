// The shader's parameter ids under their documented names, transcribed by
// hand from the parameter table of its documentation, independently of
// source/parameters.h: the one place the tests pin the numbers, so that a
// test reads RINGS_INNER_RADIUS where the module is told 10001.
#ifndef VELORIX_TESTS_SUPPORT_DOCUMENTED_IDS_H
#define VELORIX_TESTS_SUPPORT_DOCUMENTED_IDS_H

#include <cstdint>

namespace vxdoc {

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

}  // namespace vxdoc

#endif

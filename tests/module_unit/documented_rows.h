// The shader's parameter set (id, name, type, default) transcribed from the
// parameter table of the shader's documentation, independently of
// source/parameters.h, so that tests can check the code against it.
#ifndef VELORIX_TESTS_MODULE_UNIT_DOCUMENTED_ROWS_H
#define VELORIX_TESTS_MODULE_UNIT_DOCUMENTED_ROWS_H

#include <cstdint>

#include "c4d_types.h"

namespace {

// One row holds any parameter type. Scalars use value[0] only, and aggregate initialisation zeroes
// the other two elements; a colour fills all three. Integers and booleans are stored as doubles,
// which hold values such as 1234 exactly, so they can be compared without a tolerance.
struct DocumentedRow {
  int32_t id;
  const char* name;
  int32_t type;
  double value[3];
};
// Rows are in ascending id order, but 10018 is absent, so an id minus 10000 is not a safe index:
// 10019 is at index 18. Look rows up by id. The gradient and button rows carry 0 only to fill the
// field. Being in an unnamed namespace, the table is copied into each source that includes it.
const DocumentedRow kDocumentedRows[] = {
    {10000, "RINGS_COLOR", VX_PARAM_COLOR, {0.74, 0.71, 0.59}},
    {10001, "RINGS_INNER_RADIUS", VX_PARAM_FLOAT, {0}},
    {10002, "RINGS_NOISE_OCTAVES", VX_PARAM_FLOAT, {8}},
    {10003, "RINGS_BRIGHTNESS", VX_PARAM_FLOAT, {0}},
    {10004, "RINGS_NOISE_LACUNARITY", VX_PARAM_FLOAT, {2}},
    {10005, "RINGS_NOISE_OFFSET", VX_PARAM_FLOAT, {0}},
    {10006, "RINGS_GRADIENT", VX_PARAM_GRADIENT, {0}},
    {10007, "RINGS_DENSITY_OFFSET", VX_PARAM_FLOAT, {0}},
    {10008, "RINGS_WRAP", VX_PARAM_BOOL, {1}},
    {10009, "RINGS_COLOR_MODE", VX_PARAM_INT32, {1}},
    {10010, "RINGS_GRADIENT_MODE", VX_PARAM_INT32, {1}},
    {10011, "RINGS_CONTRAST", VX_PARAM_FLOAT, {0}},
    {10012, "RINGS_GAMMA", VX_PARAM_FLOAT, {1}},
    {10013, "RINGS_SATURATION", VX_PARAM_FLOAT, {0}},
    {10014, "RINGS_THRESHOLD_LOW", VX_PARAM_FLOAT, {0}},
    {10015, "RINGS_THRESHOLD_HIGH", VX_PARAM_FLOAT, {1}},
    {10016, "RINGS_NOISE_ROUGHNESS", VX_PARAM_FLOAT, {0.75}},
    {10017, "RINGS_MATERIAL_FLAG", VX_PARAM_BOOL, {1}},
    {10019, "RINGS_BAND_COUNT", VX_PARAM_INT32, {20}},
    {10020, "RINGS_BAND_WIDTH", VX_PARAM_FLOAT, {10}},
    {10021, "RINGS_BAND_POSITION_VARIATION", VX_PARAM_FLOAT, {0.1}},
    {10022, "RINGS_GENERATE_BANDS", VX_PARAM_BOOL, {0}},
    {10023, "RINGS_BAND_SEED", VX_PARAM_INT32, {1234}},
    {10024, "RINGS_BAND_WIDTH_VARIATION", VX_PARAM_FLOAT, {0}},
    {10025, "RINGS_SET_UP_ALPHA", VX_PARAM_BUTTON, {0}},
};

}  // namespace

#endif

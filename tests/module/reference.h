// Independent encodings of the shader's documented behaviour, written from
// the behaviour description and not from the module's sources: the parameter
// table, the default gradient, the band lists (from the tests' shared
// generator), grey colour finishing and the editor's enabling table. The tests compare the real
// module against them.
#ifndef VELORIX_TESTS_MODULE_REFERENCE_H
#define VELORIX_TESTS_MODULE_REFERENCE_H

#include <cstdint>
#include <vector>

#include "../support/reference_bands.h"
#include "c4d_types.h"

namespace vxtest {

constexpr int32_t kVelorixId = 1063032;

enum class ParamType { kFloat, kInt32, kBool, kColor, kGradient, kButton };

struct ParamRow {
  int32_t id;
  const char* name;
  ParamType type;
  VxVector value;  // float, int32 and bool in x; colour in x, y, z
};

// Every parameter 10000..10025 (10018 is none), in id order.
const std::vector<ParamRow>& ParamTable();
const ParamRow* FindParam(int32_t id);

// The six knots of the default gradient, in insertion order.
std::vector<VxGradientKnot> DefaultGradientKnots();

// A two-knot linear gradient from black at 0 to white at 1, so a looked-up
// colour reveals the lookup position.
std::vector<VxGradientKnot> GreyRampKnots();

// The seeded band generator: both lists from the parameter values as stored
// (band width in thousandths, position variation in hundredths).
struct Bands {
  std::vector<double> starts;
  std::vector<double> widths;
};
Bands ReferenceBands(int32_t seed, int32_t count, double innerRadius, double widthParam,
                     double positionVariationParam, double widthVariation);

// BandDraw, the generator's value of any one draw, comes with the shared
// generator.

// Colour finishing of a grey input (all three channels equal): step 1 on the
// channel, after which a grey stays a grey through the HSV round trip, then
// the power. The value of each output channel.
double FinishGrey(double grey, double contrast, double brightness, double gamma);

// The editor's enabling table: whether id is enabled for the given modes,
// band switch and the two material facts.
struct EditorState {
  int32_t colorMode;
  int32_t gradientMode;
  bool generateBands;
  bool engineBlocks;
  bool inColour;
  bool inAlpha;
};
bool ExpectedEnabled(int32_t id, const EditorState& s);

}  // namespace vxtest

#endif

// The tests' independent oracle of the shader: its documented behaviour
// written again from the behaviour description and not from the module's
// sources, for every suite that loads the real module. It holds the
// parameter records (the documented rows of documented_rows.h as a table,
// and the Settings record a test stores in a node, with their defaults), the default gradient, the
// band lists (from the shared generator, reference_bands.h), the colour finishing, the shading of
// one sample and the editor's enabling table. The noise and gradient lookups
// are the host's own services (vxhost::Fbm, VxGradient::Evaluate), as they
// are for the module.
//
// Every step keeps the documented order of operations, and where the
// description writes max(a, b) or min(a, b) this code evaluates it as
// "a unless b is larger" (respectively smaller), so a NaN argument is taken
// as the description's text reads, left to right.
#ifndef VELORIX_TESTS_SUPPORT_REFERENCE_SHADER_H
#define VELORIX_TESTS_SUPPORT_REFERENCE_SHADER_H

#include <cstdint>
#include <vector>

#include "c4d_types.h"
#include "documented_ids.h"
#include "documented_rows.h"
#include "reference_bands.h"
#include "vxhost/vxhost.h"

namespace vxtest {

// The documented default of a parameter (component k of a colour).
constexpr double DocumentedDefault(int32_t id, int k = 0) {
  for (const vxdoc::DocumentedRow& row : vxdoc::kDocumentedRows)
    if (row.id == id) return row.value[k];
  return 0.0;
}
constexpr int32_t DocumentedInt(int32_t id) {
  return static_cast<int32_t>(DocumentedDefault(id));
}

// The parameter values a test stores in a shader node (as stored, before any
// scaling), with the shader's documented defaults.
struct Settings {
  VxVector color{DocumentedDefault(vxdoc::RINGS_COLOR, 0), DocumentedDefault(vxdoc::RINGS_COLOR, 1),
                 DocumentedDefault(vxdoc::RINGS_COLOR, 2)};
  double innerRadius = DocumentedDefault(vxdoc::RINGS_INNER_RADIUS);
  double noiseOctaves = DocumentedDefault(vxdoc::RINGS_NOISE_OCTAVES);
  double brightness = DocumentedDefault(vxdoc::RINGS_BRIGHTNESS);
  double lacunarity = DocumentedDefault(vxdoc::RINGS_NOISE_LACUNARITY);
  double noiseOffset = DocumentedDefault(vxdoc::RINGS_NOISE_OFFSET);
  double densityOffset = DocumentedDefault(vxdoc::RINGS_DENSITY_OFFSET);
  bool wrap = DocumentedDefault(vxdoc::RINGS_WRAP) != 0.0;
  int32_t colorMode = DocumentedInt(vxdoc::RINGS_COLOR_MODE);
  int32_t gradientMode = DocumentedInt(vxdoc::RINGS_GRADIENT_MODE);
  double contrast = DocumentedDefault(vxdoc::RINGS_CONTRAST);
  double gamma = DocumentedDefault(vxdoc::RINGS_GAMMA);
  double saturation = DocumentedDefault(vxdoc::RINGS_SATURATION);
  double thresholdLow = DocumentedDefault(vxdoc::RINGS_THRESHOLD_LOW);
  double thresholdHigh = DocumentedDefault(vxdoc::RINGS_THRESHOLD_HIGH);
  double roughness = DocumentedDefault(vxdoc::RINGS_NOISE_ROUGHNESS);
  bool materialFlag = DocumentedDefault(vxdoc::RINGS_MATERIAL_FLAG) != 0.0;
  int32_t bandCount = DocumentedInt(vxdoc::RINGS_BAND_COUNT);
  double bandWidth = DocumentedDefault(vxdoc::RINGS_BAND_WIDTH);
  double positionVariation = DocumentedDefault(vxdoc::RINGS_BAND_POSITION_VARIATION);
  bool generateBands = DocumentedDefault(vxdoc::RINGS_GENERATE_BANDS) != 0.0;
  int32_t bandSeed = DocumentedInt(vxdoc::RINGS_BAND_SEED);
  double widthVariation = DocumentedDefault(vxdoc::RINGS_BAND_WIDTH_VARIATION);
};

enum class ParamType { kFloat, kInt32, kBool, kColour, kGradient, kButton };

struct ParamRow {
  int32_t id;
  const char* name;
  ParamType type;
  VxVector value;  // the default: float, int32 and bool in x; colour in x, y, z
};

// Every parameter, RINGS_COLOR (10000) to RINGS_SET_UP_ALPHA (10025) with no
// 10018, in id order: the documented rows.
const std::vector<ParamRow>& ParamTable();
const ParamRow* FindParam(int32_t id);

// Writes every value of s into node's settings (the gradient is left as it
// is).
void Store(const Settings& s, VxNode* node);

// A float or int32 member of Settings by parameter id; null for other ids.
double* FloatField(Settings& s, int32_t id);
int32_t* IntField(Settings& s, int32_t id);

// The six knots of the default gradient, in insertion order.
std::vector<VxGradientKnot> DefaultGradientKnots();

// A two-knot linear gradient from black at 0 to white at 1, so a looked-up
// colour reveals the lookup position.
std::vector<VxGradientKnot> GreyRampKnots();

// Both band lists of a generation in which no storage request fails (only
// for counts that fit in memory), from the parameter values as stored (band
// width in thousandths, position variation in hundredths) or from a
// Settings record. Entry by entry: BandDraw, BandStart and BandWidth of the
// shared generator, and the two below.
struct BandLists {
  std::vector<double> starts;
  std::vector<double> widths;
};
BandLists ReferenceBands(int32_t seed, int32_t count, double innerRadius, double widthParam,
                         double positionVariationParam, double widthVariation);
BandLists Bands(const Settings& s);
double BandStart(const Settings& s, uint64_t i);
double BandWidth(const Settings& s, uint64_t j);

struct Colour {
  double r, g, b;
};

// The documented colour finishing.
Colour Finish(const Colour& base, double contrast, double brightness, double saturation,
              double gamma);

// The finishing of a finite grey input (all three channels equal, no
// saturation boost), the value of each output channel: the level after
// contrast and brightness, 0 if it is not above 0, to the power gamma.
double FinishGrey(double grey, double contrast, double brightness, double gamma);

// What render preparation and shading of one render need: the snapshot
// derived from the settings, the fBm table the host fills for it, the band
// lists and the gradient (may be null).
struct Render {
  Settings s;
  double fbm[VX_FBM_TABLE_SIZE] = {};
  BandLists bands;
  const VxGradient* gradient = nullptr;
};
Render Prepare(const Settings& s, const BandLists& bands, const VxGradient* gradient);

// The colour of sample (u, v, w).
VxVector Shade(const Render& render, double u, double v, double w);

// The sample coordinates the host's renderer uses for pixel (x, y) of a
// size x size texture.
double PixelCentre(int32_t index, int32_t size);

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

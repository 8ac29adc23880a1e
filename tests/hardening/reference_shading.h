// The shader's documented per-render and per-sample behaviour, written again
// from the behaviour description for the hardening tests: the render
// snapshot, the band lists, the shading of one sample and the colour
// finishing. The band generator is the tests' shared one
// (tests/support/reference_bands.h); the noise and gradient lookups are the
// host's own services (vxhost::Fbm, VxGradient::Evaluate), as they are for
// the module.
//
// Every step keeps the documented order of operations, and where the
// description writes max(a, b) or min(a, b) this code evaluates it as
// "a unless b is larger" (respectively smaller), so a NaN argument is taken
// as the description's text reads, left to right.
#ifndef VELORIX_TESTS_HARDENING_REFERENCE_SHADING_H
#define VELORIX_TESTS_HARDENING_REFERENCE_SHADING_H

#include <cstdint>
#include <vector>

#include "c4d_types.h"
#include "vxhost/vxhost.h"

namespace vxharden {

// The parameter values a test stores in a shader node (as stored, before any
// scaling), with the shader's defaults.
struct Settings {
  VxVector color{0.74, 0.71, 0.59};
  double innerRadius = 0.0;
  double noiseOctaves = 8.0;
  double brightness = 0.0;
  double lacunarity = 2.0;
  double noiseOffset = 0.0;
  double densityOffset = 0.0;
  bool wrap = true;
  int32_t colorMode = 1;
  int32_t gradientMode = 1;
  double contrast = 0.0;
  double gamma = 1.0;
  double saturation = 0.0;
  double thresholdLow = 0.0;
  double thresholdHigh = 1.0;
  double roughness = 0.75;
  bool materialFlag = true;
  int32_t bandCount = 20;
  double bandWidth = 10.0;
  double positionVariation = 0.1;
  bool generateBands = false;
  int32_t bandSeed = 1234;
  double widthVariation = 0.0;
};

// Writes every value of s into node's settings (the gradient is left as it
// is).
void Store(const Settings& s, VxNode* node);

// A float or int32 member of Settings by parameter id; null for other ids.
double* FloatField(Settings& s, int32_t id);
int32_t* IntField(Settings& s, int32_t id);

struct BandLists {
  std::vector<double> starts;
  std::vector<double> widths;
};

// The generator's value of draw n (n = 1 is the first draw after seeding),
// reached by composing the generator's affine step, not by n draws.
double Draw(int32_t seed, uint64_t n);
// Entry i of the start list and entry j of the width list of a full
// generation, each found from its own draw.
double BandStart(const Settings& s, uint64_t i);
double BandWidth(const Settings& s, uint64_t j);
// Both lists of a generation in which no storage request fails (only for
// counts that fit in memory).
BandLists Bands(const Settings& s);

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

struct Color {
  double r, g, b;
};

// The documented colour finishing.
Color Finish(const Color& base, double contrast, double brightness, double saturation,
             double gamma);

// The colour of sample (u, v, w).
VxVector Shade(const Render& render, double u, double v, double w);

// The sample coordinates the host's renderer uses for pixel (x, y) of a
// size x size texture.
double PixelCentre(int32_t index, int32_t size);

}  // namespace vxharden

#endif

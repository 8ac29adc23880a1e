// Shared pieces of the hardening tests: the loaded-module fixture with
// shader nodes made from a Settings record, renders, the band lists the
// shader reports, and value comparisons that treat every NaN as the same
// value.
#ifndef VELORIX_TESTS_HARDENING_FIXTURE_H
#define VELORIX_TESTS_HARDENING_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/module_fixture.h"
#include "../support/reference_shader.h"
#include "velorix_private.h"
#include "vxhost/vxhost.h"

namespace vxharden {

// The suites' shared oracle and shader id.
using vxtest::BandLists;
using vxtest::Bands;
using vxtest::BandStart;
using vxtest::BandWidth;
using vxtest::Colour;
using vxtest::Finish;
using vxtest::FloatField;
using vxtest::IntField;
using vxtest::kVelorixId;
using vxtest::PixelCentre;
using vxtest::Prepare;
using vxtest::Render;
using vxtest::Settings;
using vxtest::Shade;
using vxtest::Store;

inline std::string ModulePath() {
  return vxtest::BuiltModulePath();
}

// Bit-identical, or both NaN.
bool SameValue(double a, double b);

class ModuleFixture : public vxtest::LoadedModuleTest {
 protected:
  // A Velorix shader node in the document, with its defaults and then
  // every value of s.
  VxNode* NewShader(const Settings& s);

  // The texture of node, size x size on the given number of threads; fails
  // the test when the render does not complete.
  std::vector<double> RenderTexture(VxNode* node, int32_t size, int32_t threads);

  // The band lists the shader reports after its last render preparation.
  bool QueryBands(VxNode* node, BandLists* out);

  // Compares a rendered texture with the reference shading of every pixel;
  // reports the first few differences with their pixel.
  void ExpectTexture(const std::vector<double>& rgb, int32_t size, const Render& reference,
                     const std::string& what);
};

}  // namespace vxharden

#endif

// Shared pieces of the tests that load the real module file through the
// host: a temporary copy of the plug-in folder (for tests that break its
// resource file), the loaded-module fixture with Velorix node makers, and
// small helpers to set parameters, render and read the band lists.
#ifndef VELORIX_TESTS_MODULE_FIXTURE_H
#define VELORIX_TESTS_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/module_fixture.h"
#include "../support/reference_shader.h"
#include "vxhost/vxhost.h"

namespace vxtest {

// A copy of the plug-in folder (module file and res/) in a fresh temporary
// directory, removed again on destruction.
class ModuleDir {
 public:
  ModuleDir();
  ~ModuleDir();
  ModuleDir(const ModuleDir&) = delete;
  ModuleDir& operator=(const ModuleDir&) = delete;

  const std::string& Root() const { return root_; }
  std::string ModulePath() const;
  std::string ResDir() const;
  std::string ResFile() const;
  std::string ReadRes() const;
  void WriteRes(const std::string& text) const;
  void RemoveResFile() const;
  void RemoveResDir() const;
  // The resource text with the display name (string 20000) replaced.
  std::string ResWithDisplayName(const std::string& name) const;

 private:
  std::string root_;
};

// The line of a resource text that defines string 20000, or "".
std::string DisplayNameLine(const std::string& resText);

// The loaded-module fixture (bind, message 1, start; leak check after each
// test) with makers of Velorix nodes.
class ModuleTest : public LoadedModuleTest {
 protected:
  // A new Velorix shader node in doc (in no tree), with its defaults.
  VxNode* NewVelorix(bool init = true);
  vxhost::ShaderNode* NewVelorixNode(bool init = true);
};

// Parameter helpers.
void SetFloat(VxNode* node, int32_t id, double v);
void SetInt(VxNode* node, int32_t id, int32_t v);
void SetBool(VxNode* node, int32_t id, bool v);
void SetColour(VxNode* node, int32_t id, VxVector v);
VxGradient MakeGradient(const std::vector<VxGradientKnot>& knots);
void SetGreyRamp(VxNode* node);

// Renders the node's texture; fails the test when the render is not OK.
std::vector<double> RenderImage(vxhost::Host& host, VxNode* node, int32_t size,
                                int32_t threads = 1);

// The band lists as the shader reports them after a render preparation
// (answered false when the shader does not answer the query).
bool QueryBands(vxhost::Host& host, VxNode* node, BandLists* out);

// Runs one render preparation (and clean-up) on node.
int32_t Prepare(vxhost::Host& host, VxNode* node);

// Radius of the sample (u, v) the way the texture square maps it.
double SampleRadius(double u, double v);

// Exact colour comparison.
void ExpectColour(const VxVector& got, const VxVector& want, const std::string& what);
inline VxVector Grey(double g) {
  return VxVector{g, g, g};
}

}  // namespace vxtest

#endif

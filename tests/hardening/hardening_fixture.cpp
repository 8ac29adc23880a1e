#include "hardening_fixture.h"

#include <cmath>
#include <cstring>

#include "../support/bands_query.h"
#include "velorix_private.h"

namespace vxharden {

std::string ModulePath() {
  return VELORIX_MODULE_PATH;
}

bool SameValue(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

void ModuleFixture::SetUp() {
  std::string error;
  module = vxhost::Module::Open(host, ModulePath(), &error);
  ASSERT_NE(module, nullptr) << error;
  doc = &host.NewDocument();
  baselineBlocks = host.Memory().liveBlocks;
}

void ModuleFixture::TearDown() {
  host.Faults().Reset();
  host.ClearAllocationFaults();
  host.SetAllocationLimit(vxhost::kDefaultAllocationLimit);
  for (vxhost::Document* d : host.Documents()) host.DestroyDocument(*d);
  const vxhost::MemoryStats stats = host.Memory();
  EXPECT_EQ(stats.liveBlocks, baselineBlocks) << "module storage leaked";
  EXPECT_EQ(stats.badFrees, 0);
  // The host notes every module call it had to correct or refuse; only the
  // refusals a test asked for are expected.
  for (const std::string& note : host.Diagnostics())
    EXPECT_NE(note.find("fault plan"), std::string::npos) << note;
}

VxNode* ModuleFixture::NewShader(const Settings& s) {
  VxNode* node = doc->NewShader(kVelorixId, true);
  EXPECT_NE(node, nullptr);
  if (node != nullptr) Store(s, node);
  return node;
}

std::vector<double> ModuleFixture::RenderTexture(VxNode* node, int32_t size, int32_t threads) {
  vxhost::RenderOptions options;
  options.width = size;
  options.height = size;
  options.threads = threads;
  std::vector<double> rgb;
  const vxhost::RenderResult result = host.Render(node, options, &rgb);
  EXPECT_EQ(result.status, vxhost::RenderStatus::kOk) << result.error;
  EXPECT_EQ(result.initResult, VX_INITRENDER_OK);
  EXPECT_EQ(rgb.size(), static_cast<size_t>(size) * static_cast<size_t>(size) * 3u);
  return rgb;
}

bool ModuleFixture::QueryBands(VxNode* node, BandLists* out) {
  return vxtest::QueryModuleBands(host, node, out);
}

void ModuleFixture::ExpectTexture(const std::vector<double>& rgb, int32_t size,
                                  const Render& reference, const std::string& what) {
  ASSERT_EQ(rgb.size(), static_cast<size_t>(size) * static_cast<size_t>(size) * 3u) << what;
  int reported = 0;
  int differing = 0;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      const double u = PixelCentre(x, size);
      const double v = PixelCentre(y, size);
      const VxVector want = Shade(reference, u, v, 0.0);
      const double* got =
          &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 3u];
      if (SameValue(got[0], want.x) && SameValue(got[1], want.y) && SameValue(got[2], want.z))
        continue;
      ++differing;
      if (reported++ < 3) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") u " << u << " v " << v
                      << " got (" << got[0] << ", " << got[1] << ", " << got[2] << ") want ("
                      << want.x << ", " << want.y << ", " << want.z << ")";
      }
    }
  }
  EXPECT_EQ(differing, 0) << what << ": pixels that differ from the documented colour";
}

}  // namespace vxharden

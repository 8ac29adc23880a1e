#include "module_fixture.h"

namespace vxtest {

std::string BuiltModulePath() {
  return VELORIX_MODULE_PATH;
}

void LoadedModuleTest::SetUp() {
  std::string error;
  module = vxhost::Module::Open(host, BuiltModulePath(), &error);
  ASSERT_NE(module, nullptr) << error;
  doc = &host.NewDocument();
  baselineBlocks = host.Memory().liveBlocks;
}

void LoadedModuleTest::TearDown() {
  // A test that failed half-way may leave faults or a tight limit behind;
  // the documents must be destroyed without them.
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

std::vector<double> RenderTexture(vxhost::Host& host, VxNode* node, int32_t size, int32_t threads) {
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

}  // namespace vxtest

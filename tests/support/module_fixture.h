// The fixture of the suites that load the real module file through the
// host: a fresh host with the built module opened and one document, and
// after every test the host's faults cleared, every document destroyed and
// a check that the module left no storage behind and the host corrected no
// call it was not asked to refuse. Each suite derives its own fixture from
// it with the node makers and oracles it needs.
#ifndef VELORIX_TESTS_SUPPORT_MODULE_FIXTURE_H
#define VELORIX_TESTS_SUPPORT_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velorix_private.h"
#include "vxhost/vxhost.h"

namespace vxtest {

constexpr int32_t kVelorixId = VELORIX_SHADER_ID;

// The built module file (the plug-in folder holds res/ beside it).
std::string BuiltModulePath();

class LoadedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  vxhost::Host host;
  std::unique_ptr<vxhost::Module> module;
  vxhost::Document* doc = nullptr;
  int64_t baselineBlocks = 0;
};

// The texture of node, size x size on the given number of threads; fails
// the test when the render does not complete.
std::vector<double> RenderTexture(vxhost::Host& host, VxNode* node, int32_t size, int32_t threads);

}  // namespace vxtest

#endif

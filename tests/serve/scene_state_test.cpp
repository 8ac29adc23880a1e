// The scene's copy for a render: clones of the shader and the alpha copy,
// in no material, render the very bytes the scene's own nodes render; edits
// to the scene afterwards leave the clones as they were.
#include "serve/scene_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "cli/presets.h"
#include "output/byte_sink.h"
#include "render_pipeline.h"
#include "serve/render_request.h"

namespace vxserve {
namespace {

struct Look {
  const char* name;
  vximage::ImageFormat format;
  bool alpha;
  vximage::Layout layout;
};

class SceneCloneTest : public ::testing::TestWithParam<Look> {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can count on an open scene
  // with the preset applied.
  void SetUp() override {
    std::vector<vxcli::Edit> edits;
    ASSERT_TRUE(vxcli::NamedPresetEdits("saturn", &edits));
    std::string error;
    ASSERT_TRUE(scene.Open(VELORIX_PLUGIN_DIR, true, 0, vxcli::Placement::kColour, edits, &error))
        << error;
  }

  // The original nodes' bytes, as velorix-render render writes them.
  std::string RenderOriginal(const RenderRequest& request) {
    // The job takes over just these fields of the request, with alpha passed as the copy node. If
    // a case starts to set another field, such as the depth, it has to be carried over here too,
    // or the two renders are no longer the same job.
    vxtool::RenderJob job;
    job.width = request.width;
    job.height = request.height;
    job.threads = 2;
    job.format = request.format;
    job.look = request.look;
    vxout::MemorySink sink;
    std::string error;
    EXPECT_EQ(vxtool::RenderToSink(scene.Session(), request.alpha ? scene.Copy() : nullptr, job,
                                   sink, nullptr, nullptr, &error),
              0)
        << error;
    return std::string(sink.Bytes().begin(), sink.Bytes().end());
  }

  SceneState scene;
};

TEST_P(SceneCloneTest, RendersTheSameBytesAsTheScene) {
  // Held to the end of the test, across both renders, the cloning and the edits.
  const auto lock = scene.Lock();
  RenderRequest request;
  request.width = 48;
  request.height = GetParam().layout == vximage::Layout::kStrip ? 3 : 40;
  request.format = GetParam().format;
  request.alpha = GetParam().alpha;
  request.look.layout = GetParam().layout;
  request.look.samples = 2;
  if (!vximage::FormatSupported(request.format)) GTEST_SKIP() << "not in this build";
  std::string error;
  if (request.alpha) {
    // The copy has to exist before it can be edited; without this press, ApplyEdits with true as
    // its second argument answers kNoCopy.
    ASSERT_TRUE(scene.PressAlpha(&error)) << error;
    std::vector<vxcli::Edit> copyEdits(1);
    copyEdits[0].key = "contrast";
    copyEdits[0].value = "0.5";
    ASSERT_EQ(scene.ApplyEdits(copyEdits, true, false, &error), SceneState::EditResult::kApplied)
        << error;
  }
  // Rendered before the later edit, so these bytes show the scene as it was when the clones were
  // made.
  const std::string original = RenderOriginal(request);

  SceneState::RenderCopy copy;
  ASSERT_TRUE(scene.CloneForRender(request.alpha, &copy, &error)) << error;
  EXPECT_NE(copy.shader, scene.Session().Shader());
  EXPECT_EQ(copy.copy != nullptr, request.alpha);
  // An edit after the copy changes the scene, not the copy.
  std::vector<vxcli::Edit> later(1);
  later[0].key = "brightness";
  later[0].value = "0.1";
  ASSERT_EQ(scene.ApplyEdits(later, false, false, &error), SceneState::EditResult::kApplied)
      << error;

  RenderInput input;
  // The input borrows the session's host and the clones, so they have to stay in place until
  // RenderForApi returns.
  input.host = &scene.Session().GetHost();
  input.shader = copy.shader;
  input.copy = copy.copy;
  const RenderResult cloned = RenderForApi(input, request, 2, nullptr, nullptr);
  // Released before the ASSERT below, which would leave the test on failure and skip the release.
  // The result holds its own bytes, so they can still be read.
  scene.ReleaseRender(copy);
  ASSERT_EQ(cloned.outcome, RenderResult::Outcome::kDone) << cloned.error;
  EXPECT_EQ(cloned.bytes.size(), original.size());
  // Compared inside EXPECT_TRUE so that a failure does not print whole binary images; the size
  // check above gives the numbers.
  EXPECT_TRUE(cloned.bytes == original) << "the clone renders other bytes";
  // Guards the check above: if the brightness edit did not alter the picture, equal bytes would
  // say nothing about the clones being independent.
  EXPECT_FALSE(RenderOriginal(request) == original) << "the later edit changed nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Looks, SceneCloneTest,
    ::testing::Values(Look{"Pfm", vximage::ImageFormat::kPfm, false, vximage::Layout::kDisc},
                      Look{"PngRgba", vximage::ImageFormat::kPng, true, vximage::Layout::kDisc},
                      Look{"ExrRgba", vximage::ImageFormat::kExr, true, vximage::Layout::kDisc},
                      Look{"PfmStrip", vximage::ImageFormat::kPfm, false, vximage::Layout::kStrip}),
    [](const ::testing::TestParamInfo<Look>& p) { return p.param.name; });

// Two refused edits leave the count at start; an edit, a press and a rebuild then bring it to
// start + 1, + 2 and + 3, and a failed rebuild leaves it there.
TEST(SceneState, TheRevisionCountsChangesThatSucceeded) {
  // A module directory of its own, taken away before the last rebuild.
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time apart. A leftover directory is removed first
  // because fs::copy fails on files that already exist.
  const fs::path dir =
      fs::temp_directory_path() / ("velorix-scene-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::copy(VELORIX_PLUGIN_DIR, dir, fs::copy_options::recursive);
  SceneState scene;
  std::string error;
  ASSERT_TRUE(scene.Open(dir.string(), true, 0, vxcli::Placement::kColour, {}, &error)) << error;
  auto lock = scene.Lock();
  // Read after Open, so the checks do not depend on how far opening moves the count.
  const uint64_t start = scene.Revision();
  std::vector<vxcli::Edit> bad(1), good(1);
  bad[0].key = "no_such_parameter";
  bad[0].value = "1";
  good[0].key = "gamma";
  good[0].value = "1.5";
  EXPECT_EQ(scene.ApplyEdits(bad, false, false, &error), SceneState::EditResult::kBadEdit);
  EXPECT_EQ(scene.ApplyEdits(good, true, false, &error), SceneState::EditResult::kNoCopy);
  EXPECT_EQ(scene.Revision(), start);
  EXPECT_EQ(scene.ApplyEdits(good, false, false, &error), SceneState::EditResult::kApplied);
  EXPECT_EQ(scene.Revision(), start + 1);
  ASSERT_TRUE(scene.PressAlpha(&error)) << error;
  EXPECT_EQ(scene.Revision(), start + 2);
  // A rebuild counts once, even though it changes both engine and placement and brings the alpha
  // copy along.
  ASSERT_TRUE(scene.Rebuild(lock, 7, vxcli::Placement::kColourLayer, &error)) << error;
  EXPECT_EQ(scene.Revision(), start + 3);
  EXPECT_NE(scene.Copy(), nullptr);  // carried over
  fs::remove_all(dir);
  EXPECT_FALSE(scene.Rebuild(lock, 0, vxcli::Placement::kColour, &error));
  EXPECT_EQ(scene.Revision(), start + 3);
}

}  // namespace
}  // namespace vxserve

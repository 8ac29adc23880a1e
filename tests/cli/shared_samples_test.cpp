// Sharing the samples that the shader's radial promise gives the same
// colour, against shading every sample: the very same file bytes for every
// preset, size, sample count, thread count, layout and placement, with and
// without the alpha copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/presets.h"
#include "output/byte_sink.h"
#include "render_pipeline.h"
#include "render_session.h"
#include "velorix_private.h"

namespace vxtool {
namespace {

struct Shape {
  int32_t width, height, samples, threads;
};

// Small enough to run in seconds under the sanitizers: every sample count
// on tiny images, a few on larger ones, one long row and one long column.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  for (int32_t n = 1; n <= 16; ++n) {
    shapes.push_back({1, 1, n, 1});
    shapes.push_back({2, 2, n, 2});
    shapes.push_back({3, 3, n, 0});
  }
  for (int32_t n : {1, 2, 3, 4, 5, 8, 16}) shapes.push_back({8, 8, n, n % 3});
  for (int32_t n : {1, 3, 6}) shapes.push_back({17, 13, n, 3});
  for (int32_t n : {1, 2, 4}) shapes.push_back({64, 64, n, 0});
  shapes.push_back({300, 200, 1, 0});
  shapes.push_back({300, 200, 2, 5});
  shapes.push_back({65536, 1, 1, 0});
  shapes.push_back({1, 300, 2, 4});
  return shapes;
}

// The named preset's edits on the shader and, for the alpha copy, on it.
struct Scene {
  std::unique_ptr<ToolSession> session;
  VxNode* copy = nullptr;
};

Scene OpenScene(const std::string& preset, vxcli::Placement placement) {
  Scene scene;
  scene.session = std::make_unique<ToolSession>();
  std::string error;
  EXPECT_TRUE(scene.session->Open(VELORIX_PLUGIN_DIR, true, 0, placement, &error)) << error;
  std::vector<vxcli::Edit> edits, own, forCopy;
  if (!preset.empty()) {
    EXPECT_TRUE(vxcli::NamedPresetEdits(preset, &edits)) << preset;
  }
  for (const vxcli::Edit& e : edits) (e.alphaCopy ? forCopy : own).push_back(e);
  std::vector<vxcli::ResolvedEdit> resolved;
  EXPECT_TRUE(vxcli::ResolveEdits(scene.session->Params(), own, &resolved, &error)) << error;
  scene.session->Apply(resolved);
  if (placement == vxcli::Placement::kColour || placement == vxcli::Placement::kColourLayer) {
    scene.copy = scene.session->SetUpAlpha(&error);
    EXPECT_NE(scene.copy, nullptr) << error;
    resolved.clear();
    EXPECT_TRUE(vxcli::ResolveEdits(scene.session->Params(), forCopy, &resolved, &error)) << error;
    if (scene.copy) scene.session->ApplyTo(scene.copy, resolved);
  }
  return scene;
}

std::vector<unsigned char> Bytes(Scene& scene, bool alpha, RenderJob job) {
  vxout::MemorySink sink;
  std::string error;
  EXPECT_EQ(RenderToSink(*scene.session, alpha ? scene.copy : nullptr, job, sink, nullptr, nullptr,
                         &error),
            vxcli::kExitOk)
      << error;
  return sink.Take();
}

// Shared against every sample shaded, for one scene, over the shapes.
void ExpectSameBytes(Scene& scene, const std::vector<Shape>& shapes, vximage::Layout layout) {
  for (const bool alpha : {false, true}) {
    if (alpha && scene.copy == nullptr) continue;
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + ", samples " +
                   std::to_string(s.samples) + ", threads " + std::to_string(s.threads) +
                   (alpha ? ", rgba" : ", rgb"));
      RenderJob job;
      job.width = s.width;
      job.height = s.height;
      job.threads = s.threads;
      job.look.samples = s.samples;
      job.look.layout = layout;
      // Floats keep every bit that matters; with alpha, 16-bit PNG (or
      // OpenEXR without PNG) carries the copy's channel.
      job.format = !alpha                    ? vximage::ImageFormat::kPfm
                   : vximage::PngSupported() ? vximage::ImageFormat::kPng
                                             : vximage::ImageFormat::kExr;
      job.depth = 16;
      if (alpha && job.format == vximage::ImageFormat::kExr && !vximage::ExrSupported()) continue;
      job.shareSamples = false;
      const std::vector<unsigned char> every = Bytes(scene, alpha, job);
      ASSERT_FALSE(every.empty());
      job.shareSamples = true;
      EXPECT_TRUE(Bytes(scene, alpha, job) == every);
      job.reuseBytes = KeepableBytes(job, alpha) / 3;  // the rows nearest the top edge
      EXPECT_TRUE(Bytes(scene, alpha, job) == every) << "some rows kept";
      job.reuseBytes = 0;  // mirroring within rows and pixels only
      EXPECT_TRUE(Bytes(scene, alpha, job) == every) << "no kept rows";
    }
  }
}

class SharedSamples : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedSamples, GiveTheBytesOfEverySampleShaded) {
  Scene scene = OpenScene(GetParam(), vxcli::Placement::kColour);
  ExpectSameBytes(scene, Shapes(), vximage::Layout::kDisc);
}

std::vector<std::string> PresetNames() {
  std::vector<std::string> names{""};  // the defaults
  for (const vxcli::PresetInfo& p : vxcli::NamedPresets()) names.push_back(p.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Presets, SharedSamples, ::testing::ValuesIn(PresetNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param.empty() ? "defaults" : param.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The other placements and the strip layout, on a few shapes.
TEST(SharedSamples, HoldForEveryPlacementAndTheStripLayout) {
  const std::vector<Shape> few = {{7, 7, 3, 2}, {16, 12, 2, 0}, {33, 33, 1, 3}};
  for (const vxcli::Placement placement :
       {vxcli::Placement::kColour, vxcli::Placement::kColourLayer, vxcli::Placement::kAlpha,
        vxcli::Placement::kNone}) {
    SCOPED_TRACE(static_cast<int>(placement));
    Scene scene = OpenScene("banded", placement);
    ExpectSameBytes(scene, few, vximage::Layout::kDisc);
    ExpectSameBytes(scene, few, vximage::Layout::kStrip);
  }
}

// The kept rows hold the file's own samples: every format, depth and colour
// space, RGB and RGBA, gives the bytes of every sample shaded, with every
// row kept, some, or none.
TEST(SharedSamples, HoldForEveryFormatAndBudget) {
  struct Format {
    vximage::ImageFormat format;
    int depth;
    vximage::ColourSpace space;
  };
  std::vector<Format> formats = {{vximage::ImageFormat::kPfm, 32, vximage::ColourSpace::kRaw}};
  if (vximage::PngSupported()) {
    formats.push_back({vximage::ImageFormat::kPng, 8, vximage::ColourSpace::kSrgb});
    formats.push_back({vximage::ImageFormat::kPng, 8, vximage::ColourSpace::kRaw});
    formats.push_back({vximage::ImageFormat::kPng, 16, vximage::ColourSpace::kSrgb});
  }
  if (vximage::ExrSupported()) {
    formats.push_back({vximage::ImageFormat::kExr, 16, vximage::ColourSpace::kRaw});
    formats.push_back({vximage::ImageFormat::kExr, 32, vximage::ColourSpace::kRaw});
  }
  Scene scene = OpenScene("saturn", vxcli::Placement::kColour);
  for (const Format& f : formats) {
    for (const bool alpha : {false, true}) {
      if (alpha && !vximage::FormatHasAlpha(f.format)) continue;
      for (const int32_t size : {96, 130}) {
        SCOPED_TRACE(std::string(vximage::FormatName(f.format)) + " " + std::to_string(f.depth) +
                     (alpha ? " rgba " : " rgb ") + std::to_string(size));
        RenderJob job;
        job.width = job.height = size;
        job.format = f.format;
        job.depth = f.depth;
        if (f.format == vximage::ImageFormat::kExr)
          vxout::ExrPixelsOfDepth(f.depth, &job.exrPixels);
        job.exrCompression = vxout::DefaultExrCompression(job.exrPixels);
        job.look.colourSpace = f.space;
        job.look.samples = size == 96 ? 1 : 2;
        job.shareSamples = false;
        const std::vector<unsigned char> every = Bytes(scene, alpha, job);
        ASSERT_FALSE(every.empty());
        job.shareSamples = true;
        for (const uint64_t budget :
             {KeepableBytes(job, alpha), KeepableBytes(job, alpha) / 4,
              FilePixelBytes(job, alpha) * static_cast<uint64_t>((size + 1) / 2) * 5,
              uint64_t{0}}) {
          job.reuseBytes = budget;
          EXPECT_TRUE(Bytes(scene, alpha, job) == every) << "kept bytes " << budget;
        }
      }
    }
  }
}

// The module answers the shading query with the radial promise, for the
// shader and its alpha copy alike, and leaves a record of another shape
// alone.
TEST(SharedSamples, TheShaderAndItsCopyDeclareTheRadialPromise) {
  Scene scene = OpenScene("", vxcli::Placement::kColour);
  ASSERT_NE(scene.copy, nullptr);
  vxhost::Host& host = scene.session->GetHost();
  EXPECT_TRUE(ShadersAreRadial(host, {scene.session->Shader()}));
  EXPECT_TRUE(ShadersAreRadial(host, {scene.session->Shader(), scene.copy}));
  VxShadingQuery wrong = VxShadingQueryInit();
  wrong.version = VELORIX_SHADING_QUERY_VERSION + 1;
  host.SendMessage(scene.session->Shader(), VELORIX_MSG_GET_BANDS, &wrong);
  EXPECT_EQ(wrong.flags, 0u);
}

}  // namespace
}  // namespace vxtool

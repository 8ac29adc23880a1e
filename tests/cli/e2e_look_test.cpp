// The texture's layout and samples through the built tool: the radial strip
// in each orientation and the N x N samples a pixel, against probes of the
// same points.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/image_file.h"
#include "e2e_image.h"

namespace vxtest {
namespace {

// Renders images with the built tool and compares their pixels with probes, which are separate
// runs of the tool at the same points. Each run gets the options in kLook, and kInner repeats its
// inner_radius for the geometry worked out here, so the two must change together. Comparisons with
// probes are exact: sums are kept in double, in a fixed order, and rounded to float once at the
// end. The PNG test needs no probes and checks the strip's size, rows and alpha.
const std::vector<std::string> kLook = {"--set", "inner_radius=0.2", "--set", "contrast=0.4"};
constexpr double kInner = 0.2;

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. After a
// failed run the image may be empty, so callers assert its size before they read pixels.
vximage::Image RenderPfm(const std::string& name, const std::vector<std::string>& options) {
  const std::string dir = FreshDir(name);
  const std::string path = dir + "/" + name + ".pfm";
  std::vector<std::string> args = {"render", "--plugin", Plugin(), "-o", path};
  args.insert(args.end(), kLook.begin(), kLook.end());
  args.insert(args.end(), options.begin(), options.end());
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  vximage::Image image;
  std::string error;
  EXPECT_TRUE(vxcli::ReadPfm(path, &image, &error)) << error;
  return image;
}

// The probe of radius r_i = s + (i + 0.5)(1 - s) / W at (0.5 + 0.5 r_i, 0.5).
std::array<double, 3> ProbeTexel(int i, int texels) {
  // For texel 0 of 300 this is 0.2 + 0.5 * 0.8 / 300 = 0.20133, probed at U = 0.60067. Regrouping
  // the terms could change the last bit, and the comparison allows no error.
  const double r = kInner + (static_cast<double>(i) + 0.5) * (1.0 - kInner) / texels;
  std::vector<std::string> args = {"--plugin", Plugin()};
  args.insert(args.end(), kLook.begin(), kLook.end());
  args.push_back(NumArg(0.5 + 0.5 * r));
  args.push_back("0.5");
  return Probe(args);
}

// PFM stores 32-bit floats, so a double has to be rounded the same way before it can be equal.
float AsFloat(double v) {
  return static_cast<float>(v);
}

TEST(StripLayout, EveryOrientationHoldsTheRadialTexelsFromTheInnerEdge) {
  const int texels = 300;  // more than one row of the renderer's grid
  const vximage::Image outward = RenderPfm("outward", {"--layout", "strip", "--size", "300"});
  const vximage::Image rows = RenderPfm("rows", {"--layout", "strip", "--size", "300x3"});
  const vximage::Image inward =
      RenderPfm("inward", {"--layout", "strip", "--strip-orientation", "inward", "--size", "300"});
  const vximage::Image vertical = RenderPfm(
      "vertical", {"--layout", "strip", "--strip-orientation", "vertical", "--size", "300x2"});
  ASSERT_EQ(outward.width, texels);
  ASSERT_EQ(outward.height, 1) << "one row unless the size names more";
  ASSERT_EQ(rows.height, 3);
  ASSERT_EQ(inward.width, texels);
  ASSERT_EQ(vertical.width, 2);
  ASSERT_EQ(vertical.height, texels);
  // The two ends show a strip that is reversed or shifted by half a texel, which the middle might
  // not.
  for (const int i : {0, 1, 150, 255, 256, 299}) {
    SCOPED_TRACE(i);
    const std::array<double, 3> p = ProbeTexel(i, texels);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(outward.At(i, 0, c), AsFloat(p[c]));
      for (int y = 0; y < 3; ++y) EXPECT_EQ(rows.At(i, y, c), AsFloat(p[c]));
      // Inward runs the other way: the innermost texel, i = 0, is found in column 299.
      EXPECT_EQ(inward.At(texels - 1 - i, 0, c), AsFloat(p[c]));
      // Vertical puts the radius along the rows, so i becomes y and both columns hold the same
      // colour.
      for (int x = 0; x < 2; ++x) EXPECT_EQ(vertical.At(x, i, c), AsFloat(p[c]));
    }
  }
}

// N x N samples at the centres of a sub-grid, averaged in a fixed order:
// the same at every thread count, and for a strip N across the texel.
TEST(Samples, PixelsAverageTheSubGridsProbes) {
  const int w = 8, h = 6, n = 2;
  const vximage::Image image = RenderPfm("samples", {"--size", "8x6", "--samples", "2"});
  const vximage::Image threads =
      RenderPfm("samples1", {"--size", "8x6", "--samples", "2", "--threads", "1"});
  ASSERT_EQ(image.width, w);
  // Compares the whole buffer, so a pixel that depended on how the work was split between threads
  // would show.
  EXPECT_EQ(image.rgb, threads.rgb);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {3, 2}, {6, 4}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    std::array<double, 3> sum = {0, 0, 0};
    // Goes row by row, since adding doubles in another order can change the last bit of the sum.
    for (int b = 0; b < n; ++b) {
      for (int a = 0; a < n; ++a) {
        std::vector<std::string> args = {"--plugin", Plugin()};
        args.insert(args.end(), kLook.begin(), kLook.end());
        // For x = 3 and a = 1 this is (3 + 0.75) / 8 = 0.46875.
        args.push_back(NumArg((x + (a + 0.5) / n) / w));
        args.push_back(NumArg((y + (b + 0.5) / n) / h));
        const std::array<double, 3> p = Probe(args);
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image.At(x, y, c), AsFloat(sum[c] / (n * n)));
  }
  const vximage::Image strip =
      RenderPfm("strip-samples", {"--layout", "strip", "--size", "10", "--samples", "3"});
  ASSERT_EQ(strip.width, 10);
  const int i = 4;
  std::array<double, 3> sum = {0, 0, 0};
  // A strip varies only along its length, so three samples are summed and divided by 3, not by 9.
  for (int a = 0; a < 3; ++a) {
    // For a = 1 the sample is the texel's centre: 0.2 + 4.5 * 0.8 / 10 = 0.56.
    const double r = kInner + (i + (a + 0.5) / 3) * (1.0 - kInner) / 10;
    std::vector<std::string> args = {"--plugin", Plugin()};
    args.insert(args.end(), kLook.begin(), kLook.end());
    args.push_back(NumArg(0.5 + 0.5 * r));
    args.push_back("0.5");
    const std::array<double, 3> p = Probe(args);
    for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  for (int c = 0; c < 3; ++c) EXPECT_EQ(strip.At(i, 0, c), AsFloat(sum[c] / 3));
}

#ifdef VELORIX_HAVE_PNG
TEST(StripLayout, RgbaStripWithTheAlphaButton) {
  const std::string dir = FreshDir("strip-rgba");
  const std::string path = dir + "/strip.png";
  std::vector<std::string> args = {"render", "--plugin", Plugin(),  "--layout", "strip",
                                   "--size", "64x4",     "--alpha", "-o",       path};
  args.insert(args.end(), kLook.begin(), kLook.end());
  const ToolResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  PngFile png;
  ASSERT_TRUE(ReadPng(path, &png));
  EXPECT_EQ(png.width, 64);
  EXPECT_EQ(png.height, 4);
  EXPECT_EQ(png.channels, 4);
  int partial = 0;
  for (int x = 0; x < 64; ++x) {
    // Counts alphas strictly between 0 and 255. A strip that was only fully clear or fully opaque
    // would leave the count at 0 and fail below.
    partial += png.At(x, 0, 3) > 0 && png.At(x, 0, 3) < 255;
    // The last row has to repeat the first in all four channels, alpha included.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(png.At(x, 3, c), png.At(x, 0, c)) << x;
  }
  EXPECT_GT(partial, 0);
}
#endif

}  // namespace
}  // namespace vxtest

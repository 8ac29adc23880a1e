// render --alpha through the built tool: RGB as a plain render gives it, A
// from the copy that the shader's alpha button puts into the material's alpha
// channel, checked against probes of that copy's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/presets.h"
#include "e2e_image.h"

#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#endif

namespace vxtest {
namespace {

// Every case reads the alpha back from a PNG or an OpenEXR file; a build
// with neither (a cross build) writes PFM only, which has no alpha.
#if defined(VELORIX_HAVE_PNG) || defined(VELORIX_HAVE_EXR)

constexpr int kWidth = 36;
constexpr int kHeight = 28;
constexpr double kInnerRadius = 0.25;

// A gradient-by-density look whose luminance stays mostly inside (0, 1).
const std::vector<std::string> kLook = {"--set", "inner_radius=" + NumArg(kInnerRadius), "--set",
                                        "contrast=0.3"};

// The copy in another colour mode and brightness, as --set and --alpha-set.
const std::vector<std::string> kCopyEdits = {"color_mode=0", "brightness=-0.15",
                                             "color=0.9,0.6,0.3"};

std::vector<std::string> Prefixed(const char* option, const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) out.insert(out.end(), {option, v});
  return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string SizeArg() {
  return std::to_string(kWidth) + "x" + std::to_string(kHeight);
}

// Rec. 709 luminance clamped to [0, 1] with NaN as 0, written out here
// apart from the tool.
double ExpectedAlpha(const std::array<double, 3>& c) {
  const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  if (std::isnan(y)) return 0.0;
  return std::min(1.0, std::max(0.0, y));
}

uint16_t Quantized(double v, int depth) {
  const double max = depth == 16 ? 65535.0 : 255.0;
  const double clamped = std::isnan(v) ? 0.0 : std::min(1.0, std::max(0.0, v));
  return static_cast<uint16_t>(std::lround(clamped * max));
}

// Radius of a pixel centre in the shader's unit (1 at the middle of an edge).
double PixelRadius(int x, int y) {
  const double u = (x + 0.5) / kWidth - 0.5;
  const double v = (y + 0.5) / kHeight - 0.5;
  return 2.0 * std::sqrt(u * u + v * v);
}

// Clearly outside the ring: beyond radius 1 or inside the inner radius.
bool OutsideTheRing(int x, int y) {
  const double r = PixelRadius(x, y);
  return r > 1.02 || r < kInnerRadius - 0.02;
}

std::string Render(const std::string& name, const std::vector<std::string>& options) {
  const std::string path = ScratchPath(name);
  std::vector<std::string> args = {"render", "--plugin", Plugin(), "--size", SizeArg(), "-o", path};
  args.insert(args.end(), options.begin(), options.end());
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
  return path;
}

#ifdef VELORIX_HAVE_PNG
PngFile RenderPng(const std::string& name, const std::vector<std::string>& options, int channels) {
  PngFile png;
  EXPECT_TRUE(ReadPng(Render(name, options), &png)) << name;
  EXPECT_EQ(png.width, kWidth);
  EXPECT_EQ(png.height, kHeight);
  EXPECT_EQ(png.channels, channels) << name;
  return png;
}

// RGB of both files sample for sample.
void ExpectSameRgb(const PngFile& a, const PngFile& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  int differing = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < 3; ++c) differing += a.At(x, y, c) != b.At(x, y, c);
    }
  }
  EXPECT_EQ(differing, 0);
}

// A of png at the sample pixels is the luminance of the colour that probe
// gives with copyLook; A is 0 wherever the copy is black outside the ring.
void ExpectAlphaFromProbes(const PngFile& png, const std::vector<std::string>& copyLook,
                           int depth) {
  int partial = 0;
  for (const auto& [x, y] : SamplePixels(kWidth, kHeight)) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const uint16_t a = Quantized(ExpectedAlpha(ProbePixel(copyLook, x, y, kWidth, kHeight)), depth);
    EXPECT_EQ(png.At(x, y, 3), a);
    partial += a > 0 && a < (depth == 16 ? 65535 : 255);
  }
  EXPECT_GT(partial, 0) << "the samples should include partial transparency";
  int outside = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!OutsideTheRing(x, y)) continue;
      ++outside;
      EXPECT_EQ(png.At(x, y, 3), 0) << x << "," << y;
    }
  }
  EXPECT_GT(outside, 100) << "corners and centre";
}

// The options probe needs to shade as the alpha copy does: look, then the
// "alpha" blocks of the named presets in it, which reach the copy alone.
std::vector<std::string> CopyLook(const std::vector<std::string>& look) {
  std::vector<std::string> out = look;
  for (size_t i = 0; i + 1 < look.size(); ++i) {
    std::vector<vxcli::Edit> edits;
    if (look[i] != "--preset" || !vxcli::NamedPresetEdits(look[i + 1], &edits)) continue;
    for (const vxcli::Edit& e : edits) {
      if (!e.alphaCopy) continue;
      if (e.kind == vxcli::Edit::Kind::kGradient) {
        out.insert(out.end(), {"--gradient", vxcli::FormatGradientSpec(e.knots)});
      } else {
        out.insert(out.end(), {"--set", e.key + "=" + e.value});
      }
    }
  }
  return out;
}

TEST(RenderAlpha, PngRgbIsThePlainRenderAndAIsTheCopysLuminance) {
  // Options before the button reach the copy: presets and --set alike. The
  // engine test greys the button out in the editor but does not stop the
  // command; a shader inside a layer shader is copied too.
  struct Case {
    std::string name;
    std::vector<std::string> look;   // the shader's options
    std::vector<std::string> extra;  // scene options that do not change colours
    int depth;
  };
  const Case cases[] = {
      {"look8", kLook, {}, 8},
      {"look16", kLook, {}, 16},
      {"saturn", {"--preset", "saturn", "--set", "brightness=-0.3"}, {}, 8},
      {"engine5", kLook, {"--engine", "5"}, 8},
      {"layer", kLook, {"--placement", "colour-layer"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> depth = {"--depth", std::to_string(c.depth)};
    const PngFile plain = RenderPng(c.name + "-plain.png", Concat(c.look, depth), 3);
    const PngFile rgba = RenderPng(c.name + "-rgba.png",
                                   Concat(Concat(Concat(c.look, depth), c.extra), {"--alpha"}), 4);
    ASSERT_EQ(rgba.depth, c.depth);
    ExpectSameRgb(plain, rgba);
    ExpectAlphaFromProbes(rgba, CopyLook(c.look), c.depth);
  }
}

TEST(RenderAlpha, AlphaSetChangesOnlyTheCopy) {
  const std::vector<std::string> alpha = Concat(kLook, {"--alpha"});
  const PngFile plain = RenderPng("only-plain.png", kLook, 3);
  const PngFile same = RenderPng("only-same.png", alpha, 4);
  const PngFile changed =
      RenderPng("only-changed.png", Concat(alpha, Prefixed("--alpha-set", kCopyEdits)), 4);
  ExpectSameRgb(plain, changed);
  ExpectSameRgb(same, changed);
  // The copy's colour is what the shader gives with the same edits as --set,
  // after the options it carried from before the button.
  ExpectAlphaFromProbes(changed, Concat(kLook, Prefixed("--set", kCopyEdits)), 8);
  int differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) differing += same.At(x, y, 3) != changed.At(x, y, 3);
  }
  EXPECT_GT(differing, 0) << "the copy's own settings change A";
}
#endif

#ifdef VELORIX_HAVE_EXR
TEST(RenderAlpha, ExrRgbaHoldsTheProbedValues) {
  const std::string path =
      Render("rgba.exr", Concat(Concat(kLook, {"--alpha"}), Prefixed("--alpha-set", kCopyEdits)));
  const std::vector<std::string> copyLook = Concat(kLook, Prefixed("--set", kCopyEdits));

  // Full precision: four float channels.
  Imf::InputFile file(path.c_str());
  const Imath::Box2i dw = file.header().dataWindow();
  ASSERT_EQ(dw.max.x - dw.min.x + 1, kWidth);
  ASSERT_EQ(dw.max.y - dw.min.y + 1, kHeight);
  const char* names[4] = {"R", "G", "B", "A"};
  std::vector<float> samples(static_cast<size_t>(kWidth) * kHeight * 4);
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < 4; ++c) {
    const Imf::Channel* channel = file.header().channels().findChannel(names[c]);
    ASSERT_NE(channel, nullptr) << names[c];
    EXPECT_EQ(channel->type, Imf::FLOAT) << names[c];
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(samples.data() + c),
                                      4 * sizeof(float), 4 * sizeof(float) * kWidth));
  }
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);

  // The RGBA interface that image tools use.
  Imf::RgbaInputFile rgbaFile(path.c_str());
  EXPECT_EQ(rgbaFile.channels() & Imf::WRITE_RGBA, Imf::WRITE_RGBA);
  std::vector<Imf::Rgba> pixels(static_cast<size_t>(kWidth) * kHeight);
  rgbaFile.setFrameBuffer(pixels.data(), 1, kWidth);
  rgbaFile.readPixels(dw.min.y, dw.max.y);

  auto asHalf = [](double v) { return static_cast<float>(half(static_cast<float>(v))); };
  for (const auto& [x, y] : SamplePixels(kWidth, kHeight)) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const std::array<double, 3> rgb = ProbePixel(kLook, x, y, kWidth, kHeight);
    const double a = ExpectedAlpha(ProbePixel(copyLook, x, y, kWidth, kHeight));
    const size_t at = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
    // Premultiplied, as OpenEXR's convention is: R, G, B times A.
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(samples[at * 4 + c], static_cast<float>(rgb[c] * a)) << c;
    }
    EXPECT_EQ(samples[at * 4 + 3], static_cast<float>(a));
    const Imf::Rgba& p = pixels[at];
    EXPECT_EQ(static_cast<float>(p.r), asHalf(rgb[0] * a));
    EXPECT_EQ(static_cast<float>(p.g), asHalf(rgb[1] * a));
    EXPECT_EQ(static_cast<float>(p.b), asHalf(rgb[2] * a));
    EXPECT_EQ(static_cast<float>(p.a), asHalf(a));
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (OutsideTheRing(x, y)) {
        EXPECT_EQ(static_cast<float>(pixels[static_cast<size_t>(y) * kWidth + x].a), 0.0f)
            << x << "," << y;
      }
    }
  }
}
#endif

#endif  // VELORIX_HAVE_PNG || VELORIX_HAVE_EXR

}  // namespace
}  // namespace vxtest

/*
 * Checks image output from single numbers up to whole files: quantizing, luminance alpha, the
 * parsing of format and placement names, and the PFM, PNG and EXR writers. Tables of cases drive
 * the plain functions. The writer tests build an image with TestImage, add a plane with WithAlpha
 * where alpha matters, write it to a scratch path and read it back. Raw bytes, libpng or OpenEXR
 * do most of that reading, so a mistake shared by our own writer and reader would still show. The
 * PNG and EXR read-back tests compile only where the build has those libraries.
 */
#include "cli/image_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "image/placement.h"
#include "scratch_dir.h"

#ifdef VELORIX_HAVE_PNG
#include "../support/png_reader.h"
#endif
#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#endif

namespace vxcli {

using vximage::ExrSupported;
using vximage::FormatFromPath;
using vximage::Image;
using vximage::ImageFormat;
using vximage::LuminanceAlpha;
using vximage::LuminanceAlphaPlane;
using vximage::PngSupported;
using vximage::Quantize;

namespace {

// NaN compares unequal even to itself, so the read-back tests look for it with std::isnan, and the
// quantizing tests expect the 0 it maps to.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A small image whose every sample differs, with values outside [0, 1].
Image TestImage(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  // Sample i is i / 16 - 1, which a float holds exactly: sample 16 is 0.0, sample 24 is 0.5 and
  // sample 32 is 1.0. A 3 x 2 image stops at 0.0625, while a 7 x 3 one runs on to 2.875 and so has
  // finite values on both sides of the range.
  for (size_t i = 0; i < image.rgb.size(); ++i)
    image.rgb[i] = static_cast<double>(i) * 0.0625 - 1.0;
  // Pixel (0, 0) carries the non-finite values: red NaN, green +infinity, blue -infinity. The
  // image needs at least one pixel, or these writes would land outside an empty vector.
  image.rgb[0] = kNan;
  image.rgb[1] = kInf;
  image.rgb[2] = -kInf;
  return image;
}

std::string TempPath(const std::string& name) {
  return vxtest::ScratchPath(name);
}

// Binary mode keeps the bytes as stored, without line-end translation, which the size and offset
// checks depend on. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows pin the rounding as well as the clamping. Halves go up: 0.5 * 255 is 127.5 and gives
// 128, and 0.5 * 65535 is 32767.5 and gives 32768. The row 0.49999999999999994 with max 1 catches
// a version that adds 0.5 and truncates, because that sum rounds to 1.0 in double and would give 1
// instead of 0.
TEST(Quantize, ClampsRoundsAndMapsNanToZero) {
  struct Case {
    double value;
    uint16_t max;
    uint16_t expected;
  };
  const Case cases[] = {
      {kNan, 255, 0},
      {-kInf, 255, 0},
      {-0.5, 255, 0},
      {0.0, 255, 0},
      {1.0, 255, 255},
      {2.0, 255, 255},
      {kInf, 255, 255},
      {0.5, 255, 128},
      {1.0 / 255, 255, 1},
      {0.49 / 255, 255, 0},
      {0.51 / 255, 255, 1},
      {0.5, 65535, 32768},
      {1.0, 65535, 65535},
      {kNan, 65535, 0},
      {0.49999999999999994, 1, 0},
      {253.49 / 255, 255, 253},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share one EXPECT line.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Quantize(c.value, c.max), c.expected);
  }
}

// The weights written out once more, apart from the code under test.
double Luminance(double r, double g, double b) {
  // The results are compared with EXPECT_EQ, without a tolerance, so adding the terms in another
  // order could round differently and fail a row.
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The clamp applies to the weighted sum and not to the channels: red 4.0 gives 4 * 0.2126 =
// 0.8504, where a channel clamped first would give 0.2126. Red 5.0 sums to 1.063 and comes out as
// 1.0. NaN in one channel makes the whole result 0, even with the other two at 1. White goes
// through std::min because the rounded sum of the three weights may differ from 1 in the last bit.
TEST(LuminanceAlpha, Rec709WeightsClampedNanAsZero) {
  struct Case {
    double r, g, b;
    double expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0.0},
      {1, 0, 0, 0.2126},
      {0, 1, 0, 0.7152},
      {0, 0, 1, 0.0722},
      {0.5, 0.25, 1, Luminance(0.5, 0.25, 1)},
      {0.1, 0.2, 0.3, Luminance(0.1, 0.2, 0.3)},
      // A negative channel counts with its weight while the sum stays in range.
      {-0.5, 1, 0, Luminance(-0.5, 1, 0)},
      {1, 1, 1, std::min(1.0, Luminance(1, 1, 1))},
      {2, 2, 2, 1.0},
      {4.0, 0, 0, 0.8504},
      {5.0, 0, 0, 1.0},
      {-1, -1, -1, 0.0},
      {0, -0.1, 0, 0.0},
      {kNan, 0, 0, 0.0},
      {1, kNan, 1, 0.0},
      {0, 0, kNan, 0.0},
      {kInf, 0, 0, 1.0},
      {0, -kInf, 0, 0.0},
      {kInf, -kInf, 0, 0.0},  // inf - inf is NaN
      {1e308, 1e308, 1e308, 1.0},
      {std::numeric_limits<double>::denorm_min(), 0, 0, 0.0},  // 0.2126 of it rounds to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b));
    const double a = LuminanceAlpha(c.r, c.g, c.b);
    EXPECT_EQ(a, c.expected);
    EXPECT_GE(a, 0.0);
    EXPECT_LE(a, 1.0);
  }
}

// Fifteen samples are five pixels and must give five values in the same order: the pure primaries
// give their own weights, the NaN pixel gives 0 and the 3, 3, 3 pixel is clamped to 1. An empty
// input gives an empty plane.
TEST(LuminanceAlpha, PlaneHasOneValuePerPixelInOrder) {
  const std::vector<double> rgb = {1, 0, 0, 0, 1, 0, 0, 0, 1, kNan, 0, 0, 3, 3, 3};
  const std::vector<double> alpha = LuminanceAlphaPlane(rgb);
  EXPECT_EQ(alpha, (std::vector<double>{0.2126, 0.7152, 0.0722, 0.0, 1.0}));
  EXPECT_TRUE(LuminanceAlphaPlane({}).empty());
}

// Only the last extension of the last path component counts, so "dir.png/A.PFM" is PFM, while
// "a.png/rings" and "rings.png.bak" are refused. The png and exr rows expect success just where
// the build supports the format. Where ok is false, the format column is filler and is not
// compared.
TEST(FormatFromPath, ByExtensionIgnoringCase) {
  struct Case {
    const char* path;
    bool ok;
    ImageFormat format;
  };
  const Case cases[] = {
      {"a.pfm", true, ImageFormat::kPfm},           {"dir.png/A.PFM", true, ImageFormat::kPfm},
      {"x.png", PngSupported(), ImageFormat::kPng}, {"x.PNG", PngSupported(), ImageFormat::kPng},
      {"y.exr", ExrSupported(), ImageFormat::kExr}, {"rings", false, ImageFormat::kPfm},
      {"rings.txt", false, ImageFormat::kPfm},      {"a.png/rings", false, ImageFormat::kPfm},
      {"rings.jpg", false, ImageFormat::kPfm},      {"rings.png.bak", false, ImageFormat::kPfm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ImageFormat f = ImageFormat::kPfm;
    std::string why;
    EXPECT_EQ(FormatFromPath(c.path, &f, &why), c.ok);
    if (c.ok) {
      EXPECT_EQ(f, c.format);
    } else {
      // A refusal has to come with a reason for the caller to show.
      EXPECT_FALSE(why.empty());
    }
  }
}

// The names the page and the command line share: each format's name and
// extension lead back to it, and each has its own media type.
TEST(FormatNames, EachNameAndExtensionLeadsBackToItsFormat) {
  struct Case {
    ImageFormat format;
    const char* name;
    const char* mime;
    bool supported;
  };
  const Case cases[] = {
      {ImageFormat::kPng, "png", "image/png", PngSupported()},
      {ImageFormat::kExr, "exr", "image/x-exr", ExrSupported()},
      {ImageFormat::kPfm, "pfm", "application/octet-stream", true},
  };
  // Stops the test when kImageFormats grows without a new row here.
  ASSERT_EQ(std::size(cases), std::size(vximage::kImageFormats));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vximage::FormatName(c.format), c.name);
    EXPECT_EQ(vximage::FormatMime(c.format), c.mime);
    ImageFormat parsed = ImageFormat::kPng;
    ASSERT_TRUE(vximage::ParseFormatName(c.name, &parsed));
    EXPECT_EQ(parsed, c.format);
    // Starts from a format other than the expected one, so a call that returns true without
    // storing its result fails the comparison below.
    ImageFormat fromPath = c.format == ImageFormat::kPng ? ImageFormat::kPfm : ImageFormat::kPng;
    std::string why;
    EXPECT_EQ(
        FormatFromPath("rings" + std::string(vximage::FormatExtension(c.format)), &fromPath, &why),
        c.supported);
    if (c.supported) {
      EXPECT_EQ(fromPath, c.format);
    }
  }
  // Names must match exactly, with no case folding, dot or trailing blank, although FormatFromPath
  // ignores case. A refused name must leave the output as it was.
  ImageFormat untouched = ImageFormat::kExr;
  for (const char* bad : {"", "PNG", ".png", "jpg", "png "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vximage::ParseFormatName(bad, &untouched));
    EXPECT_EQ(untouched, ImageFormat::kExr);
  }
}

// Each text is parsed twice, first without and then with the American spellings: "color" is
// refused in the first pass and gives kColour in the second. Case counts, so "Colour" is refused
// in both. In rows refused both times the place column is filler.
TEST(PlacementNames, BritishNamesAlwaysAmericanOnlyWhenAsked) {
  using vximage::Placement;
  struct Case {
    const char* text;
    bool plain;     // taken without the American spellings
    bool american;  // taken with them
    Placement place;
  };
  const Case cases[] = {
      {"none", true, true, Placement::kNone},
      {"colour", true, true, Placement::kColour},
      {"alpha", true, true, Placement::kAlpha},
      {"colour-layer", true, true, Placement::kColourLayer},
      {"color", false, true, Placement::kColour},
      {"color-layer", false, true, Placement::kColourLayer},
      {"Colour", false, false, Placement::kNone},
      {"", false, false, Placement::kNone},
      {"layer", false, false, Placement::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool american : {false, true}) {
      // A refused text must leave this starting value in place.
      Placement p = Placement::kAlpha;
      const bool taken = vximage::ParsePlacement(c.text, american, &p);
      EXPECT_EQ(taken, american ? c.american : c.plain);
      EXPECT_EQ(p, taken ? c.place : Placement::kAlpha);
      // Only British spellings can lead back to their own text, because a placement has one name:
      // "color" parses to kColour, whose name the "colour" row fixes as "colour".
      if (taken && c.plain) {
        EXPECT_EQ(vximage::PlacementName(p), c.text);
      }
    }
  }
}

// Looks at the raw bytes instead of calling ReadPfm, so the layout is fixed in its own right and
// not just as whatever the reader accepts.
TEST(Pfm, HeaderLittleEndianBottomRowFirst) {
  const Image image = TestImage(3, 2);
  const std::string path = TempPath("layout.pfm");
  std::string error;
  ASSERT_TRUE(WritePfm(image, path, &error)) << error;
  const std::string bytes = ReadAll(path);
  const std::string header = "PF\n3 2\n-1.0\n";
  // The header takes 12 bytes and the 3 * 2 pixels of three 4-byte floats take 72, so the file has
  // 84.
  ASSERT_EQ(bytes.size(), header.size() + 3 * 2 * 3 * 4);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  // The first stored sample is pixel (0, 1), the bottom row; little-endian.
  auto sampleAt = [&](size_t index) {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(bytes.data()) + header.size() + index * 4;
    // Joining the bytes by shifts gives the little-endian value on a host of either byte order.
    // The memcpy then reinterprets the bits without breaking the aliasing rules.
    const uint32_t bits =
        uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  EXPECT_EQ(sampleAt(0), static_cast<float>(image.At(0, 1, 0)));
  // A row holds 9 samples, so index 8 is the blue of the row's last pixel and index 9 begins the
  // next row.
  EXPECT_EQ(sampleAt(8), static_cast<float>(image.At(2, 1, 2)));
  EXPECT_TRUE(std::isnan(sampleAt(9)));  // pixel (0, 0) red, the top row comes last
  EXPECT_EQ(sampleAt(10), std::numeric_limits<float>::infinity());
}

// PFM stores 32-bit floats, so the expected value is the double narrowed to float and widened
// again. The values are not clamped on the way, and infinities must survive too.
TEST(Pfm, RoundTripKeepsEveryValueAsFloat) {
  const Image image = TestImage(5, 4);
  const std::string path = TempPath("round.pfm");
  std::string error;
  ASSERT_TRUE(WritePfm(image, path, &error)) << error;
  Image back;
  ASSERT_TRUE(ReadPfm(path, &back, &error)) << error;
  ASSERT_EQ(back.width, 5);
  ASSERT_EQ(back.height, 4);
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    const double expected = static_cast<double>(static_cast<float>(image.rgb[i]));
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(back.rgb[i])) << i;
    } else {
      EXPECT_EQ(back.rgb[i], expected) << i;
    }
  }
}

// The sign of the scale in the third header line gives the byte order: 1.0 here means big-endian,
// where the writer's -1.0 means little-endian.
TEST(Pfm, ReadsBigEndianFilesAndRefusesBadOnes) {
  const std::string path = TempPath("big.pfm");
  {
    // The enclosing block closes this stream, so the bytes are in the file before ReadPfm opens
    // it.
    std::ofstream out(path, std::ios::binary);
    out << "PF\n1 1\n1.0\n";
    for (float f : {0.5f, -2.0f, 3.25f}) {
      uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      const char b[4] = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                         static_cast<char>(bits >> 8), static_cast<char>(bits)};
      out.write(b, 4);
    }
  }
  Image back;
  std::string error;
  ASSERT_TRUE(ReadPfm(path, &back, &error)) << error;
  EXPECT_EQ(back.rgb, (std::vector<double>{0.5, -2.0, 3.25}));

  // One fault per file: the grey "Pf" type, a width of 0, 3 bytes where 2 x 2 pixels need 48, and
  // a scale of 0, which has no sign to give a byte order. The last file holds exactly the 12 bytes
  // its one pixel needs, so only the scale is left to refuse it for.
  const std::pair<const char*, const char*> bad[] = {{"bad1.pfm", "Pf\n1 1\n-1.0\n"},
                                                     {"bad2.pfm", "PF\n0 1\n-1.0\n"},
                                                     {"bad3.pfm", "PF\n2 2\n-1.0\n\1\2\3"},
                                                     {"bad4.pfm", "PF\n1 1\n0\n123456789012"}};
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    const std::string p = TempPath(name);
    std::ofstream(p, std::ios::binary) << text;
    EXPECT_FALSE(ReadPfm(p, &back, &error));
  }
  EXPECT_FALSE(ReadPfm(TempPath("does-not-exist.pfm"), &back, &error));
}

// An alpha plane with one value per pixel, also outside [0, 1].
Image WithAlpha(Image image) {
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  image.alpha.resize(pixels);
  // Alpha falls by 0.1 a pixel: 1.15 at pixel 1, 0.95 at pixel 3, and below 0 from pixel 13 on. A
  // 3 x 2 image therefore has no negative alpha, while a 7 x 3 one ends at -0.75.
  for (size_t i = 0; i < pixels; ++i) image.alpha[i] = 1.25 - static_cast<double>(i) * 0.1;
  image.alpha[0] = kNan;
  return image;
}

// FormatHasAlpha speaks of the format and not of the build, so PNG and EXR must answer true even
// where their support is compiled out.
TEST(Writers, RefuseAlphaWhereTheFormatHasNone) {
  EXPECT_FALSE(FormatHasAlpha(ImageFormat::kPfm));
  EXPECT_TRUE(FormatHasAlpha(ImageFormat::kPng));
  EXPECT_TRUE(FormatHasAlpha(ImageFormat::kExr));
  const Image image = WithAlpha(TestImage(3, 2));
  const std::string path = TempPath("alpha.pfm");
  std::string error;
  EXPECT_FALSE(WritePfm(image, path, &error));
  EXPECT_NE(error.find("PFM has no alpha channel"), std::string::npos) << error;
  // The refusal has to come before the file is opened for writing, which would already create it.
  // The check relies on no alpha.pfm being there beforehand.
  EXPECT_FALSE(std::ifstream(path).good()) << "nothing created";
}

TEST(Writers, RefuseAnAlphaPlaneOfTheWrongSize) {
  Image image = WithAlpha(TestImage(3, 2));
  // Leaves 5 alpha values for 6 pixels; a writer that did not compare the sizes would read past
  // the end of the plane.
  image.alpha.pop_back();
  std::string error;
  if (PngSupported()) {
    EXPECT_FALSE(WritePng(image, 8, TempPath("short-alpha.png"), &error));
    EXPECT_NE(error.find("alpha"), std::string::npos) << error;
  }
  if (ExrSupported()) {
    // Cleared so that text left by the PNG writer cannot satisfy the check below.
    error.clear();
    EXPECT_FALSE(WriteExr(image, TempPath("short-alpha.exr"), &error));
    EXPECT_NE(error.find("alpha"), std::string::npos) << error;
  }
}

TEST(Writers, FailOnAnUnwritablePath) {
  const Image image = TestImage(2, 2);
  std::string error;
  // The parent directory does not exist, so the file cannot be created.
  const std::string path = TempPath("no-such-dir/x");
  EXPECT_FALSE(WritePfm(image, path + ".pfm", &error));
  EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
  if (PngSupported()) {
    EXPECT_FALSE(WritePng(image, 8, path + ".png", &error));
  }
  if (ExrSupported()) {
    EXPECT_FALSE(WriteExr(image, path + ".exr", &error));
  }
}

#ifdef VELORIX_HAVE_PNG
// Reads an RGB or RGBA PNG with libpng into samples, top row first.
bool ReadPng(const std::string& path, int* width, int* height, int* depth,
             std::vector<uint16_t>* samples, int* channels) {
  vxtest::PngRead file;
  if (!vxtest::ReadPngFile(path, &file)) return false;
  *width = file.width;
  *height = file.height;
  *depth = file.depth;
  // A palette or grey image returns false here with width, height and depth already set, but
  // samples and channels untouched.
  if (!file.IsRgbOrRgba()) return false;
  *channels = file.colourType == PNG_COLOR_TYPE_RGB ? 3 : 4;
  *samples = file.Samples();
  return true;
}

// Works out the stored integer without calling Quantize. For these non-negative values lround
// takes halves upward. A sample of 0.0625 gives 15.9375 and so 16 at max 255, and 4095.9375 and so
// 4096 at max 65535.
uint16_t Expected(double v, double max) {
  const double clamped = std::isnan(v) ? 0.0 : std::min(1.0, std::max(0.0, v));
  return static_cast<uint16_t>(std::lround(clamped * max));
}

TEST(Png, EightAndSixteenBitsReadBackAsQuantized) {
  const Image image = TestImage(7, 3);
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const std::string path = TempPath("t" + std::to_string(depth) + ".png");
    std::string error;
    ASSERT_TRUE(WritePng(image, depth, path, &error)) << error;
    int w = 0, h = 0, d = 0, channels = 0;
    std::vector<uint16_t> samples;
    ASSERT_TRUE(ReadPng(path, &w, &h, &d, &samples, &channels));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(d, depth);
    EXPECT_EQ(channels, 3);
    const double max = depth == 16 ? 65535.0 : 255.0;
    ASSERT_EQ(samples.size(), image.rgb.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i], Expected(image.rgb[i], max)) << i;
    }
  }
  // PNG stores RGB with 8 or 16 bits a sample, so 12 has to be refused and not replaced by one of
  // them.
  std::string error;
  EXPECT_FALSE(WritePng(image, 12, TempPath("t12.png"), &error));
}

TEST(Png, AlphaPlaneMakesRgbaWithTheSameRgb) {
  const Image image = WithAlpha(TestImage(7, 3));
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const std::string path = TempPath("rgba" + std::to_string(depth) + ".png");
    std::string error;
    ASSERT_TRUE(WritePng(image, depth, path, &error)) << error;
    int w = 0, h = 0, d = 0, channels = 0;
    std::vector<uint16_t> samples;
    ASSERT_TRUE(ReadPng(path, &w, &h, &d, &samples, &channels));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(d, depth);
    ASSERT_EQ(channels, 4);
    const double max = depth == 16 ? 65535.0 : 255.0;
    ASSERT_EQ(samples.size(), image.alpha.size() * 4);
    // Pixels are 4 samples apart in the file but 3 apart in image.rgb. The colour is expected as
    // it was, not multiplied by alpha, unlike in the EXR test. Pixel 0 shows it: its NaN alpha is
    // stored as 0, yet its infinite green stays at the maximum.
    for (size_t p = 0; p < image.alpha.size(); ++p) {
      for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(samples[p * 4 + c], Expected(image.rgb[p * 3 + c], max)) << p << " " << c;
      }
      EXPECT_EQ(samples[p * 4 + 3], Expected(image.alpha[p], max)) << p;
    }
  }
}
#endif

#ifdef VELORIX_HAVE_EXR
TEST(Exr, FloatChannelsKeepEveryValue) {
  const Image image = TestImage(6, 5);
  const std::string path = TempPath("t.exr");
  std::string error;
  ASSERT_TRUE(WriteExr(image, path, &error)) << error;
  Imf::InputFile file(path.c_str());
  const Imath::Box2i dw = file.header().dataWindow();
  ASSERT_EQ(dw.max.x - dw.min.x + 1, 6);
  ASSERT_EQ(dw.max.y - dw.min.y + 1, 5);
  // OpenEXR fills the slice of a missing channel with a default value instead of failing, so the
  // channels are looked up before any pixels are read.
  for (const char* name : {"R", "G", "B"}) {
    const Imf::Channel* ch = file.header().channels().findChannel(name);
    ASSERT_NE(ch, nullptr) << name;
    EXPECT_EQ(ch->type, Imf::FLOAT);
  }
  std::vector<float> planes(6 * 5 * 3);
  Imf::FrameBuffer frame;
  const char* names[3] = {"R", "G", "B"};
  for (size_t c = 0; c < 3; ++c) {
    // The three slices interleave into the order of image.rgb: channel c of pixel (x, y) lands at
    // planes[(y * 6 + x) * 3 + c], with pixels 12 bytes and rows 72 bytes apart. The base address
    // stands for pixel (0, 0), so this counts on a data window that starts there.
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes.data() + c),
                                      3 * sizeof(float), 3 * sizeof(float) * 6));
  }
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  for (size_t i = 0; i < planes.size(); ++i) {
    const float expected = static_cast<float>(image.rgb[i]);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(planes[i])) << i;
    } else {
      EXPECT_EQ(planes[i], expected) << i;
    }
  }
  EXPECT_EQ(file.header().channels().findChannel("A"), nullptr) << "no alpha without a plane";
}

TEST(Exr, AlphaPlaneIsAFloatChannelA) {
  const Image image = WithAlpha(TestImage(6, 5));
  const std::string path = TempPath("rgba.exr");
  std::string error;
  ASSERT_TRUE(WriteExr(image, path, &error)) << error;
  Imf::InputFile file(path.c_str());
  const Imf::Channel* a = file.header().channels().findChannel("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, Imf::FLOAT);
  const Imath::Box2i dw = file.header().dataWindow();
  std::vector<float> planes(6 * 5 * 4);
  Imf::FrameBuffer frame;
  const char* names[4] = {"R", "G", "B", "A"};
  for (size_t c = 0; c < 4; ++c) {
    // As for RGB, but with four floats a pixel: 16 bytes to the next pixel and 96 to the next row.
    frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes.data() + c),
                                      4 * sizeof(float), 4 * sizeof(float) * 6));
  }
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  // Exact comparison, except that NaN matches NaN. Pixel 0 needs this, because its NaN alpha makes
  // the three colour products NaN as well.
  auto same = [](float got, double want) {
    const float w = static_cast<float>(want);
    return std::isnan(w) ? std::isnan(got) : got == w;
  };
  // Premultiplied (associated) alpha, OpenEXR's convention: R, G, B times A.
  for (size_t p = 0; p < image.alpha.size(); ++p) {
    // The product is formed in double and narrowed to float once, and nothing is clamped: pixel 1
    // has red -0.8125 and alpha 1.15, which gives about -0.9344.
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_TRUE(same(planes[p * 4 + c], image.rgb[p * 3 + c] * image.alpha[p])) << p;
    }
    EXPECT_TRUE(same(planes[p * 4 + 3], image.alpha[p])) << p;
  }
  // The RGBA interface sees the same alpha (as half).
  Imf::RgbaInputFile rgba(path.c_str());
  EXPECT_NE(rgba.channels() & Imf::WRITE_A, 0);
  std::vector<Imf::Rgba> pixels(6 * 5);
  // These strides count pixels, not bytes: 1 to the next pixel and 6 to the next row.
  rgba.setFrameBuffer(pixels.data(), 1, 6);
  rgba.readPixels(dw.min.y, dw.max.y);
  // Starts at 1 because the alpha of pixel 0 is NaN, which EXPECT_EQ cannot match. The expected
  // value is rounded to half too, since half cannot hold a value such as 1.15 exactly.
  for (size_t p = 1; p < pixels.size(); ++p) {
    EXPECT_EQ(static_cast<float>(pixels[p].a),
              static_cast<float>(half(static_cast<float>(image.alpha[p]))))
        << p;
  }
}
#endif

}  // namespace
}  // namespace vxcli

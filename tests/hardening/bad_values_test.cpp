// Bad parameter values through the real module: every float parameter over
// NaN, the infinities, huge, tiny and denormal magnitudes and negative zero,
// every int32 over its extremes, and colours and gradient knots with
// non-finite channels, in each colour and gradient mode. Each case renders a
// small texture on several threads and must give, for every sample, exactly
// the colour the shader's documented rules give for that input (NaN where
// those rules produce NaN), with band lists as the generator's rule makes
// them; under the sanitizer builds any out-of-bounds read or undefined
// operation fails the run.
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "hardening_fixture.h"

namespace vxharden {

using namespace vxdoc;

namespace {

constexpr int32_t kSize = 16;
constexpr int32_t kThreads = 4;
// Storage limit for the largest band count, so that each list stops at
// 2^17 entries instead of filling the host's default 1 GiB blocks.
constexpr size_t kHugeCountLimit = size_t{1} << 20;
constexpr int32_t kHugeBandCount = int32_t{1} << 22;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const double kBadFloats[] = {kNaN, kInf, -kInf, 1e308, -1e308, 1e-308, 5e-324, -0.0};
const int32_t kBadInts[] = {INT32_MIN, -1, 0, 1, 2, INT32_MAX};

struct FloatParam {
  int32_t id;
  const char* name;
};
const FloatParam kFloatParams[] = {
    {RINGS_INNER_RADIUS, "RINGS_INNER_RADIUS"},
    {RINGS_NOISE_OCTAVES, "RINGS_NOISE_OCTAVES"},
    {RINGS_BRIGHTNESS, "RINGS_BRIGHTNESS"},
    {RINGS_NOISE_LACUNARITY, "RINGS_NOISE_LACUNARITY"},
    {RINGS_NOISE_OFFSET, "RINGS_NOISE_OFFSET"},
    {RINGS_DENSITY_OFFSET, "RINGS_DENSITY_OFFSET"},
    {RINGS_CONTRAST, "RINGS_CONTRAST"},
    {RINGS_GAMMA, "RINGS_GAMMA"},
    {RINGS_SATURATION, "RINGS_SATURATION"},
    {RINGS_THRESHOLD_LOW, "RINGS_THRESHOLD_LOW"},
    {RINGS_THRESHOLD_HIGH, "RINGS_THRESHOLD_HIGH"},
    {RINGS_NOISE_ROUGHNESS, "RINGS_NOISE_ROUGHNESS"},
    {RINGS_BAND_WIDTH, "RINGS_BAND_WIDTH"},
    {RINGS_BAND_POSITION_VARIATION, "RINGS_BAND_POSITION_VARIATION"},
    {RINGS_BAND_WIDTH_VARIATION, "RINGS_BAND_WIDTH_VARIATION"},
};
const FloatParam kIntParams[] = {
    {RINGS_COLOR_MODE, "RINGS_COLOR_MODE"},
    {RINGS_GRADIENT_MODE, "RINGS_GRADIENT_MODE"},
    {RINGS_BAND_COUNT, "RINGS_BAND_COUNT"},
    {RINGS_BAND_SEED, "RINGS_BAND_SEED"},
};

struct Mode {
  const char* name;
  int32_t colorMode;
  int32_t gradientMode;
  bool generateBands;
};
void PrintTo(const Mode& m, std::ostream* os) {
  *os << m.name;
}

const Mode kModes[] = {
    {"GradientByDensity", 1, 1, false},
    {"SingleColour", 0, 1, false},
    {"GradientByRadius", 1, 0, false},
    {"GeneratedBands", 1, 0, true},
};

Settings Base(const Mode& m) {
  Settings s;
  s.colorMode = m.colorMode;
  s.gradientMode = m.gradientMode;
  s.generateBands = m.generateBands;
  // Wide, jittered bands, so that band mode colours a good share of the
  // samples and both band lists matter.
  s.bandWidth = 30.0;
  s.positionVariation = 2.0;
  s.widthVariation = 0.5;
  return s;
}

std::string Describe(const std::string& param, double value) {
  std::ostringstream out;
  out << param << " = " << std::setprecision(17) << value;
  return out.str();
}

// The lists the shader reports against the generator's rule: the full lists
// when storage suffices, otherwise a prefix of each (a size limit refuses a
// list every growth after its first refusal).
void ExpectBands(const Settings& s, const BandLists& got, bool limited, const std::string& what) {
  if (s.bandCount <= 0) {
    EXPECT_TRUE(got.starts.empty()) << what;
    EXPECT_TRUE(got.widths.empty()) << what;
    return;
  }
  if (!limited) {
    const BandLists want = Bands(s);
    ASSERT_EQ(got.starts.size(), want.starts.size()) << what;
    ASSERT_EQ(got.widths.size(), want.widths.size()) << what;
  } else {
    EXPECT_GT(got.starts.size(), 0u) << what;
    EXPECT_GT(got.widths.size(), 0u) << what;
    EXPECT_LE(got.starts.size() * sizeof(double), kHugeCountLimit) << what;
    EXPECT_LE(got.widths.size() * sizeof(double), kHugeCountLimit) << what;
  }
  for (size_t i = 0; i < got.starts.size(); ++i)
    ASSERT_TRUE(SameValue(got.starts[i], BandStart(s, i)))
        << what << ": start " << i << " is " << got.starts[i];
  for (size_t j = 0; j < got.widths.size(); ++j)
    ASSERT_TRUE(SameValue(got.widths[j], BandWidth(s, j)))
        << what << ": width " << j << " is " << got.widths[j];
}

class BadValueTest : public ModuleFixture, public ::testing::WithParamInterface<Mode> {
 protected:
  // Renders s (and, when given, this gradient) through the module and
  // compares bands and texture with the documented rules.
  void RenderAndCompare(const Settings& s, const std::string& what,
                        const VxGradient* gradient = nullptr) {
    SCOPED_TRACE(what);
    VxNode* node = NewShader(s);
    ASSERT_NE(node, nullptr);
    if (gradient != nullptr) node->Container().SetGradient(RINGS_GRADIENT, *gradient);
    const bool limited = s.bandCount > 100000;
    if (limited) host.SetAllocationLimit(kHugeCountLimit);
    const std::vector<double> rgb = RenderTexture(node, kSize, kThreads);
    host.SetAllocationLimit(vxhost::kDefaultAllocationLimit);
    BandLists bands;
    ASSERT_TRUE(QueryBands(node, &bands));
    ExpectBands(s, bands, limited, what);
    const Render reference = Prepare(s, bands, node->Container().GetGradient(RINGS_GRADIENT));
    ExpectTexture(rgb, kSize, reference, what);
    doc->Destroy(node);
  }
};

TEST_P(BadValueTest, EveryFloatParameter) {
  for (const FloatParam& p : kFloatParams) {
    for (const double value : kBadFloats) {
      Settings s = Base(GetParam());
      *FloatField(s, p.id) = value;
      RenderAndCompare(s, Describe(p.name, value));
    }
  }
}

TEST_P(BadValueTest, EveryInt32Parameter) {
  for (const FloatParam& p : kIntParams) {
    for (const int32_t bad : kBadInts) {
      // Every band draw asks for storage when its list is full, so 2^31 - 1
      // bands take 2^32 draws however little storage there is: the band
      // count stops at kHugeBandCount here, still far beyond the storage
      // limit (the largest count is timed by velorix_bench).
      const int32_t value = p.id == RINGS_BAND_COUNT && bad == INT32_MAX ? kHugeBandCount : bad;
      Settings s = Base(GetParam());
      *IntField(s, p.id) = value;
      RenderAndCompare(s, std::string(p.name) + " = " + std::to_string(value));
    }
  }
}

TEST_P(BadValueTest, NonFiniteColourChannels) {
  const VxVector colours[] = {
      {kNaN, 0.71, 0.59},    {0.74, kNaN, 0.59},  {0.74, 0.71, kNaN},      {kInf, 0.71, 0.59},
      {0.74, -kInf, 0.59},   {0.74, 0.71, kInf},  {kNaN, kNaN, kNaN},      {kInf, kInf, kInf},
      {-kInf, -kInf, -kInf}, {kInf, -kInf, kNaN}, {1e308, -1e308, 5e-324}, {-0.0, -0.0, -0.0},
  };
  for (const VxVector& c : colours) {
    Settings s = Base(GetParam());
    s.color = c;
    std::ostringstream what;
    what << "RINGS_COLOR = (" << c.x << ", " << c.y << ", " << c.z << ")";
    RenderAndCompare(s, what.str());
  }
}

VxGradientKnot Knot(double position, VxVector colour, double brightness, double bias,
                    int32_t interpolation) {
  VxGradientKnot k{};
  k.color = colour;
  k.brightness = brightness;
  k.position = position;
  k.bias = bias;
  k.index = 0;
  k.interpolation = interpolation;
  return k;
}

TEST_P(BadValueTest, NonFiniteGradientKnots) {
  const VxVector white{1.0, 1.0, 1.0};
  const VxVector grey{0.5, 0.5, 0.5};
  const std::vector<std::vector<VxGradientKnot>> gradients = {
      {Knot(kNaN, white, 1.0, 0.5, 2), Knot(0.5, grey, 1.0, 0.5, 2)},
      {Knot(0.0, {kNaN, 0.0, 0.0}, 1.0, 0.5, 2), Knot(1.0, white, 1.0, 0.5, 2)},
      {Knot(0.0, {kInf, -kInf, 0.0}, 1.0, 0.5, 0), Knot(1.0, white, 1.0, 0.5, 0)},
      {Knot(0.0, white, kInf, 0.5, 1), Knot(1.0, grey, kNaN, 0.5, 1)},
      {Knot(0.0, white, 1.0, kNaN, 2), Knot(1.0, grey, 1.0, kInf, 3)},
      {Knot(-kInf, white, 1.0, 0.5, 4), Knot(kInf, grey, 1.0, -kInf, 5)},
      {Knot(1e308, white, 1e308, 1e-308, 99), Knot(-1e308, grey, -1e308, 5e-324, -1)},
      {Knot(0.5, white, 1.0, 0.0, 2), Knot(0.5, grey, 1.0, 1.0, 2), Knot(0.5, white, 1.0, 0.5, 3)},
      {},
  };
  for (size_t i = 0; i < gradients.size(); ++i) {
    VxGradient g;
    for (const VxGradientKnot& k : gradients[i]) g.InsertKnot(k);
    RenderAndCompare(Base(GetParam()), "gradient " + std::to_string(i), &g);
  }
}

INSTANTIATE_TEST_SUITE_P(Hardening, BadValueTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return std::string(mode.param.name);
                         });

// Results that the documented rules fix for particular bad inputs, checked
// directly rather than through the reference.
class DefinedResultTest : public ModuleFixture {
 protected:
  std::vector<double> Texture(const Settings& s) {
    VxNode* node = NewShader(s);
    std::vector<double> rgb = RenderTexture(node, kSize, kThreads);
    doc->Destroy(node);
    return rgb;
  }
};

bool SameTexture(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameValue(a[i], b[i])) return false;
  return true;
}

// r < NaN is false, so no sample is below a NaN inner radius: in density
// mode (where the inner radius enters only the range test) the texture is
// that of an inner radius below every radius, and every sample in the unit
// disc is shaded.
TEST_F(DefinedResultTest, NaNInnerRadiusShadesTheWholeDisc) {
  Settings s;
  s.brightness = 0.25;  // every shaded sample is then visibly not black
  s.innerRadius = -1.0;
  const std::vector<double> below = Texture(s);
  s.innerRadius = kNaN;
  const std::vector<double> nan = Texture(s);
  EXPECT_TRUE(SameTexture(nan, below));
  int inDisc = 0;
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) {
      const double cx = 2.0 * PixelCentre(x, kSize) - 1.0;
      const double cy = 2.0 * PixelCentre(y, kSize) - 1.0;
      const bool inside = std::sqrt(cy * cy + cx * cx) <= 1.0;
      const size_t at = (static_cast<size_t>(y) * kSize + static_cast<size_t>(x)) * 3u;
      const bool black = nan[at] == 0.0 && nan[at + 1] == 0.0 && nan[at + 2] == 0.0;
      EXPECT_EQ(black, !inside) << "pixel " << x << ", " << y;
      inDisc += inside ? 1 : 0;
    }
  }
  EXPECT_GT(inDisc, 150);
}

// A count of 0 or below gives no bands, so in band mode every sample of the
// ring gets the finished black base colour: with brightness 0.25 that is
// the grey 0.25 exactly (a grey keeps its level through the HSV round trip).
TEST_F(DefinedResultTest, BandCountsBelowOneGiveNoBands) {
  for (const int32_t count : {0, -1, -20, INT32_MIN}) {
    SCOPED_TRACE(count);
    Settings s;
    s.colorMode = 1;
    s.gradientMode = 0;
    s.generateBands = true;
    s.brightness = 0.25;
    s.bandCount = count;
    VxNode* node = NewShader(s);
    const std::vector<double> rgb = RenderTexture(node, kSize, kThreads);
    BandLists bands;
    ASSERT_TRUE(QueryBands(node, &bands));
    EXPECT_TRUE(bands.starts.empty());
    EXPECT_TRUE(bands.widths.empty());
    for (int32_t y = 0; y < kSize; ++y) {
      for (int32_t x = 0; x < kSize; ++x) {
        const double cx = 2.0 * PixelCentre(x, kSize) - 1.0;
        const double cy = 2.0 * PixelCentre(y, kSize) - 1.0;
        const double want = std::sqrt(cy * cy + cx * cx) <= 1.0 ? 0.25 : 0.0;
        const size_t at = (static_cast<size_t>(y) * kSize + static_cast<size_t>(x)) * 3u;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[at + c], want) << x << ", " << y;
      }
    }
    doc->Destroy(node);
  }
}

// Shading tests the modes against 0 only: any other value, the extremes
// included, draws as mode 1.
TEST_F(DefinedResultTest, ModeValuesOtherThanZeroActAsOne) {
  for (const bool colour : {true, false}) {
    const Settings one;  // colour mode 1, gradient mode 1
    const std::vector<double> want = Texture(one);
    for (const int32_t value : {2, -1, INT32_MAX, INT32_MIN}) {
      Settings s;
      if (colour) {
        s.colorMode = value;
      } else {
        s.gradientMode = value;
      }
      EXPECT_TRUE(SameTexture(Texture(s), want))
          << (colour ? "colour mode " : "gradient mode ") << value;
    }
  }
}

// The host's fBm takes NaN and counts of 0 and below as 0 octaves and clamps
// larger counts to the 18 the table was prepared for.
TEST_F(DefinedResultTest, OctaveCountsOutsideTheTableClampToIt) {
  Settings s;
  s.noiseOctaves = 0.0;
  const std::vector<double> none = Texture(s);
  s.noiseOctaves = 18.0;
  const std::vector<double> all = Texture(s);
  EXPECT_FALSE(SameTexture(none, all));
  for (const double octaves : {kNaN, -kInf, -1e308, -0.0, -1.0}) {
    s.noiseOctaves = octaves;
    EXPECT_TRUE(SameTexture(Texture(s), none)) << octaves;
  }
  for (const double octaves : {kInf, 1e308, 19.0, 2147483648.0, 1e19}) {
    s.noiseOctaves = octaves;
    EXPECT_TRUE(SameTexture(Texture(s), all)) << octaves;
  }
}

}  // namespace
}  // namespace vxharden

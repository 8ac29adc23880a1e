// VelorixShader against the fake host: defaults, render preparation, per-sample
// shading, enabling rules, the channel test and the alpha command.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "../support/documented_rows.h"
#include "bands.h"
#include "c4d/memory.h"
#include "color.h"
#include "fake_host.h"
#include "velorix.h"
#include "velorix_private.h"

namespace velorix {
namespace {

using vxdoc::DocumentedRow;
using vxdoc::kDocumentedRows;

using fake::FakeHost;

// The channel test and the alpha command act only on a material of this type. Tests switch
// material.type to 5702 to see both refuse.
constexpr int32_t kStandardMaterial = 5703;
constexpr int32_t kLayerShader = 1011123;
constexpr int32_t kVelorix = ID_VELORIX_SHADER;

// Gives each test a fresh fake host, a shader node, a material, a document with render settings,
// and one shader object. Parameter values live in node.bc, not in the shader, and SetUp writes
// none of them. A test that needs the defaults calls SetDefaults itself, otherwise the parameters
// are absent.
class ShaderTest : public ::testing::Test {
 protected:
  // The members, shader included, are constructed before this runs, so the shader's constructor
  // executes while the host is still unbound. Host calls belong after the Bind assertion.
  void SetUp() override {
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    node.type = kVelorix;
    material.type = kStandardMaterial;
    document.renderSettings = &settings;
  }

  // Puts node into channel c of the material, directly.
  void PlaceIn(int32_t channel) {
    // Only the given channel is touched. A shader placed earlier in another channel stays there,
    // which is why tests call material.channels.clear() before moving the node.
    node.owner = &material;
    node.document = &document;
    material.channels[channel].shader = &node;
  }

  // These setters change only the node's container. Shading works from the values that BeginRender
  // copied into the shader, so an edit reaches Sample only after another Prepare, while
  // IsParameterEnabled reads the container directly.
  void SetFloat(int32_t id, double v) { host.bc.SetFloat(&node.bc, id, v); }
  void SetInt(int32_t id, int32_t v) { host.bc.SetInt32(&node.bc, id, v); }
  void SetBool(int32_t id, bool v) { host.bc.SetBool(&node.bc, id, v ? 1 : 0); }

  // Defaults, then changes, then a render preparation.
  void Prepare() { ASSERT_EQ(shader.BeginRender(&node, nullptr), VX_INITRENDER_OK); }

  // Shades one point without preparing first. The ring is centred on u = v = 0.5 and each
  // coordinate is stretched to -1..1: u = 0.75, v = 0.5 gives x = 2 * 0.75 - 1 = 0.5, y = 0 and so
  // radius 0.5.
  VxVector Sample(double u, double v, double w = 0.0) {
    VxChannelData cd{};
    cd.size = sizeof cd;
    cd.p = VxVector{u, v, w};
    return shader.ShadeSample(&node, cd);
  }

  // Reads the finishing values from the shader's fields, so it must be called after the Prepare
  // that loaded them. Because expected values pass through the same FinishColor, the shading tests
  // check which base colour reaches finishing, not the finishing arithmetic itself.
  Colour Finish(const Colour& base) const {
    return FinishColor(base, shader.contrast, shader.brightness, shader.saturation, shader.gamma);
  }

  // Compares doubles exactly, with no tolerance. Expected values therefore have to be written with
  // the same operations in the same order as the shader uses, or the last bit can differ.
  static void ExpectVec(const VxVector& got, const Colour& want) {
    EXPECT_EQ(got.x, want.r);
    EXPECT_EQ(got.y, want.g);
    EXPECT_EQ(got.z, want.b);
  }

  // Declaration order matters. Members are destroyed in reverse, so the shader and the band lists
  // it holds go first, while the host that supplied their blocks still exists.
  FakeHost host;
  VxNode node;
  VxNode material;
  VxNode document;
  VxNode settings;
  VelorixShader shader;
};

// ---- Creation and destruction -----------------------------------------------------

TEST_F(ShaderTest, NewObjectStartsEmptyAndReturnsItsStorage) {
  VelorixShader* s = c4d::NewObj<VelorixShader>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ringColor.x + s->ringColor.y + s->ringColor.z, 0.0);
  EXPECT_EQ(s->gradient, nullptr);
  EXPECT_EQ(s->bandStarts.GetCount(), 0u);
  EXPECT_EQ(s->bandWidths.GetCount(), 0u);
  ASSERT_TRUE(s->SetDefaults(&node));
  ASSERT_EQ(s->BeginRender(&node, nullptr), 0);
  EXPECT_EQ(host.liveBlocks.size(), 3u);  // the object and its two lists
  // Deleting through the base pointer shows that the derived destructor runs: the blocks of both
  // lists must go back to the host, not only the block of the object.
  c4d::NodeData* base = s;
  c4d::DeleteObj(base);
  EXPECT_TRUE(host.liveBlocks.empty());
  // With each allocation refused, NewObj has to answer null instead of constructing into missing
  // storage.
  host.failAllAllocs = true;
  EXPECT_EQ(c4d::NewObj<VelorixShader>(), nullptr);
}

// ---- SetDefaults ---------------------------------------------------------------------

TEST_F(ShaderTest, SetDefaultsWritesEveryValueWithItsType) {
  EXPECT_TRUE(shader.SetDefaults(&node));
  // The documented table drives the check, so a changed default must be changed in the table and
  // in SetDefaults together. Type tags are compared as well as values, since reading an entry
  // under the wrong type would go unnoticed otherwise.
  for (const DocumentedRow& row : kDocumentedRows) {
    SCOPED_TRACE(row.name);
    const auto it = node.bc.entries.find(row.id);
    if (row.type == VX_PARAM_BUTTON) {
      EXPECT_EQ(it, node.bc.entries.end()) << "a button stores nothing";
      continue;
    }
    ASSERT_NE(it, node.bc.entries.end());
    const VxContainer::Entry& e = it->second;
    switch (row.type) {
      case VX_PARAM_COLOR:
        EXPECT_EQ(e.type, VX_DA_VECTOR);
        EXPECT_EQ(e.v.x, row.value[0]);
        EXPECT_EQ(e.v.y, row.value[1]);
        EXPECT_EQ(e.v.z, row.value[2]);
        break;
      case VX_PARAM_FLOAT:
        EXPECT_EQ(e.type, VX_DA_FLOAT);
        EXPECT_EQ(e.f, row.value[0]);
        break;
      case VX_PARAM_BOOL:
        EXPECT_EQ(e.type, VX_DA_BOOL);
        // The table keeps numbers as doubles while the container keeps booleans and integers in
        // the same integer field, hence the cast here and in the integer case.
        EXPECT_EQ(e.i, static_cast<int32_t>(row.value[0]));
        break;
      case VX_PARAM_INT32:
        EXPECT_EQ(e.type, VX_DA_INT32);
        EXPECT_EQ(e.i, static_cast<int32_t>(row.value[0]));
        break;
      // Only the tag is checked here; the knots have their own test below.
      case VX_PARAM_GRADIENT:
        EXPECT_EQ(e.type, VX_CUSTOMDATA_GRADIENT);
        break;
      default:
        ADD_FAILURE();
    }
  }
  // The loop finds missing or mistyped entries but cannot see a stray one written under an id the
  // table lacks. The total would rise and show it.
  EXPECT_EQ(node.bc.entries.size(), 24u);
  EXPECT_EQ(host.liveData, 0) << "the wrapper value is released";
  EXPECT_EQ(host.liveGradients, 0) << "the gradient is released";
}

TEST_F(ShaderTest, DefaultGradientHasTheSixKnots) {
  ASSERT_TRUE(VelorixShader::BuildDefaultGradient(c4d::BaseContainer(&node.bc), RINGS_GRADIENT));
  const VxGradient& g = node.bc.entries.at(RINGS_GRADIENT).data.gradient;
  EXPECT_EQ(g.settings.at(1002), 0);
  // Each row is position, red, green, blue. The positions increase from 0 to 1, and knots are
  // compared by index, so their insertion order is part of the expectation.
  const double want[6][4] = {{0.0, 0, 0, 0},  {0.24, 0.92, 0.87, 0.76}, {0.49, 0.92, 0.87, 0.76},
                             {0.59, 0, 0, 0}, {0.62, 0.67, 0.62, 0.46}, {1.0, 0.79, 0.73, 0.55}};
  ASSERT_EQ(g.knots.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const VxGradientKnot& k = g.knots[i];
    EXPECT_EQ(k.position, want[i][0]);
    EXPECT_EQ(k.color.x, want[i][1]);
    EXPECT_EQ(k.color.y, want[i][2]);
    EXPECT_EQ(k.color.z, want[i][3]);
    EXPECT_EQ(k.brightness, 1.0);
    EXPECT_EQ(k.bias, 0.5);
    EXPECT_EQ(k.index, 0);
    EXPECT_EQ(k.interpolation, 2);
  }
}

TEST_F(ShaderTest, NoGradientStorageLeavesTheIdEmptyAndStillSucceeds) {
  // Removing the host's allocation function makes the gradient impossible to create. The builder
  // reports false and must leave no half-made entry, while SetDefaults tolerates this and still
  // stores the other 23 of its 24 values.
  host.gr.Alloc = nullptr;
  EXPECT_FALSE(VelorixShader::BuildDefaultGradient(c4d::BaseContainer(&node.bc), RINGS_GRADIENT));
  EXPECT_TRUE(node.bc.entries.empty());
  EXPECT_TRUE(shader.SetDefaults(&node));
  EXPECT_EQ(node.bc.entries.count(RINGS_GRADIENT), 0u);
  EXPECT_EQ(node.bc.entries.size(), 23u);
}

TEST_F(ShaderTest, SetDefaultsOverwritesEdits) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  SetFloat(RINGS_INNER_RADIUS, 0.4);
  SetInt(RINGS_BAND_COUNT, 3);
  // Emptying the stored gradient shows that the second SetDefaults builds a new one: six knots
  // again, neither zero from the edited entry nor a longer run from appending.
  node.bc.entries.at(RINGS_GRADIENT).data.gradient.knots.clear();
  ASSERT_TRUE(shader.SetDefaults(&node));
  EXPECT_EQ(node.bc.entries.at(RINGS_INNER_RADIUS).f, 0.0);
  EXPECT_EQ(node.bc.entries.at(RINGS_BAND_COUNT).i, 20);
  EXPECT_EQ(node.bc.entries.at(RINGS_GRADIENT).data.gradient.knots.size(), 6u);
}

// ---- BeginRender ---------------------------------------------------------------------

TEST_F(ShaderTest, BeginRenderWithDefaults) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  Prepare();
  EXPECT_EQ(shader.ringColor.x, 0.74);
  EXPECT_EQ(shader.noiseOctaves, 8.0);
  EXPECT_EQ(shader.lacunarity, 2.0);
  // This is derived, not copied: the increment is 2 * (1 - roughness), so 0.5 corresponds to a
  // roughness of 0.75.
  EXPECT_EQ(shader.fractalIncrement, 0.5);
  EXPECT_EQ(shader.colorMode, 1);
  EXPECT_EQ(shader.gradientMode, 1);
  EXPECT_TRUE(shader.wrapDensity);
  EXPECT_FALSE(shader.generateBands);
  EXPECT_EQ(shader.gamma, 1.0);
  // The shader keeps a pointer into the node's container, not a copy of the gradient. Erasing that
  // entry leaves the pointer stale until the next BeginRender.
  EXPECT_EQ(shader.gradient, &node.bc.entries.at(RINGS_GRADIENT).data.gradient);
  EXPECT_EQ(host.initFbmMaxOctaves, 18);
  EXPECT_EQ(host.initFbmLacunarity, 2.0);
  EXPECT_EQ(host.initFbmIncrement, 0.5);
  EXPECT_EQ(shader.fbmTable[0], 1.0);  // filled by the host
  // Index 19 is read although the octave maximum passed to the host is 18, so the table must have
  // room for at least 20 values.
  EXPECT_EQ(shader.fbmTable[19], 20.0);
  // The worked example of the defaults, generated although bands are off.
  ASSERT_EQ(shader.bandStarts.GetCount(), 20u);
  ASSERT_EQ(shader.bandWidths.GetCount(), 20u);
  // Even spacing puts band 1 at 1 / 20 = 0.05. The extra 0.00049 is its random draw, about 0.4903,
  // times the scaled position variation 0.1 * 0.01 = 0.001. Band 3 likewise starts slightly past
  // 0.15.
  EXPECT_EQ(shader.bandStarts[1], 0.05049032850168165);
  EXPECT_EQ(shader.bandStarts[3], 0.1507921175850592);
  EXPECT_EQ(shader.bandWidths[7], 0.01);
  EXPECT_EQ(shader.QueryRenderFlags(&node), 32);
}

// The scalings are multiplications by 0.001 and 0.01: values where a division
// would differ in the last bit show which one ran.
TEST_F(ShaderTest, ScalingsMultiply) {
  // Searches multiples of 0.37 for the first value where multiplying and dividing round
  // differently, then stops. The second loop does the same for the factor 0.01.
  double width = 0.0;
  for (int k = 1; k < 10000 && width == 0.0; ++k)
    if (k * 0.37 * 0.001 != k * 0.37 / 1000.0) width = k * 0.37;
  double variation = 0.0;
  for (int k = 1; k < 10000 && variation == 0.0; ++k)
    if (k * 0.37 * 0.01 != k * 0.37 / 100.0) variation = k * 0.37;
  // If no such value were found, the comparisons below could not tell the two operations apart, so
  // the test stops here.
  ASSERT_NE(width, 0.0);
  ASSERT_NE(variation, 0.0);
  SetFloat(RINGS_BAND_WIDTH, width);
  SetFloat(RINGS_BAND_POSITION_VARIATION, variation);
  Prepare();
  EXPECT_EQ(shader.bandWidth, width * 0.001);
  EXPECT_NE(shader.bandWidth, width / 1000.0);
  EXPECT_EQ(shader.positionVariation, variation * 0.01);
  EXPECT_NE(shader.positionVariation, variation / 100.0);
}

TEST_F(ShaderTest, FractalIncrementFromRoughness) {
  // The increment is 2 * (1 - roughness) with no clamping: roughness -1.0 gives 2 * 2 = 4.0. The
  // 0.3 case is written as the expression so that it rounds exactly as the shader's own
  // calculation does.
  const struct {
    double roughness;
    double increment;
  } cases[] = {{1.0, 0.0}, {0.0, 2.0}, {0.75, 0.5}, {0.3, 2.0 * (1.0 - 0.3)}, {-1.0, 4.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roughness);
    SetFloat(RINGS_NOISE_ROUGHNESS, c.roughness);
    Prepare();
    EXPECT_EQ(shader.fractalIncrement, c.increment);
    EXPECT_EQ(host.initFbmIncrement, c.increment);
  }
}

TEST_F(ShaderTest, MissingParametersReadAsZero) {
  Prepare();
  EXPECT_EQ(shader.innerRadius, 0.0);
  // Gamma is 0 here and not its default of 1, because defaults come only from SetDefaults;
  // BeginRender supplies none for absent entries. The increment is still computed, from a
  // roughness of 0: 2 * (1 - 0) = 2.
  EXPECT_EQ(shader.gamma, 0.0);
  EXPECT_EQ(shader.fractalIncrement, 2.0);
  EXPECT_EQ(shader.gradient, nullptr);
  EXPECT_FALSE(shader.wrapDensity);
  EXPECT_EQ(shader.bandCount, 0);
  EXPECT_EQ(shader.bandStarts.GetCount(), 0u);
}

TEST_F(ShaderTest, RepeatRenderReusesTheListStorage) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  Prepare();
  // The first preparation has already allocated both lists. From here neither an equal count nor a
  // smaller one, 7 instead of 20, may ask the host for storage again.
  const size_t calls = host.allocCalls;
  Prepare();
  SetInt(RINGS_BAND_COUNT, 7);
  Prepare();
  EXPECT_EQ(host.allocCalls, calls);
  EXPECT_EQ(shader.bandStarts.GetCount(), 7u);
}

TEST_F(ShaderTest, RefusedListStorageGivesShorterListsAndStillOk) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  SetInt(RINGS_BAND_COUNT, 1000000);
  host.maxBlockBytes = 4096;  // 512 doubles per block at most
  Prepare();
  // The upper bound follows from the block limit, 4096 / 8 = 512. How full the last granted block
  // becomes is left open, so only a range is checked.
  EXPECT_LE(shader.bandStarts.GetCount(), 512u);
  EXPECT_GT(shader.bandStarts.GetCount(), 0u);
  // What is kept is the start of the full run: band 1 takes the second draw.
  const double r1 = 1052972440.0 * BandScale();
  EXPECT_EQ(shader.bandStarts[0], 0.0);
  // The spacing comes from the requested million bands, not from the shortened list: 1 / 1000000,
  // plus the draw times the scaled variation 0.1 * 0.01. Dividing by the kept count would move
  // each band after the first.
  EXPECT_EQ(shader.bandStarts[1], ((r1 * (0.1 * 0.01)) + (1.0 - 0.0) / 1000000.0) * 1.0 + 0.0);
  // Shading reads only indices both lists hold.
  SetBool(RINGS_GENERATE_BANDS, true);
  // Bands take part in shading only in gradient mode 0, so without this change the lists would not
  // be consulted at all.
  SetInt(RINGS_GRADIENT_MODE, 0);
  Prepare();
  const VxVector c = Sample(0.5, 0.5);
  EXPECT_TRUE(std::isfinite(c.x));
}

TEST_F(ShaderTest, MaterialFlagIsMirroredIntoTheColourChannelsMaterial) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  PlaceIn(VX_CHANNEL_COLOR);
  Prepare();
  // Each preparation writes once, so the count goes from 1 to 2 after the second Prepare even
  // though the same node and material are used.
  ASSERT_EQ(material.writes.size(), 1u);
  const VxNode::Write& w = material.writes[0];
  EXPECT_EQ(w.path.depth, 1);
  EXPECT_EQ(w.path.levels[0].id, 2004);
  EXPECT_EQ(w.path.levels[0].dtype, 0);
  EXPECT_EQ(w.path.levels[0].creator, 0);
  EXPECT_EQ(w.value, 0) << "flag true writes 0";
  EXPECT_EQ(w.flags, 0);
  SetBool(RINGS_MATERIAL_FLAG, false);
  Prepare();
  ASSERT_EQ(material.writes.size(), 2u);
  EXPECT_EQ(material.writes[1].value, 1) << "flag false writes 1";
  EXPECT_EQ(host.liveData, 0);
}

TEST_F(ShaderTest, NoMaterialWriteOutsideTheColourChannel) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  PlaceIn(VX_CHANNEL_ALPHA);
  Prepare();
  EXPECT_TRUE(material.writes.empty());
  // Clearing removes the alpha placement first. The node then sits in the colour channel, where a
  // write would normally happen, so the material type alone explains why none does.
  material.channels.clear();
  PlaceIn(VX_CHANNEL_COLOR);
  material.type = 5702;  // another material type
  Prepare();
  EXPECT_TRUE(material.writes.empty());
}

// ---- ShadeSample ---------------------------------------------------------------------

class ShadeTest : public ShaderTest {
 protected:
  // The base SetUp must run first, because SetDefaults needs the bound host. Prepare is left to
  // the tests, which usually edit parameters before it.
  void SetUp() override {
    ShaderTest::SetUp();
    ASSERT_TRUE(shader.SetDefaults(&node));
  }
};

TEST_F(ShadeTest, OutsideTheRingIsBlackWithoutFinishing) {
  SetFloat(RINGS_BRIGHTNESS, 0.5);  // brightness would lift a finished black
  SetFloat(RINGS_INNER_RADIUS, 0.25);
  Prepare();
  ExpectVec(Sample(0.0, 0.0), {0, 0, 0});  // r = sqrt(2)
  ExpectVec(Sample(0.5, 0.5), {0, 0, 0});  // r = 0 < inner radius
  ExpectVec(Sample(0.6, 0.5), {0, 0, 0});  // r = 0.2
  // The radius is tested before the gradient is touched, so points outside the ring cost no
  // gradient preparation.
  EXPECT_EQ(host.prepared, 0);
  // r = 1 and r = inner radius are inside.
  host.fbmValue = 0.3;
  // The default colour mode looks up the gradient at the density, here 0.3. Coordinates 1.0 and
  // 0.625 map to radius 1 and 0.25 without rounding, so both comparisons really happen on the
  // edge.
  ExpectVec(Sample(1.0, 0.5), Finish({0.3, 0.5, 0.25}));
  ExpectVec(Sample(0.625, 0.5), Finish({0.3, 0.5, 0.25}));
}

TEST_F(ShadeTest, NoisePointAndOctaves) {
  SetFloat(RINGS_NOISE_OFFSET, 0.25);
  SetFloat(RINGS_NOISE_OCTAVES, 8.5);
  Prepare();
  Sample(0.75, 0.5, 0.125);  // x = 0.5, y = 0: r = 0.5
  EXPECT_EQ(host.lastFbmPoint.x, 0.75);
  // This shows that the radius is used, not the y coordinate: r + offset = 0.5 + 0.25 = 0.75,
  // while y + offset would be 0.25. The third coordinate passes through without the offset, and
  // the octave count keeps its fraction.
  EXPECT_EQ(host.lastFbmPoint.y, 0.75);
  EXPECT_EQ(host.lastFbmPoint.z, 0.125);
  EXPECT_EQ(host.lastFbmOctaves, 8.5);
}

TEST_F(ShadeTest, WrapOrClampTheDensity) {
  // The offset is added to the noise before wrapping: 0.5 + 0.75 = 1.25 becomes 0.25. Wrapping
  // subtracts 1 once and only above 1, so 1.0 stays, 2.5 becomes 1.5 and -0.2 is left alone.
  // Without wrapping the density is clamped to 0..1.
  const struct {
    bool wrap;
    double noise;
    double offset;
    double density;
  } cases[] = {{true, 1.0, 0.0, 1.0},   {true, 1.25, 0.0, 0.25}, {true, 2.5, 0.0, 1.5},
               {true, -0.2, 0.0, -0.2}, {true, 0.5, 0.75, 0.25}, {false, 1.5, 0.0, 1.0},
               {false, -0.2, 0.0, 0.0}, {false, 0.4, 0.0, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wrap << " " << c.noise << " " << c.offset);
    SetBool(RINGS_WRAP, c.wrap);
    SetFloat(RINGS_DENSITY_OFFSET, c.offset);
    host.fbmValue = c.noise;
    Prepare();
    // The gradient lookup answers (pos, 0.5, 0.25): pos is the density.
    ExpectVec(Sample(0.75, 0.5), Finish({c.density, 0.5, 0.25}));
  }
}

TEST_F(ShadeTest, SingleColourWithThresholds) {
  SetInt(RINGS_COLOR_MODE, 0);
  const VxVector color{0.5, 0.25, 1.0};
  host.bc.SetVector(&node.bc, RINGS_COLOR, &color);
  // A density below the low threshold gives 0, one above the high threshold gives 1, and anything
  // between, limits included, passes unchanged. With crossed limits the low test goes first: for
  // 0.8 and 0.2, a density of 0.5 meets both conditions and yields 0, while 0.9 yields 1.
  const struct {
    double low, high, d, v;
  } cases[] = {{0.0, 1.0, 0.4, 0.4}, {0.4, 1.0, 0.4, 0.4}, {0.0, 0.4, 0.4, 0.4},
               {0.5, 1.0, 0.4, 0.0}, {0.0, 0.3, 0.4, 1.0}, {0.8, 0.2, 0.5, 0.0},
               {0.8, 0.2, 0.9, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " " << c.high << " " << c.d);
    SetFloat(RINGS_THRESHOLD_LOW, c.low);
    SetFloat(RINGS_THRESHOLD_HIGH, c.high);
    host.fbmValue = c.d;
    Prepare();
    ExpectVec(Sample(0.75, 0.5), Finish({c.v * 0.5, c.v * 0.25, c.v * 1.0}));
  }
  EXPECT_EQ(host.prepared, 0) << "colour mode 0 prepares no gradient";
}

TEST_F(ShadeTest, NegativeDensityBelowLowThresholdGivesBlack) {
  SetInt(RINGS_COLOR_MODE, 0);
  // Here -0.2 lies above the low threshold of -1.0, so it is not replaced by 0 and multiplies the
  // colour. The red part would be -0.2 * 0.74 = -0.148, yet the finished result must be 0.
  SetFloat(RINGS_THRESHOLD_LOW, -1.0);
  host.fbmValue = -0.2;
  Prepare();
  ExpectVec(Sample(0.75, 0.5), {0.0, 0.0, 0.0});
}

TEST_F(ShadeTest, FailedOrMissingGradientIsBlackWithoutFinishing) {
  // A finished black would come out lifted by this brightness, so an exact zero proves that the
  // failure path skips finishing.
  SetFloat(RINGS_BRIGHTNESS, 0.4);
  Prepare();
  host.failPrepare = true;
  for (int32_t gm : {1, 0}) {
    SetInt(RINGS_GRADIENT_MODE, gm);
    Prepare();
    ExpectVec(Sample(0.75, 0.5), {0, 0, 0});
  }
  // With bands on, a gap normally gives the finished black. A failed gradient preparation must
  // still give plain black, so it takes precedence over the band result.
  SetBool(RINGS_GENERATE_BANDS, true);
  Prepare();
  ExpectVec(Sample(0.99, 0.5), {0, 0, 0});
  host.failPrepare = false;
  node.bc.entries.erase(RINGS_GRADIENT);
  // The shader still points at the entry just erased, so it has to be prepared again before the
  // next sample.
  Prepare();
  EXPECT_EQ(shader.gradient, nullptr);
  ExpectVec(Sample(0.75, 0.5), {0, 0, 0});
  EXPECT_EQ(host.prepared, 0);
}

TEST_F(ShadeTest, EachSamplePreparesAndReleasesItsOwnRenderData) {
  Prepare();
  for (int i = 0; i < 5; ++i) Sample(0.75, 0.5);
  // Render data is not kept between samples: five samples mean five preparations, and an equal
  // number of releases shows that none is left behind.
  EXPECT_EQ(host.prepared, 5);
  EXPECT_EQ(host.released, 5);
}

TEST_F(ShadeTest, RadiusModeNormalisesTheRadius) {
  SetInt(RINGS_GRADIENT_MODE, 0);
  SetFloat(RINGS_INNER_RADIUS, 0.2);
  Prepare();
  // The lookup position is (r - inner) / (1 - inner), here 0.3 / 0.8 = 0.375. The inner radius is
  // not clamped: with -0.5, the centre r = 0 maps to 0.5 / 1.5, one third.
  ExpectVec(Sample(0.75, 0.5), Finish({(0.5 - 0.2) / (1.0 - 0.2), 0.5, 0.25}));
  SetFloat(RINGS_INNER_RADIUS, -0.5);
  Prepare();
  ExpectVec(Sample(0.5, 0.5), Finish({(0.0 - -0.5) / (1.0 - -0.5), 0.5, 0.25}));
  // An inner radius of 1 leaves only r = 1 inside the ring, where the formula would be 0 / 0. The
  // position must then be 1.0 and not a NaN.
  SetFloat(RINGS_INNER_RADIUS, 1.0);
  Prepare();
  ExpectVec(Sample(1.0, 0.5), Finish({1.0, 0.5, 0.25}));
  ExpectVec(Sample(0.99, 0.5), {0, 0, 0});
}

TEST_F(ShadeTest, ModeValuesOtherThanZeroCountAsOne) {
  host.fbmValue = 0.3;
  Prepare();
  const VxVector reference = Sample(0.75, 0.5);
  // Shading treats each nonzero mode as 1. The enabling rules do not: there a mode of 2 gives
  // other answers than 1, as EnablingFollowsTheModes shows.
  SetInt(RINGS_COLOR_MODE, 2);
  SetInt(RINGS_GRADIENT_MODE, 2);
  Prepare();
  const VxVector other = Sample(0.75, 0.5);
  EXPECT_EQ(other.x, reference.x);
  EXPECT_EQ(other.y, reference.y);
  EXPECT_EQ(other.z, reference.z);
  SetInt(RINGS_COLOR_MODE, -7);
  Prepare();
  EXPECT_EQ(Sample(0.75, 0.5).x, reference.x);
}

// One band from the inner radius 0.5, 0.25 wide: (0.5, 0.75) holds it, both
// ends excluded; a gap is the finished black.
TEST_F(ShadeTest, BandsDecideWhetherTheGradientColours) {
  SetInt(RINGS_GRADIENT_MODE, 0);
  SetBool(RINGS_GENERATE_BANDS, true);
  SetFloat(RINGS_INNER_RADIUS, 0.5);
  SetInt(RINGS_BAND_COUNT, 1);
  // The width is scaled by 0.001, so 250 becomes 0.25. All radii in this test are exact binary
  // fractions, which lets samples land precisely on both band edges.
  SetFloat(RINGS_BAND_WIDTH, 250.0);
  SetFloat(RINGS_BRIGHTNESS, 0.1);
  Prepare();
  ASSERT_EQ(shader.bandStarts.GetCount(), 1u);
  ASSERT_EQ(shader.bandStarts[0], 0.5);
  ASSERT_EQ(shader.bandWidths[0], 0.25);
  const Colour gap = Finish({0, 0, 0});
  ExpectVec(Sample(0.75, 0.5), gap);    // r = 0.5 = start
  ExpectVec(Sample(0.875, 0.5), gap);   // r - start = 0.25 = width
  ExpectVec(Sample(0.9375, 0.5), gap);  // r = 0.875, past the band
  // u = 0.8125 gives r = 0.625, inside the band. The gradient position is still relative to the
  // whole ring, 0.125 / 0.5 = 0.25, and not to the band.
  ExpectVec(Sample(0.8125, 0.5), Finish({(0.625 - 0.5) / (1.0 - 0.5), 0.5, 0.25}));
  EXPECT_EQ(gap.r, 0.1);
  // No bands at all: every sample is the finished black.
  SetInt(RINGS_BAND_COUNT, 0);
  Prepare();
  ExpectVec(Sample(0.8125, 0.5), gap);
}

TEST_F(ShadeTest, BandsQueryAnswersTheLists) {
  Prepare();
  VxBandsQuery query{};
  query.magic = VELORIX_BANDS_QUERY_MAGIC;
  query.size = sizeof query;
  query.version = VELORIX_BANDS_QUERY_VERSION;
  EXPECT_TRUE(shader.HandleMessage(&node, VELORIX_MSG_GET_BANDS, &query));
  EXPECT_EQ(query.startCount, 20);
  EXPECT_EQ(query.widthCount, 20);
  // The answer points at the shader's own list storage and copies nothing, so the caller must not
  // free it or keep using it after the lists change.
  EXPECT_EQ(query.starts, shader.bandStarts.GetData());
  EXPECT_EQ(query.widths[0], 0.01);
  VxBandsQuery wrong = query;
  wrong.starts = nullptr;
  // A query with the wrong size must be left untouched, which the cleared pointer makes visible.
  // The message still reaches the base handler, so the call returns true and the message count
  // below rises to 2.
  wrong.size = 4;
  EXPECT_TRUE(shader.HandleMessage(&node, VELORIX_MSG_GET_BANDS, &wrong));
  EXPECT_EQ(wrong.starts, nullptr);
  EXPECT_EQ(node.baseMessages, 2);
}

// ---- IsParameterEnabled -------------------------------------------------------------

bool Enabled(VelorixShader& shader, VxNode* node, int32_t id) {
  return shader.IsParameterEnabled(node, c4d::MakeDescId(id));
}

// The ids whose enabling depends on the modes. The test checks each of them in each state, for
// being enabled and for being disabled, so an id missing from this list is not covered by the sets
// below.
const int32_t kModeDependent[] = {RINGS_COLOR,
                                  RINGS_NOISE_OCTAVES,
                                  RINGS_NOISE_LACUNARITY,
                                  RINGS_NOISE_OFFSET,
                                  RINGS_GRADIENT,
                                  RINGS_DENSITY_OFFSET,
                                  RINGS_WRAP,
                                  RINGS_GRADIENT_MODE,
                                  RINGS_THRESHOLD_LOW,
                                  RINGS_THRESHOLD_HIGH,
                                  RINGS_NOISE_ROUGHNESS,
                                  RINGS_BAND_COUNT,
                                  RINGS_BAND_WIDTH,
                                  RINGS_BAND_POSITION_VARIATION,
                                  RINGS_GENERATE_BANDS,
                                  RINGS_BAND_SEED,
                                  RINGS_BAND_WIDTH_VARIATION};

TEST_F(ShaderTest, EnablingFollowsTheModes) {
  // In colour mode 0 the gradient mode and the band switch make no difference. In colour mode 1,
  // gradient mode 1 enables the noise items, while mode 0 enables the band switch, and the switch
  // in turn enables the other band items.
  const struct {
    int32_t cm, gm;
    bool gen;
    std::set<int32_t> enabled;
  } states[] = {
      {0,
       1,
       false,
       {RINGS_COLOR, RINGS_NOISE_OCTAVES, RINGS_NOISE_LACUNARITY, RINGS_NOISE_OFFSET,
        RINGS_DENSITY_OFFSET, RINGS_THRESHOLD_LOW, RINGS_THRESHOLD_HIGH, RINGS_NOISE_ROUGHNESS}},
      {0,
       0,
       true,
       {RINGS_COLOR, RINGS_NOISE_OCTAVES, RINGS_NOISE_LACUNARITY, RINGS_NOISE_OFFSET,
        RINGS_DENSITY_OFFSET, RINGS_THRESHOLD_LOW, RINGS_THRESHOLD_HIGH, RINGS_NOISE_ROUGHNESS}},
      {1,
       1,
       false,
       {RINGS_NOISE_OCTAVES, RINGS_NOISE_LACUNARITY, RINGS_NOISE_OFFSET, RINGS_GRADIENT,
        RINGS_DENSITY_OFFSET, RINGS_WRAP, RINGS_GRADIENT_MODE, RINGS_NOISE_ROUGHNESS}},
      {1,
       1,
       true,
       {RINGS_NOISE_OCTAVES, RINGS_NOISE_LACUNARITY, RINGS_NOISE_OFFSET, RINGS_GRADIENT,
        RINGS_DENSITY_OFFSET, RINGS_WRAP, RINGS_GRADIENT_MODE, RINGS_NOISE_ROUGHNESS}},
      {1, 0, false, {RINGS_GRADIENT, RINGS_GRADIENT_MODE, RINGS_GENERATE_BANDS}},
      {1,
       0,
       true,
       {RINGS_GRADIENT, RINGS_GRADIENT_MODE, RINGS_BAND_COUNT, RINGS_BAND_WIDTH,
        RINGS_BAND_POSITION_VARIATION, RINGS_GENERATE_BANDS, RINGS_BAND_SEED,
        RINGS_BAND_WIDTH_VARIATION}},
      // Values the editor does not offer still get definite answers.
      {2, 0, true, {RINGS_THRESHOLD_LOW, RINGS_THRESHOLD_HIGH, RINGS_NOISE_ROUGHNESS}},
      {1, 2, true, {RINGS_GRADIENT, RINGS_GRADIENT_MODE, RINGS_NOISE_ROUGHNESS}},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(testing::Message() << "CM " << s.cm << " GM " << s.gm << " GEN " << s.gen);
    // No Prepare follows, because the enabling rules read the modes from the container and not
    // from the values kept for rendering.
    SetInt(RINGS_COLOR_MODE, s.cm);
    SetInt(RINGS_GRADIENT_MODE, s.gm);
    SetBool(RINGS_GENERATE_BANDS, s.gen);
    for (int32_t id : kModeDependent)
      EXPECT_EQ(Enabled(shader, &node, id), s.enabled.count(id) == 1) << id;
    // These stay enabled in each state, and so does an id the shader does not know, such as 99999.
    // The fallback answer is therefore enabled, also for the empty id below.
    for (int32_t id : {RINGS_INNER_RADIUS, RINGS_BRIGHTNESS, RINGS_COLOR_MODE, RINGS_CONTRAST,
                       RINGS_GAMMA, RINGS_SATURATION, 10018, 1, 99999})
      EXPECT_TRUE(Enabled(shader, &node, id)) << id;
  }
  VxDescId empty{};
  EXPECT_TRUE(shader.IsParameterEnabled(&node, empty));
}

TEST_F(ShaderTest, MaterialItemsFollowChannelsAndEngine) {
  // In no material: the flag is off, the button on.
  EXPECT_FALSE(Enabled(shader, &node, RINGS_MATERIAL_FLAG));
  EXPECT_TRUE(Enabled(shader, &node, RINGS_SET_UP_ALPHA));
  PlaceIn(VX_CHANNEL_COLOR);
  // Missing settings and the engine values 0 and 1023342 leave both items usable, while other
  // values block them. In the first row the engine value is stored, but the document no longer
  // leads to the settings.
  const struct {
    bool haveSettings;
    int32_t engine;
    bool blocks;
  } engines[] = {{false, 0, false},
                 {true, 0, false},
                 {true, 1023342, false},
                 {true, 5, true},
                 {true, -1, true}};
  for (const auto& e : engines) {
    SCOPED_TRACE(e.engine);
    document.renderSettings = e.haveSettings ? &settings : nullptr;
    host.bc.SetInt32(&settings.bc, 5300, e.engine);
    EXPECT_EQ(Enabled(shader, &node, RINGS_MATERIAL_FLAG), !e.blocks);
    EXPECT_EQ(Enabled(shader, &node, RINGS_SET_UP_ALPHA), !e.blocks);
  }
  // Restores an engine that does not block, so that the placement in the alpha channel is the only
  // reason for the two refusals below.
  document.renderSettings = &settings;
  host.bc.SetInt32(&settings.bc, 5300, 0);
  material.channels.clear();
  PlaceIn(VX_CHANNEL_ALPHA);
  EXPECT_FALSE(Enabled(shader, &node, RINGS_MATERIAL_FLAG));
  EXPECT_FALSE(Enabled(shader, &node, RINGS_SET_UP_ALPHA));
}

// ---- IsInMaterialChannel / FindVelorixInLayers ----------------------------------------

TEST_F(ShaderTest, ChannelTestThroughNestedLayerShaders) {
  VxNode outer;
  VxNode inner;
  VxNode other;
  VxNode second;
  outer.type = inner.type = kLayerShader;
  other.type = 5832;
  second.type = kVelorix;
  // Both shaders get the same owner. The refusal of second further down then comes from the layer
  // search and not from a missing material.
  node.owner = second.owner = &material;
  material.channels[VX_CHANNEL_COLOR].shader = &outer;
  outer.AddLayer(&second, 1);  // not a shader layer: skipped, not searched
  outer.AddLayer(&other);
  // A layer without a link must be stepped over. If it ended the search, the inner layer shader
  // after it would never be reached.
  outer.AddLayer(nullptr);
  outer.layers.back()->hasLink = false;
  outer.AddLayer(&inner);
  inner.AddLayer(&node);
  inner.AddLayer(&second);
  outer.AddLayer(&second);
  // The search goes depth first in layer order: inner is searched completely before outer's last
  // layer, so node is found ahead of second.
  EXPECT_EQ(VelorixShader::FindVelorixInLayers(&outer).Get(), &node);
  EXPECT_TRUE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));
  // The channel test compares the node with the first Velorix shader found. Although second is in
  // the same tree, it is not that first one, so the answer is false.
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&second, VX_CHANNEL_COLOR));
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_ALPHA));
  EXPECT_EQ(host.liveData, 0) << "every search releases its data value";
  material.type = 5702;
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));
}

TEST_F(ShaderTest, ChannelTestDirectAndMissingPieces) {
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));  // no owner
  PlaceIn(VX_CHANNEL_ALPHA);
  EXPECT_TRUE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_ALPHA));
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));  // no channel
  material.channels[VX_CHANNEL_COLOR].shader = nullptr;
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));  // no shader
  VxNode twin;
  twin.type = kVelorix;
  // The twin has the right type but is a different node, so the comparison must be by identity and
  // not by type.
  material.channels[VX_CHANNEL_COLOR].shader = &twin;
  EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));  // another one
}

TEST_F(ShaderTest, CyclicLayerShadersEndTheSearch) {
  VxNode loop;
  loop.type = kLayerShader;
  // A layer shader that contains itself would be searched forever if it were entered again. The
  // second half adds node behind the self-reference, so the search must skip the repeated shader
  // and carry on with the remaining layers.
  loop.AddLayer(&loop);
  EXPECT_FALSE(VelorixShader::FindVelorixInLayers(&loop));
  loop.AddLayer(&node);
  EXPECT_EQ(VelorixShader::FindVelorixInLayers(&loop).Get(), &node);
  EXPECT_EQ(host.liveData, 0);
}

// The subject at the bottom of a chain of layer shaders, at the depths around
// where a bounded search would stop and far beyond; with the host's storage
// refused, a search deeper than the search keeps in its own storage cannot
// finish and answers "not found".
TEST_F(ShaderTest, ChannelTestAtAnyDepth) {
  for (const int depth : {1, 63, 64, 65, 10000}) {
    SCOPED_TRACE(depth);
    // Layers hold plain pointers to these nodes. Owning each node separately keeps its address
    // fixed while the vector grows.
    std::vector<std::unique_ptr<VxNode>> chain;
    for (int i = 0; i < depth; ++i) {
      chain.push_back(std::make_unique<VxNode>());
      chain.back()->type = kLayerShader;
      if (i > 0) chain[static_cast<size_t>(i) - 1]->AddLayer(chain.back().get());
    }
    chain.back()->AddLayer(&node);
    node.owner = &material;
    // The chain of the previous round has been destroyed by now, so its pointers must leave the
    // channels before anything searches them.
    material.channels.clear();
    material.channels[VX_CHANNEL_COLOR].shader = chain.front().get();
    EXPECT_EQ(VelorixShader::FindVelorixInLayers(chain.front().get()).Get(), &node);
    EXPECT_TRUE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR));
    EXPECT_FALSE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_ALPHA));
    material.channels[VX_CHANNEL_ALPHA].shader = chain.front().get();
    EXPECT_TRUE(VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_ALPHA));
    EXPECT_TRUE(host.liveBlocks.empty()) << "every search returns its storage";

    host.maxBlockBytes = 0;  // no storage blocks; data values still come
    const bool found = VelorixShader::IsInMaterialChannel(&node, VX_CHANNEL_COLOR);
    const c4d::Node first = VelorixShader::FindVelorixInLayers(chain.front().get());
    host.maxBlockBytes = static_cast<size_t>(-1);
    // Of the depths tried, only 1 is below 16 and can be searched without a block from the host.
    // For the others the search must give up cleanly, returning false or an empty node and
    // releasing its data values.
    EXPECT_EQ(found, depth < 16) << "a search that cannot finish finds nothing";
    EXPECT_EQ(first.Get(), depth < 16 ? &node : nullptr);
    EXPECT_EQ(host.liveData, 0);
  }
}

// ---- HandleMessage and the alpha command -----------------------------------------------

VxDescriptionCommand Button(int32_t id) {
  VxDescriptionCommand command{};
  command.id = c4d::MakeDescId(id);
  return command;
}

TEST_F(ShaderTest, AlphaButtonInstallsACopy) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  PlaceIn(VX_CHANNEL_COLOR);
  material.channels[VX_CHANNEL_ALPHA];  // an empty alpha channel
  VxDescriptionCommand press = Button(RINGS_SET_UP_ALPHA);
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  EXPECT_EQ(node.baseMessages, 1);
  ASSERT_EQ(host.clones.size(), 1u);
  VxNode* copy = host.clones[0].get();
  EXPECT_EQ(copy->type, kVelorix);
  EXPECT_EQ(copy->bc.entries.size(), node.bc.entries.size());
  EXPECT_EQ(material.bc.entries.at(8007).data.link.target, copy);
  EXPECT_EQ(material.shaders, (std::vector<VxNode*>{copy}));
  EXPECT_EQ(material.sentMessages, (std::vector<int32_t>{5}));
  EXPECT_EQ(material.updates, (std::vector<int32_t>{3}));
  EXPECT_EQ(host.eventAdds, 1);

  // A second press replaces the first copy.
  material.channels[VX_CHANNEL_ALPHA].shader = copy;
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  EXPECT_TRUE(copy->removed);
  EXPECT_TRUE(copy->destroyed);
  ASSERT_EQ(host.clones.size(), 2u);
  EXPECT_EQ(material.bc.entries.at(8007).data.link.target, host.clones[1].get());
  // The first press notified once. The second does so twice, once for removing the old shader and
  // once for installing the new one, which makes three in total.
  EXPECT_EQ(material.sentMessages, (std::vector<int32_t>{5, 5, 5}));
  EXPECT_EQ(material.updates, (std::vector<int32_t>{3, 3, 3}));
  EXPECT_EQ(host.eventAdds, 3);
}

TEST_F(ShaderTest, AlphaButtonLeavesTheShaderItRunsOn) {
  // Here the shader that handles the press is the one in the alpha channel. Replacing it would
  // destroy the node while its own message is being handled, so the command must do nothing.
  PlaceIn(VX_CHANNEL_ALPHA);
  VxDescriptionCommand press = Button(RINGS_SET_UP_ALPHA);
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  EXPECT_TRUE(host.clones.empty());
  EXPECT_FALSE(node.removed);
  // Inside a layer shader there, also behind another Velorix shader.
  VxNode layers;
  VxNode first;
  layers.type = kLayerShader;
  first.type = kVelorix;
  layers.AddLayer(&first);
  layers.AddLayer(&node);
  // The search for the first Velorix shader would stop at first and miss node. The command must
  // recognise node anywhere among the layers, or it would remove the layer shader that holds it.
  material.channels[VX_CHANNEL_ALPHA].shader = &layers;
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  EXPECT_TRUE(host.clones.empty());
  EXPECT_FALSE(layers.removed);
  EXPECT_TRUE(material.sentMessages.empty());
  EXPECT_EQ(host.liveData, 0);
}

TEST_F(ShaderTest, AlphaButtonCasesThatChangeNothing) {
  VxDescriptionCommand press = Button(RINGS_SET_UP_ALPHA);
  // No material.
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  // Another material type.
  PlaceIn(VX_CHANNEL_COLOR);
  material.type = 5702;
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  material.type = kStandardMaterial;
  // Another button, another message, a node of another type.
  VxDescriptionCommand other = Button(RINGS_BAND_WIDTH_VARIATION);
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &other));
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_UPDATE, &press));
  // The command message may arrive without data, so the pointer has to be tested before the id is
  // read.
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, nullptr));
  node.type = 5832;
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  EXPECT_TRUE(host.clones.empty());
  EXPECT_TRUE(material.sentMessages.empty());
  // One for each of the six calls above: even when the command does nothing, the message is passed
  // on to the base handler.
  EXPECT_EQ(node.baseMessages, 6);
}

TEST_F(ShaderTest, FailedCloneAfterRemovingTheOldAlphaShader) {
  PlaceIn(VX_CHANNEL_COLOR);
  VxNode old;
  old.type = 5832;
  material.channels[VX_CHANNEL_ALPHA].shader = &old;
  host.failClone = true;
  VxDescriptionCommand press = Button(RINGS_SET_UP_ALPHA);
  EXPECT_TRUE(shader.HandleMessage(&node, VX_MSG_DESCRIPTION_COMMAND, &press));
  EXPECT_TRUE(old.removed);
  EXPECT_TRUE(old.destroyed);
  // The old shader is removed before the clone is attempted. When cloning fails, the removal
  // stands and is still announced once, but there is no second notification and no link is
  // written.
  EXPECT_EQ(material.sentMessages, (std::vector<int32_t>{5}));
  EXPECT_EQ(material.updates, (std::vector<int32_t>{3}));
  EXPECT_EQ(host.eventAdds, 1);
  EXPECT_EQ(material.bc.entries.count(8007), 0u);
}

TEST_F(ShaderTest, EndRenderKeepsTheSnapshot) {
  ASSERT_TRUE(shader.SetDefaults(&node));
  Prepare();
  const double* starts = shader.bandStarts.GetData();
  shader.EndRender(&node);
  // The unchanged pointer shows that EndRender neither frees nor reallocates the lists, so the
  // next preparation can reuse them and the band query still has something to answer with.
  EXPECT_EQ(shader.bandStarts.GetData(), starts);
  EXPECT_EQ(shader.bandStarts.GetCount(), 20u);
  EXPECT_EQ(shader.noiseOctaves, 8.0);
}

}  // namespace
}  // namespace velorix

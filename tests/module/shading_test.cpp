// Per-sample shading through the host's single-sample call and its
// renderer: the range test, thresholds, wrap and clamp, the gradient modes,
// failure answers, the band hit test and thread independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../support/documented_ids.h"
#include "module_fixture.h"

namespace vxtest {
namespace {

using namespace vxdoc;

// The tests share two things from this fixture: a node whose colour depends on radius alone, and a
// host-side copy of the gradient for working out expected colours. Expected values are computed
// from the same knots and then passed through FinishGrey, so a test fails if either the lookup
// position or the finishing differs.
class ShadingTest : public ModuleTest {
 protected:
  // Gradient by radius over a black-to-white ramp, so a sample's grey level
  // is its normalised radius; brightness 0.1 tells finished from unfinished
  // black.
  VxNode* RadiusRamp() {
    VxNode* s = NewVelorix();
    SetInt(s, RINGS_COLOR_MODE, 1);
    SetInt(s, RINGS_GRADIENT_MODE, 0);
    // Bands stay off because in gradient mode 0 with bands on, a sample between bands would come
    // out as finished black instead of the ramp's colour at its radius. Tests that want bands
    // switch them back on after calling this.
    SetBool(s, RINGS_GENERATE_BANDS, false);
    SetGreyRamp(s);
    SetFloat(s, RINGS_BRIGHTNESS, 0.1);
    return s;
  }
  // Must hold the same knots that SetGreyRamp puts on the node, since expected colours are read
  // from this copy and never from the node itself.
  const VxGradient ramp = MakeGradient(GreyRampKnots());
};

// ---- Range test -----------------------------------------------------------------

struct RangeCase {
  const char* name;
  double inner;
  double u, v;
  bool shaded;
};

// A sample is shaded when inner <= radius <= 1, both ends included. On the middle line the radius
// is 2u - 1 for u from 0.5 up, so u = 0.75 gives exactly 0.5 and the next double below it falls
// just inside an inner radius of 0.5. JustOutside has radius of about 1.00000002. An inner radius
// above 1 leaves nothing to shade, while a negative one excludes nothing and merely shifts the
// gradient.
std::vector<RangeCase> RangeCases() {
  const double belowThreeQuarters = std::nextafter(0.75, 0.0);
  return {
      {"Centre", 0.0, 0.5, 0.5, true},
      {"EdgeMiddleRight", 0.0, 1.0, 0.5, true},
      {"EdgeMiddleLeft", 0.0, 0.0, 0.5, true},
      {"EdgeMiddleTop", 0.0, 0.5, 0.0, true},
      {"EdgeMiddleBottom", 0.0, 0.5, 1.0, true},
      {"JustOutside", 0.0, 1.0, 0.5001, false},
      {"Corner", 0.0, 0.0, 0.0, false},
      {"OppositeCorner", 0.0, 1.0, 1.0, false},
      {"AtInnerRadius", 0.5, 0.75, 0.5, true},
      {"JustInsideInnerRadius", 0.5, belowThreeQuarters, 0.5, false},
      {"CentreInsideInnerRadius", 0.5, 0.5, 0.5, false},
      {"InnerOneAtEdge", 1.0, 1.0, 0.5, true},
      {"InnerOneBelowEdge", 1.0, 0.99, 0.5, false},
      {"InnerOneCentre", 1.0, 0.5, 0.5, false},
      {"InnerPastOneAtEdge", 1.5, 1.0, 0.5, false},
      {"InnerPastOneCentre", 1.5, 0.5, 0.5, false},
      {"NegativeInnerCentre", -0.5, 0.5, 0.5, true},
      {"NegativeInnerHalf", -0.5, 0.75, 0.5, true},
      {"NegativeInnerEdge", -0.5, 0.5, 0.0, true},
  };
}

class RangeTest : public ShadingTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, BlackOutsideUnfinishedAndRadiusInside) {
  const RangeCase& c = GetParam();
  VxNode* s = RadiusRamp();
  SetFloat(s, RINGS_INNER_RADIUS, c.inner);
  vxhost::RenderSession session(host, s);
  ASSERT_TRUE(session.Ok());
  const VxVector got = session.ShadeOne(c.u, c.v);
  if (!c.shaded) {
    ExpectColour(got, Grey(0.0), c.name);
    return;
  }
  const double r = SampleRadius(c.u, c.v);
  // The radius is rescaled so that the inner radius maps to 0 and the outer edge to 1: inner 0.5
  // at r = 0.75 gives t = 0.5. With inner at 1 the division would be 0 / 0, so the one radius
  // still shaded, r = 1, takes the end of the gradient.
  const double t = c.inner >= 1.0 ? 1.0 : (r - c.inner) / (1.0 - c.inner);
  ExpectColour(got, Grey(FinishGrey(ramp.Evaluate(t).x, 0.0, 0.1, 1.0)), c.name);
  EXPECT_GE(got.x, 0.1);  // finished
}

INSTANTIATE_TEST_SUITE_P(Module, RangeTest, ::testing::ValuesIn(RangeCases()),
                         [](const ::testing::TestParamInfo<RangeCase>& p) {
                           // GoogleTest builds the test name from this string, so each case name
                           // has to be unique and free of spaces and punctuation.
                           return std::string(p.param.name);
                         });

TEST_F(ShadingTest, NegativeInnerRadiusMapsTheCentreToOneThird) {
  VxNode* s = RadiusRamp();
  SetFloat(s, RINGS_INNER_RADIUS, -0.5);
  SetFloat(s, RINGS_BRIGHTNESS, 0.0);
  vxhost::RenderSession session(host, s);
  ASSERT_TRUE(session.Ok());
  EXPECT_NEAR(session.ShadeOne(0.5, 0.5).x, 1.0 / 3.0, 1e-15);
  EXPECT_EQ(session.ShadeOne(1.0, 0.5).x, 1.0);
}

// ---- Density, thresholds and wrap --------------------------------------------------

// The density the shader derives at (u, v, w), computed with the host's own
// noise functions from the node's parameters.
double Density(const VxNode* s, double u, double v, double w) {
  const VxContainer& bc = s->Container();
  // The table belongs to one set of lacunarity and roughness values, so it is rebuilt on each
  // call. Roughness is turned round before use: 0.4 is passed on as 1.2 and 0.9 as 0.2, so a
  // higher roughness gives a smaller number.
  double table[VX_FBM_TABLE_SIZE] = {};
  vxhost::InitFbm(table, VX_FBM_MAX_OCTAVES, bc.GetFloat(RINGS_NOISE_LACUNARITY),
                  2.0 * (1.0 - bc.GetFloat(RINGS_NOISE_ROUGHNESS)));
  const double r = SampleRadius(u, v);
  // The noise is sampled at (shifted, shifted, w), so points at equal radius share one density
  // whatever their angle, which is what makes rings. The third coordinate is the sample's w,
  // unaffected by the noise offset.
  const double shifted = r + bc.GetFloat(RINGS_NOISE_OFFSET);
  const VxVector p{shifted, shifted, w};
  double d =
      vxhost::Fbm(table, &p, bc.GetFloat(RINGS_NOISE_OCTAVES)) + bc.GetFloat(RINGS_DENSITY_OFFSET);
  if (bc.GetBool(RINGS_WRAP)) {
    // Wrapping is one subtraction and not a modulo: 1.3 becomes 0.3, but 2.7 becomes 1.7. Exactly
    // 1 stays 1, and negative densities pass through unchanged, so a wrapped density may still lie
    // outside 0 to 1.
    if (d > 1.0) d = d - 1.0;
  } else {
    d = std::min(1.0, std::max(0.0, d));
  }
  return d;
}

// A position for the single-sample call: u and v are texture coordinates, w is the extra noise
// coordinate.
struct SamplePoint {
  double u, v, w;
};
// The radii run from 0 at the first point to 0.96 at the last, so each point is within the outer
// edge and none comes back as the black of an outside sample. Some points have a non-zero w, so
// that a shader ignoring it would be caught.
const SamplePoint kPoints[] = {{0.5, 0.5, 0.0},   {0.62, 0.41, 0.0}, {0.8, 0.5, 0.3},
                               {0.3, 0.77, -1.5}, {0.93, 0.55, 0.0}, {0.5, 0.02, 7.0}};

struct ThresholdCase {
  double densityOffset;  // +5 or -5 with wrap off: the density is exactly 1 or 0
  double low, high;
  double level;  // expected threshold result
};

// The low threshold acts first and sets a density below it to 0; the high threshold then compares
// against that result. The order shows when low exceeds high: for density 1, low 2 and high -1,
// the level drops to 0, and as -1 < 0 it then becomes 1. With low 2 and high 0.5 it stays 0.
TEST_F(ShadingTest, SingleColourThresholdsOnAKnownDensity) {
  const ThresholdCase cases[] = {
      {5, 0.0, 1.0, 1.0},   {5, 1.0, 2.0, 1.0},  {5, 1.5, 2.0, 0.0},   {5, 0.0, 0.5, 1.0},
      {5, 0.8, 0.2, 1.0},   {5, 2.0, 0.5, 0.0},  {5, 2.0, -1.0, 1.0},  {-5, 0.0, 1.0, 0.0},
      {-5, 0.0, 0.0, 0.0},  {-5, 0.8, 0.2, 0.0}, {-5, 0.1, -0.5, 1.0}, {-5, -1.0, -0.5, 1.0},
      {-5, -1.0, 0.5, 0.0},
  };
  const VxVector colour{0.6, 0.6, 0.6};
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "offset " << c.densityOffset << " low " << c.low << " high " << c.high);
    VxNode* s = NewVelorix();
    SetInt(s, RINGS_COLOR_MODE, 0);
    SetBool(s, RINGS_WRAP, false);
    SetFloat(s, RINGS_DENSITY_OFFSET, c.densityOffset);
    SetFloat(s, RINGS_THRESHOLD_LOW, c.low);
    SetFloat(s, RINGS_THRESHOLD_HIGH, c.high);
    SetColour(s, RINGS_COLOR, colour);
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    for (const SamplePoint& p : kPoints)
      ExpectColour(session.ShadeOne(p.u, p.v, p.w), Grey(FinishGrey(c.level * 0.6, 0.0, 0.0, 1.0)),
                   "sample");
  }
}

// Here the density varies from point to point, so values between the thresholds are tested too:
// they must pass through unchanged and scale the colour, not snap to 0 or 1.
TEST_F(ShadingTest, SingleColourThresholdsOnTheNoiseDensity) {
  struct Case {
    double low, high, offset;
    bool wrap;
  } cases[] = {{0.0, 1.0, 0.0, true},   {0.8, 0.2, 0.0, true},  {0.45, 0.55, 0.0, false},
               {-1.0, 1.0, -1.2, true}, {-1.0, 1.0, 0.7, true}, {0.3, 0.9, 0.4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "low " << c.low << " high " << c.high << " offset "
                                    << c.offset << " wrap " << c.wrap);
    VxNode* s = NewVelorix();
    SetInt(s, RINGS_COLOR_MODE, 0);
    SetBool(s, RINGS_WRAP, c.wrap);
    SetFloat(s, RINGS_DENSITY_OFFSET, c.offset);
    SetFloat(s, RINGS_THRESHOLD_LOW, c.low);
    SetFloat(s, RINGS_THRESHOLD_HIGH, c.high);
    SetColour(s, RINGS_COLOR, VxVector{0.6, 0.6, 0.6});
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    for (const SamplePoint& p : kPoints) {
      const double d = Density(s, p.u, p.v, p.w);
      double level = d < c.low ? 0.0 : d;
      // The comparison uses the level left by the low threshold, not the original density. With
      // low 0.8 and high 0.2, a density of 0.5 has already become 0 and so stays 0, whereas 0.9
      // becomes 1.
      if (c.high < level) level = 1.0;
      ExpectColour(session.ShadeOne(p.u, p.v, p.w), Grey(FinishGrey(level * 0.6, 0.0, 0.0, 1.0)),
                   "sample");
    }
  }
}

// Colour and gradient mode are left at the node's defaults, which this test relies on to look the
// gradient up by density. The offsets push densities below 0, past 1 and past 2, so the single
// subtraction of wrap mode is told apart from clamping and from a true modulo.
TEST_F(ShadingTest, GradientByDensityWrapsOrClamps) {
  struct Case {
    double offset;
    bool wrap;
  } cases[] = {{0.0, true},   {0.0, false}, {0.25, true},  {0.25, false}, {1.0, true},
               {1.0, false},  {1.25, true}, {1.25, false}, {-0.2, true},  {-0.2, false},
               {-0.45, true}, {2.5, true},  {2.5, false}};
  // Octaves, lacunarity, roughness, noise offset: each has to reach the
  // noise; octaves past the 18 the table is prepared for included.
  struct Noise {
    double octaves, lacunarity, roughness, offset;
  } noises[] = {{3.5, 2.5, 0.4, 0.3}, {17.75, 1.7, 0.9, -0.6}, {40.0, 2.0, 0.75, 0.0}};
  for (const Noise& noise : noises) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "octaves " << noise.octaves << " offset " << c.offset << " wrap " << c.wrap);
      VxNode* s = NewVelorix();
      SetGreyRamp(s);
      SetBool(s, RINGS_WRAP, c.wrap);
      SetFloat(s, RINGS_DENSITY_OFFSET, c.offset);
      SetFloat(s, RINGS_NOISE_OCTAVES, noise.octaves);
      SetFloat(s, RINGS_NOISE_LACUNARITY, noise.lacunarity);
      SetFloat(s, RINGS_NOISE_ROUGHNESS, noise.roughness);
      SetFloat(s, RINGS_NOISE_OFFSET, noise.offset);
      vxhost::RenderSession session(host, s);
      ASSERT_TRUE(session.Ok());
      for (const SamplePoint& p : kPoints) {
        const double d = Density(s, p.u, p.v, p.w);
        ExpectColour(session.ShadeOne(p.u, p.v, p.w),
                     Grey(FinishGrey(ramp.Evaluate(d).x, 0.0, 0.0, 1.0)), "sample");
      }
    }
  }
}

TEST_F(ShadingTest, WrapIsVisibleWhereTheDensityPassesOne) {
  // With offset 1.25 every density lies above 1: wrap on brings it back
  // below 1 at most samples, wrap off clamps it to 1 everywhere.
  VxNode* on = NewVelorix();
  VxNode* off = NewVelorix();
  for (VxNode* s : {on, off}) {
    SetGreyRamp(s);
    SetFloat(s, RINGS_DENSITY_OFFSET, 1.25);
  }
  SetBool(off, RINGS_WRAP, false);
  vxhost::RenderSession a(host, on);
  vxhost::RenderSession b(host, off);
  int below = 0;
  for (const SamplePoint& p : kPoints) {
    EXPECT_EQ(b.ShadeOne(p.u, p.v, p.w).x, 1.0);
    // The comparison adds 0 or 1, which makes this a count of samples that wrapping brought back
    // below white. One is enough, because a density above 2 stays at 1 or more after the
    // subtraction.
    below += a.ShadeOne(p.u, p.v, p.w).x < 1.0;
  }
  EXPECT_GT(below, 0);
}

// ---- Finishing ----------------------------------------------------------------------

TEST_F(ShadingTest, FinishingParametersReachTheColour) {
  // Colour mode 0 with the density forced to 1: the base colour is the ring
  // colour itself.
  struct Case {
    const char* name;
    VxVector colour;
    double contrast, brightness, saturation, gamma;
    VxVector want;
    // Zero where the arithmetic has an exact answer in doubles, such as 0.5 squared or 1 + 0.5; a
    // small allowance where rounding may creep in.
    double tolerance;
  } cases[] = {
      {"saturation", {0.8, 0.6, 0.6}, 0.0, 0.0, 1.0, 1.0, {0.8, 0.4, 0.4}, 1e-12},
      {"gamma", {0.5, 0.5, 0.5}, 0.0, 0.0, 0.0, 2.0, {0.25, 0.25, 0.25}, 0.0},
      {"contrast", {0.75, 0.25, 0.5}, 1.0, 0.0, 0.0, 1.0, {1.0, 0.0, 0.5}, 1e-12},
      {"brightness", {1.0, 1.0, 1.0}, 0.0, 0.5, 0.0, 1.0, {1.5, 1.5, 1.5}, 0.0},
      {"gamma zero", {0.3, 0.9, 0.1}, 0.0, 0.0, 0.0, 0.0, {1.0, 1.0, 1.0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxNode* s = NewVelorix();
    SetInt(s, RINGS_COLOR_MODE, 0);
    SetBool(s, RINGS_WRAP, false);
    SetFloat(s, RINGS_DENSITY_OFFSET, 5.0);
    SetColour(s, RINGS_COLOR, c.colour);
    SetFloat(s, RINGS_CONTRAST, c.contrast);
    SetFloat(s, RINGS_BRIGHTNESS, c.brightness);
    SetFloat(s, RINGS_SATURATION, c.saturation);
    SetFloat(s, RINGS_GAMMA, c.gamma);
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    const VxVector got = session.ShadeOne(0.7, 0.4);
    EXPECT_NEAR(got.x, c.want.x, c.tolerance);
    EXPECT_NEAR(got.y, c.want.y, c.tolerance);
    EXPECT_NEAR(got.z, c.want.z, c.tolerance);
  }
}

// ---- Modes ------------------------------------------------------------------------

TEST_F(ShadingTest, NonZeroModesBehaveAsOne) {
  auto image = [&](int32_t cm, int32_t gm) {
    VxNode* s = NewVelorix();
    SetInt(s, RINGS_COLOR_MODE, cm);
    SetInt(s, RINGS_GRADIENT_MODE, gm);
    // In colour mode 1 these thresholds leave the picture alone; they are there to give colour
    // mode 0 a clearly different one.
    SetFloat(s, RINGS_THRESHOLD_LOW, 0.4);
    SetFloat(s, RINGS_THRESHOLD_HIGH, 0.6);
    return RenderImage(host, s, 16);
  };
  const std::vector<double> reference = image(1, 1);
  for (int32_t cm : {2, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(image(cm, 1), reference) << cm;
  for (int32_t gm : {2, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(image(1, gm), reference) << gm;
  // The modes do matter.
  EXPECT_NE(image(0, 1), reference);
  EXPECT_NE(image(1, 0), reference);
}

// Edits to the noise settings must leave a radius gradient identical to the last bit, with and
// without bands. Repeating the edits in mode 1 proves that they are strong enough to be noticed,
// and that the band switch does not cut off the noise there.
TEST_F(ShadingTest, GradientByRadiusIgnoresTheNoiseParameters) {
  for (bool bands : {false, true}) {
    SCOPED_TRACE(bands);
    auto image = [&](bool edited, int32_t gm) {
      VxNode* s = NewVelorix();
      SetInt(s, RINGS_GRADIENT_MODE, gm);
      SetBool(s, RINGS_GENERATE_BANDS, bands);
      SetInt(s, RINGS_BAND_COUNT, 12);
      SetFloat(s, RINGS_BAND_WIDTH, 30);
      if (edited) {
        SetFloat(s, RINGS_NOISE_OCTAVES, 2.25);
        SetFloat(s, RINGS_NOISE_LACUNARITY, 3.1);
        SetFloat(s, RINGS_NOISE_OFFSET, 0.37);
        SetFloat(s, RINGS_DENSITY_OFFSET, 0.61);
        SetBool(s, RINGS_WRAP, false);
        SetFloat(s, RINGS_NOISE_ROUGHNESS, 0.1);
      }
      return RenderImage(host, s, 12);
    };
    EXPECT_EQ(image(true, 0), image(false, 0));
    // In gradient mode 1 the same edits change the image.
    EXPECT_NE(image(true, 1), image(false, 1));
  }
}

// ---- Gradient failures ----------------------------------------------------------------

struct GradientSetup {
  const char* name;
  int32_t colorMode, gradientMode;
  bool bands;
  double u;  // sample on the horizontal middle line
};

const GradientSetup kGradientSetups[] = {
    {"ByDensity", 1, 1, false, 0.8}, {"ByDensityMode2", 2, 2, false, 0.8},
    {"ByRadius", 1, 0, false, 0.8},  {"InBand", 1, 0, true, 0.8},
    {"InBandGap", 1, 0, true, 0.97}, {"NoBands", 1, 0, true, 0.8},
};

// One band from radius 0.5 to 0.75 (band 0 starts at the inner radius).
void OneBand(VxNode* s, const GradientSetup& g) {
  SetInt(s, RINGS_COLOR_MODE, g.colorMode);
  SetInt(s, RINGS_GRADIENT_MODE, g.gradientMode);
  SetBool(s, RINGS_GENERATE_BANDS, g.bands);
  SetFloat(s, RINGS_INNER_RADIUS, 0.5);
  // The row's name decides the band count, so renaming the "NoBands" row would quietly give it a
  // band.
  SetInt(s, RINGS_BAND_COUNT, std::string(g.name) == "NoBands" ? 0 : 1);
  // Thousandths of the radius: 250 is a width of 0.25.
  SetFloat(s, RINGS_BAND_WIDTH, 250);
  SetFloat(s, RINGS_BRIGHTNESS, 0.1);
  SetFloat(s, RINGS_CONTRAST, 0.2);
}

// The fault has to be set before the session is built, because preparation runs during
// construction. The session still reports Ok; the failure shows up as colour. Even the gap and
// no-band rows must give 0 instead of finished black, so a failed gradient outranks the band
// search.
TEST_F(ShadingTest, FailedPreparationIsExactBlackInEveryGradientMode) {
  host.Faults().failPrepareRenderData = true;
  for (const GradientSetup& g : kGradientSetups) {
    VxNode* s = NewVelorix();
    OneBand(s, g);
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    ExpectColour(session.ShadeOne(g.u, 0.5), Grey(0.0), g.name);
  }
  // Colour mode 0 needs no gradient.
  VxNode* single = NewVelorix();
  // The fault is still active for this node. Brightness reaching the result shows that colour mode
  // 0 was finished as usual.
  SetInt(single, RINGS_COLOR_MODE, 0);
  SetFloat(single, RINGS_BRIGHTNESS, 0.1);
  vxhost::RenderSession session(host, single);
  EXPECT_GE(session.ShadeOne(0.8, 0.5).x, 0.1);
}

// A node without a usable gradient must answer like one whose preparation failed: plain 0 in each
// setup, including those whose sample hits no band.
TEST_F(ShadingTest, NoGradientIsExactBlack) {
  for (bool foreign : {false, true}) {
    for (const GradientSetup& g : kGradientSetups) {
      SCOPED_TRACE(foreign);
      VxNode* s = NewVelorix();
      OneBand(s, g);
      if (foreign)
        SetFloat(s, RINGS_GRADIENT, 0.5);  // a value of another type holds no gradient
      else
        s->Container().Remove(RINGS_GRADIENT);
      vxhost::RenderSession session(host, s);
      ASSERT_TRUE(session.Ok());
      ExpectColour(session.ShadeOne(g.u, 0.5), Grey(0.0), g.name);
    }
  }
}

// Unlike a failed preparation, one that succeeds with no data counts as a gradient whose colour is
// black, so the sample is finished and brightness shows.
TEST_F(ShadingTest, EmptyRenderDataGivesFinishedBlack) {
  host.Faults().emptyRenderData = true;
  for (const GradientSetup& g : kGradientSetups) {
    VxNode* s = NewVelorix();
    OneBand(s, g);
    // OneBand sets a contrast of 0.2. Back at 0, finished black is the brightness alone, 0.1.
    SetFloat(s, RINGS_CONTRAST, 0.0);
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    ExpectColour(session.ShadeOne(g.u, 0.5), Grey(0.1), g.name);
  }
}

// ---- Band hit test --------------------------------------------------------------------

TEST_F(ShadingTest, BandHoldsARadiusStrictlyInsideIt) {
  // A white-to-black ramp: the band's start (t = 0) is white, unlike a gap.
  VxNode* s = RadiusRamp();
  std::vector<VxGradientKnot> knots = GreyRampKnots();
  // Swapping the colours and not the knots keeps the positions in order.
  std::swap(knots[0].color, knots[1].color);
  const VxGradient whiteToBlack = MakeGradient(knots);
  s->Container().SetGradient(RINGS_GRADIENT, whiteToBlack);
  SetBool(s, RINGS_GENERATE_BANDS, true);
  SetFloat(s, RINGS_INNER_RADIUS, 0.5);
  SetInt(s, RINGS_BAND_COUNT, 1);
  SetFloat(s, RINGS_BAND_WIDTH, 250);
  // The variation is set on purpose: the list is still expected to start at exactly 0.5, so the
  // first band must not be moved by it.
  SetFloat(s, RINGS_BAND_POSITION_VARIATION, 3.0);
  vxhost::RenderSession session(host, s);
  ASSERT_TRUE(session.Ok());
  BandLists bands;
  ASSERT_TRUE(QueryBands(host, s, &bands));
  ASSERT_EQ(bands.starts, std::vector<double>{0.5});
  ASSERT_EQ(bands.widths, std::vector<double>{0.25});
  const double gap = FinishGrey(0.0, 0.0, 0.1, 1.0);
  // Both ends are open, so a radius equal to the start or to the end is a gap. For "Middle", r =
  // 0.6 and t = 0.1 / 0.5 = 0.2; on the reversed ramp that is grey 0.8, or 0.9 with brightness,
  // far from the gap's 0.1.
  struct Case {
    const char* name;
    double u;
    bool inside;
  } cases[] = {
      {"AtStart", 0.75, false},  // r = 0.5: equal to the start
      {"JustPastStart", std::nextafter(0.75, 1.0), true},
      {"Middle", 0.8, true},
      {"JustBeforeEnd", std::nextafter(0.875, 0.0), true},
      {"AtEnd", 0.875, false},  // r - start = 0.25: equal to the width
      {"PastEnd", 0.95, false},
  };
  for (const auto& c : cases) {
    const double r = SampleRadius(c.u, 0.5);
    const double t = (r - 0.5) / (1.0 - 0.5);
    const double want = c.inside ? FinishGrey(whiteToBlack.Evaluate(t).x, 0.0, 0.1, 1.0) : gap;
    ExpectColour(session.ShadeOne(c.u, 0.5), Grey(want), c.name);
  }
}

// The samples have radii 0, 0.2, 0.6 and 1, all in the ring, and an empty band list makes each of
// them a gap. The corner is rejected by the range test first and so stays at exact 0.
TEST_F(ShadingTest, NoBandsGiveFinishedBlackInsideTheRing) {
  VxNode* s = RadiusRamp();
  SetBool(s, RINGS_GENERATE_BANDS, true);
  SetInt(s, RINGS_BAND_COUNT, 0);
  vxhost::RenderSession session(host, s);
  ASSERT_TRUE(session.Ok());
  for (double u : {0.5, 0.6, 0.8, 1.0}) ExpectColour(session.ShadeOne(u, 0.5), Grey(0.1), "ring");
  ExpectColour(session.ShadeOne(0.0, 0.0), Grey(0.0), "corner");
}

// ---- Band mode at scale -----------------------------------------------------------

// Band-mode settings for the tests below; the gradient runs from grey 0.5
// at t = 0 to white at t = 1, so no sample in a band looks like a gap.
struct BandSetup {
  const char* name;
  int32_t count;
  double inner;
  double widthParam;              // thousandths
  double positionVariationParam;  // hundredths
  double widthVariation;
  int32_t seed;
};

std::vector<BandSetup> BandSetups() {
  const double nan = std::nan("");
  return {
      {"Defaults", 20, 0.0, 10.0, 10.0, 0.0, 1234},
      // Bands (0.5, 0.75) and (0.75, 1) with exact ends: r = 0.75 lies in
      // neither (equal to one start, and 0.75 - 0.5 equals the width).
      {"ExactEdges", 2, 0.5, 250.0, 0.0, 0.0, 1},
      {"ManyNarrow", 2000, 0.3, 0.4, 10.0, 0.5, 7},
      {"ManyUnsortedPastOne", 2000, 0.0, 3.0, 300.0, 0.8, -99},
      {"ClampedToOne", 20, 0.2, 2000.0, 50.0, 0.0, 3},
      {"ZeroWidths", 200, 0.1, 0.0, 20.0, 0.0, 11},
      {"WidthsClampedToZero", 60, 0.0, 8.0, 40.0, 3.0, 5},
      {"NegativeInner", 20, -0.5, 40.0, 10.0, 0.5, 42},
      {"InnerOne", 20, 1.0, 40.0, 10.0, 0.5, 42},
      {"InnerNaN", 20, nan, 40.0, 10.0, 0.5, 42},
  };
}

// Both brightness and the radius gradient mode come from RadiusRamp, so call that first. This
// replaces its gradient and switches bands on.
void ApplyBandSetup(VxNode* s, const BandSetup& b) {
  std::vector<VxGradientKnot> knots = GreyRampKnots();
  knots[0].color = VxVector{0.5, 0.5, 0.5};
  s->Container().SetGradient(RINGS_GRADIENT, MakeGradient(knots));
  SetBool(s, RINGS_GENERATE_BANDS, true);
  SetInt(s, RINGS_BAND_COUNT, b.count);
  SetFloat(s, RINGS_INNER_RADIUS, b.inner);
  SetFloat(s, RINGS_BAND_WIDTH, b.widthParam);
  SetFloat(s, RINGS_BAND_POSITION_VARIATION, b.positionVariationParam);
  SetFloat(s, RINGS_BAND_WIDTH_VARIATION, b.widthVariation);
  SetInt(s, RINGS_BAND_SEED, b.seed);
}

// The documented colour of the sample (u, v = 0.5) under bands: the search
// from the last band down, over the indices both lists hold.
VxVector ExpectedBandSample(const BandLists& bands, double inner, double u) {
  const double r = SampleRadius(u, 0.5);
  if (r > 1.0 || r < inner) return Grey(0.0);
  bool inside = false;
  // The lists can differ in length after a refused allocation, hence the shorter one sets the
  // limit. Counting i down to 1 and indexing with i - 1 keeps the unsigned counter from wrapping.
  // Where bands overlap, the colour does not depend on which one is hit, only on whether one is.
  // The width is compared with r - start, not r with start + width, because the two can round
  // differently at an edge.
  for (size_t i = std::min(bands.starts.size(), bands.widths.size()); i > 0 && !inside; --i)
    inside = r > bands.starts[i - 1] && bands.widths[i - 1] > r - bands.starts[i - 1];
  if (!inside) return Grey(FinishGrey(0.0, 0.0, 0.1, 1.0));
  const double t = inner >= 1.0 ? 1.0 : (r - inner) / (1.0 - inner);
  // Linear from 0.5 to 1 (the gradient set above).
  const double g = t <= 0.0 ? 0.5 : t >= 1.0 ? 1.0 : 0.5 + (1.0 - 0.5) * t;
  return Grey(FinishGrey(g, 0.0, 0.1, 1.0));
}

// Texture coordinates whose radius lies at and around every band edge (the
// start and start + width, with two doubles on either side in u), a spread
// between, and the non-finite ones.
std::vector<double> BandEdgeCoordinates(const BandLists& bands) {
  std::vector<double> us = {std::nan(""), std::numeric_limits<double>::infinity(), 0.5, 1.0};
  auto around = [&us](double radius) {
    // Written as a negated range so that a NaN radius is skipped along with those outside 0 to 1.
    if (!(radius >= 0.0 && radius <= 1.0)) return;
    double lo = (radius + 1.0) / 2.0;  // r = 2u - 1 exactly for u in [0.5, 1]
    double hi = lo;
    us.push_back(lo);
    for (int k = 0; k < 2; ++k) {
      // Radius 0.75 gives u = 0.875 and two neighbours on each side. At radius 1 the upper steps
      // stay at 1, which merely repeats a sample.
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, 1.0);
      us.push_back(lo);
      us.push_back(hi);
    }
  };
  const size_t n = std::min(bands.starts.size(), bands.widths.size());
  for (size_t i = 0; i < n; ++i) {
    around(bands.starts[i]);
    around(bands.starts[i] + bands.widths[i]);
  }
  // These 401 evenly spaced values include both ends. With up to ten coordinates per band, a setup
  // of 2000 bands can reach about 20,000 samples.
  for (int k = 0; k <= 400; ++k) us.push_back(0.5 + 0.5 * k / 400.0);
  return us;
}

class BandScaleTest : public ShadingTest, public ::testing::WithParamInterface<BandSetup> {};

// Compares the renderer with the plain search in ExpectedBandSample at the places where a faster
// lookup would most likely slip: within two doubles of each band edge. The lists are queried from
// the same node, so both sides work from the same bands.
TEST_P(BandScaleTest, SamplesAtBandEdgesShadeAsTheBandByBandSearch) {
  const BandSetup& b = GetParam();
  VxNode* s = RadiusRamp();
  ApplyBandSetup(s, b);
  vxhost::RenderSession session(host, s);
  ASSERT_TRUE(session.Ok());
  BandLists bands;
  ASSERT_TRUE(QueryBands(host, s, &bands));
  ASSERT_EQ(bands.starts.size(), static_cast<size_t>(b.count));
  int wrong = 0;
  int inside = 0;
  const VxVector gap = Grey(FinishGrey(0.0, 0.0, 0.1, 1.0));
  for (double u : BandEdgeCoordinates(bands)) {
    const VxVector want = ExpectedBandSample(bands, b.inner, u);
    const VxVector got = session.ShadeOne(u, 0.5);
    // A hit can be recognised by colour: the gradient starts at 0.5, so a sample in a band is at
    // least about 0.6 after brightness, against 0.1 for a gap and 0 outside the ring.
    if (want.x != gap.x && want.x != 0.0) ++inside;
    if (got.x != want.x || got.y != want.y || got.z != want.z) {
      // At most five mismatches are printed, but all are counted for the check below.
      if (wrong++ < 5) ADD_FAILURE() << "u " << u << ": " << got.x << " want " << want.x;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Setups whose bands hold nothing in the ring are the ones expected to:
  // zero widths, NaN starts, and inner radius 1 (only r = 1 is shaded, and
  // every band starts at 1 or above).
  const std::string name = b.name;
  // These names must match the rows in BandSetups. The check works both ways: a setup expected to
  // hold samples but holding none fails too, so no row can pass on gaps alone.
  const bool holdsNothing = name == "ZeroWidths" || name == "InnerNaN" || name == "InnerOne";
  EXPECT_EQ(inside == 0, holdsNothing) << inside << " samples in bands";
}

INSTANTIATE_TEST_SUITE_P(Setups, BandScaleTest, ::testing::ValuesIn(BandSetups()),
                         [](const auto& row) { return std::string(row.param.name); });

// A render preparation whose band-index storage the host refuses shades as
// one that got it: the band-by-band search takes over for that render.
class RefusedIndexTest : public ShadingTest, public ::testing::WithParamInterface<BandSetup> {};

// First counts the allocations of one undisturbed preparation, then repeats it on a fresh node for
// each n with the n-th one refused. That covers every allocation without the test knowing which of
// them belongs to the index.
TEST_P(RefusedIndexTest, ShadesTheSame) {
  const BandSetup& b = GetParam();
  // The allocations of one preparation of a fresh node.
  int64_t allocations = 0;
  {
    VxNode* s = RadiusRamp();
    ApplyBandSetup(s, b);
    // Taken after the node is configured, so that only what the session allocates is counted.
    const int64_t before = host.Memory().totalAllocations;
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    allocations = host.Memory().totalAllocations - before;
  }
  ASSERT_GT(allocations, 0);
  int refusedWithWholeBands = 0;
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    VxNode* s = RadiusRamp();
    ApplyBandSetup(s, b);
    const int64_t failedBefore = host.Memory().failedAllocations;
    host.FailAllocation(n);
    vxhost::RenderSession session(host, s);
    // Cleared straight after construction, so the refusal cannot spill over into the band query or
    // the samples.
    host.ClearAllocationFaults();
    ASSERT_TRUE(session.Ok());
    const bool refused = host.Memory().failedAllocations > failedBefore;
    // A refusal may have hit the band lists themselves and left them short. Expected colours
    // therefore come from the lists this node reports, not from the requested count.
    BandLists bands;
    ASSERT_TRUE(QueryBands(host, s, &bands));
    // Whatever was refused, the colours follow the lists as they came out.
    int wrong = 0;
    for (double u : BandEdgeCoordinates(bands)) {
      const VxVector want = ExpectedBandSample(bands, b.inner, u);
      const VxVector got = session.ShadeOne(u, 0.5);
      if (got.x != want.x || got.y != want.y || got.z != want.z) {
        if (wrong++ < 5) ADD_FAILURE() << "u " << u << ": " << got.x << " want " << want.x;
      }
    }
    EXPECT_EQ(wrong, 0);
    const bool whole = bands.starts.size() == static_cast<size_t>(b.count) &&
                       bands.widths.size() == static_cast<size_t>(b.count);
    // Counts refusals that left both band lists complete, which means the refused block was
    // something other than the bands.
    if (refused && whole) ++refusedWithWholeBands;
  }
  // The two index lists: refusing either leaves the bands whole.
  EXPECT_GE(refusedWithWholeBands, 2);
}

INSTANTIATE_TEST_SUITE_P(Setups, RefusedIndexTest,
                         ::testing::Values(BandSetup{"Unsorted", 300, 0.1, 4.0, 60.0, 0.7, 2024},
                                           BandSetup{"ExactEdges", 2, 0.5, 250.0, 0.0, 0.0, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Threads ---------------------------------------------------------------------------

TEST_F(ShadingTest, OneAndEightThreadsGiveBitIdenticalImages) {
  struct Setup {
    const char* name;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    void (*edit)(VxNode*);
  } setups[] = {
      {"defaults", [](VxNode*) {}},
      {"single colour",
       [](VxNode* s) {
         SetInt(s, RINGS_COLOR_MODE, 0);
         SetFloat(s, RINGS_THRESHOLD_LOW, 0.3);
         SetFloat(s, RINGS_THRESHOLD_HIGH, 0.7);
       }},
      {"by radius", [](VxNode* s) { SetInt(s, RINGS_GRADIENT_MODE, 0); }},
      {"in bands",
       [](VxNode* s) {
         SetInt(s, RINGS_GRADIENT_MODE, 0);
         SetBool(s, RINGS_GENERATE_BANDS, true);
         SetInt(s, RINGS_BAND_COUNT, 60);
         SetFloat(s, RINGS_BAND_POSITION_VARIATION, 2.0);
         SetFloat(s, RINGS_BAND_WIDTH_VARIATION, 0.5);
         SetFloat(s, RINGS_INNER_RADIUS, 0.3);
       }},
      {"in many unsorted bands",
       [](VxNode* s) {
         SetInt(s, RINGS_GRADIENT_MODE, 0);
         SetBool(s, RINGS_GENERATE_BANDS, true);
         SetInt(s, RINGS_BAND_COUNT, 2000);
         SetFloat(s, RINGS_BAND_WIDTH, 3.0);
         SetFloat(s, RINGS_BAND_POSITION_VARIATION, 40.0);
         SetFloat(s, RINGS_BAND_WIDTH_VARIATION, 0.8);
       }},
      {"finishing",
       [](VxNode* s) {
         SetFloat(s, RINGS_CONTRAST, 0.4);
         SetFloat(s, RINGS_SATURATION, 0.7);
         SetFloat(s, RINGS_GAMMA, 1.8);
         SetFloat(s, RINGS_BRIGHTNESS, 0.05);
         SetFloat(s, RINGS_NOISE_OCTAVES, 11.5);
       }},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    VxNode* s = NewVelorix();
    setup.edit(s);
    const std::vector<double> one = RenderImage(host, s, 64, 1);
    const std::vector<double> eight = RenderImage(host, s, 64, 8);
    ASSERT_EQ(one.size(), eight.size());
    // Comparing bytes is stricter than ==: it tells 0 from -0, and it accepts a NaN where both
    // images hold the same bits. The size check above must come first, as the length is taken from
    // one image and used to read both.
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    // Not a flat image: the comparison has something to compare.
    EXPECT_NE(*std::max_element(one.begin(), one.end()), *std::min_element(one.begin(), one.end()));
  }
}

}  // namespace
}  // namespace vxtest

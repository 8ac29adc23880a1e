// The host's gradient: knots, lookups and interpolation kinds. Expected
// colours are worked out by hand from the lookup rules in vxhost/values.h.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vxhost/host.h"
#include "vxhost/values.h"

namespace {

VxGradientKnot Knot(double pos, VxVector color, int32_t interpolation, double bias = 0.5,
                    double brightness = 1.0) {
  VxGradientKnot k{};
  k.color = color;
  k.brightness = brightness;
  k.position = pos;
  k.bias = bias;
  k.index = 0;
  k.interpolation = interpolation;
  return k;
}

// Red at 0, blue at 1, with the given interpolation and bias on the left knot.
VxGradient RedToBlue(int32_t interpolation, double bias = 0.5) {
  VxGradient g;
  g.InsertKnot(Knot(0.0, {1, 0, 0}, interpolation, bias));
  g.InsertKnot(Knot(1.0, {0, 0, 1}, interpolation, bias));
  return g;
}

void ExpectColour(const VxVector& got, double r, double g, double b, double tol = 1e-12) {
  EXPECT_NEAR(got.x, r, tol);
  EXPECT_NEAR(got.y, g, tol);
  EXPECT_NEAR(got.z, b, tol);
}

struct LookupCase {
  const char* name;
  int32_t interpolation;
  double bias;
  double pos;
  double blueShare;  // expected colour: (1 - share, 0, share)
};

class GradientLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(GradientLookup, RedToBlue) {
  const LookupCase& c = GetParam();
  const VxGradient g = RedToBlue(c.interpolation, c.bias);
  ExpectColour(g.Evaluate(c.pos), 1.0 - c.blueShare, 0.0, c.blueShare);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GradientLookup,
    ::testing::Values(
        // Step: the left knot holds until the next.
        LookupCase{"StepInside", VX_GRADIENT_INTERPOLATION_NONE, 0.5, 0.6, 0.0},
        LookupCase{"StepAtRightKnot", VX_GRADIENT_INTERPOLATION_NONE, 0.5, 1.0, 1.0},
        // Linear kinds: share = t.
        LookupCase{"Linear", VX_GRADIENT_INTERPOLATION_LINEAR, 0.5, 0.25, 0.25},
        LookupCase{"LinearKnot", VX_GRADIENT_INTERPOLATION_LINEARKNOT, 0.5, 0.75, 0.75},
        // Smooth: smoothstep of the bias-remapped t. Bias 0.5 keeps t:
        // s(0.25) = 0.25^2 * (3 - 0.5) = 0.15625.
        LookupCase{"SmoothHalfBias", VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.5, 0.25, 0.15625},
        LookupCase{"SmoothMidpoint", VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.5, 0.5, 0.5},
        // Bias 0.25: t = 0.25 maps to 0.5, the blend midpoint.
        LookupCase{"SmoothAtBias", VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.25, 0.25, 0.5},
        // t = 0.625 maps to 0.5 + 0.5 * 0.375 / 0.75 = 0.75; s(0.75) = 0.84375.
        LookupCase{"SmoothPastBias", VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.25, 0.625, 0.84375},
        // t = 0.125 maps to 0.25; s(0.25) = 0.15625.
        LookupCase{"SmoothBeforeBias", VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.25, 0.125, 0.15625},
        // Two knots only: both tangents are the chord, and a cubic Hermite
        // with chord tangents is the straight line.
        LookupCase{"CubicTwoKnots", VX_GRADIENT_INTERPOLATION_CUBICKNOT, 0.5, 0.3, 0.3},
        LookupCase{"CubicBiasHalf", VX_GRADIENT_INTERPOLATION_CUBICBIAS, 0.5, 0.3, 0.3},
        // Clamping: outside [0, 1] and NaN (counts as 0).
        LookupCase{"BelowZero", VX_GRADIENT_INTERPOLATION_LINEAR, 0.5, -3.0, 0.0},
        LookupCase{"AboveOne", VX_GRADIENT_INTERPOLATION_LINEAR, 0.5, 7.0, 1.0},
        LookupCase{"NaN", VX_GRADIENT_INTERPOLATION_LINEAR, 0.5,
                   std::numeric_limits<double>::quiet_NaN(), 0.0},
        LookupCase{"MinusInf", VX_GRADIENT_INTERPOLATION_LINEAR, 0.5,
                   -std::numeric_limits<double>::infinity(), 0.0},
        LookupCase{"PlusInf", VX_GRADIENT_INTERPOLATION_LINEAR, 0.5,
                   std::numeric_limits<double>::infinity(), 1.0},
        // Unknown kinds blend linearly.
        LookupCase{"UnknownKind", 77, 0.5, 0.4, 0.4}),
    [](const ::testing::TestParamInfo<LookupCase>& i) { return i.param.name; });

TEST(Gradient, AtAKnotItsColourTimesBrightness) {
  VxGradient g;
  g.InsertKnot(Knot(0.0, {0, 0, 0}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT));
  g.InsertKnot(Knot(0.4, {0.25, 0.5, 0.125}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.3, 2.0));
  g.InsertKnot(Knot(1.0, {1, 1, 1}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT));
  for (int32_t kind : {0, 1, 2, 3, 4, 5}) {
    VxGradient h;
    for (const VxGradientKnot& k : g.Knots()) {
      VxGradientKnot copy = k;
      copy.interpolation = kind;
      h.InsertKnot(copy);
    }
    ExpectColour(h.Evaluate(0.4), 0.5, 1.0, 0.25, 0.0);
    ExpectColour(h.Evaluate(0.0), 0.0, 0.0, 0.0, 0.0);
    ExpectColour(h.Evaluate(1.0), 1.0, 1.0, 1.0, 0.0);
  }
}

// The smooth blend at the middle bias, bit for bit against the remap's own
// formula (the lookup takes a shorter road there): knots at 0.2 and 0.7, so
// that t = (x - 0.2) / 0.5 is no plain copy of the position. Positions on
// both sides of the bias, at its edges and ends, and a sweep.
TEST(Gradient, SmoothAtMiddleBiasMatchesTheRemapBitForBit) {
  VxGradient g;
  g.InsertKnot(Knot(0.2, {1, 0, 0}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.5));
  g.InsertKnot(Knot(0.7, {0, 0, 1}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT, 0.5));
  std::vector<double> positions = {0.2,
                                   std::nextafter(0.2, 1.0),
                                   0.2 + 1e-300,
                                   0.3,
                                   std::nextafter(0.45, 0.0),
                                   0.45,
                                   std::nextafter(0.45, 1.0),
                                   0.6,
                                   std::nextafter(0.7, 0.0)};
  for (int i = 1; i < 5000; ++i) positions.push_back(0.2 + 0.5 * (i / 5000.0));
  for (const double x : positions) {
    const double b = 0.5;
    const double t = (x - 0.2) / (0.7 - 0.2);
    const double r = t < b ? 0.5 * (t / b) : 0.5 + 0.5 * ((t - b) / (1.0 - b));
    const double s = r * r * (3.0 - 2.0 * r);
    const VxVector want{1.0 + (0.0 - 1.0) * s, 0.0 + (0.0 - 0.0) * s, 0.0 + (1.0 - 0.0) * s};
    const VxVector got = g.Evaluate(x);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << "x = " << x << ": " << got.x << " " << got.z << " against " << want.x << " " << want.z;
  }
}

TEST(Gradient, OutsideTheKnotsTheEndColoursHold) {
  VxGradient g;
  g.InsertKnot(Knot(0.2, {0.1, 0.2, 0.3}, VX_GRADIENT_INTERPOLATION_LINEAR));
  g.InsertKnot(Knot(0.8, {0.7, 0.8, 0.9}, VX_GRADIENT_INTERPOLATION_LINEAR));
  ExpectColour(g.Evaluate(0.1), 0.1, 0.2, 0.3, 0.0);
  ExpectColour(g.Evaluate(std::nan("")), 0.1, 0.2, 0.3, 0.0);
  ExpectColour(g.Evaluate(0.95), 0.7, 0.8, 0.9, 0.0);
  ExpectColour(g.Evaluate(0.5), 0.4, 0.5, 0.6);
}

// Cubic with three knots, by hand: knots 0 -> 0, 0.5 -> 1, 1 -> 0 (red
// channel). At 0.25: t = 0.5, span 0.5, tangents 2 (one-sided at the first
// knot) and 0 (central at the middle knot):
// h00 = 0.5, h10 = 0.125, h01 = 0.5, h11 = -0.125
// -> 0 + 0.125 * 0.5 * 2 + 0.5 * 1 + 0 = 0.625.
TEST(Gradient, CubicThroughThreeKnots) {
  for (int32_t kind : {VX_GRADIENT_INTERPOLATION_CUBICKNOT, VX_GRADIENT_INTERPOLATION_CUBICBIAS}) {
    VxGradient g;
    g.InsertKnot(Knot(0.0, {0, 0, 0}, kind));
    g.InsertKnot(Knot(0.5, {1, 0, 0}, kind));
    g.InsertKnot(Knot(1.0, {0, 0, 0}, kind));
    EXPECT_NEAR(g.Evaluate(0.25).x, 0.625, 1e-12) << kind;
    EXPECT_NEAR(g.Evaluate(0.75).x, 0.625, 1e-12) << kind;  // mirror image
  }
}

TEST(Gradient, KnotsAreSortedForLookupStableForEqualPositions) {
  VxGradient g;
  g.InsertKnot(Knot(1.0, {1, 1, 1}, VX_GRADIENT_INTERPOLATION_LINEAR));
  g.InsertKnot(Knot(0.5, {1, 0, 0}, VX_GRADIENT_INTERPOLATION_LINEAR));  // A
  g.InsertKnot(Knot(0.0, {0, 0, 0}, VX_GRADIENT_INTERPOLATION_LINEAR));
  g.InsertKnot(Knot(0.5, {0, 1, 0}, VX_GRADIENT_INTERPOLATION_LINEAR));  // B, after A
  // Insertion order is kept for GetKnot.
  VxGradientKnot k{};
  ASSERT_TRUE(g.GetKnot(0, &k));
  EXPECT_EQ(k.position, 1.0);
  ASSERT_TRUE(g.GetKnot(3, &k));
  EXPECT_EQ(k.color.y, 1.0);
  EXPECT_FALSE(g.GetKnot(4, &k));
  EXPECT_FALSE(g.GetKnot(-1, &k));
  // Lookup: black -> A below 0.5, B at 0.5, B -> white above.
  ExpectColour(g.Evaluate(0.25), 0.5, 0.0, 0.0);
  ExpectColour(g.Evaluate(0.5), 0.0, 1.0, 0.0, 0.0);
  ExpectColour(g.Evaluate(0.75), 0.5, 1.0, 0.5);
  ASSERT_EQ(g.PreparedCount(), 4);
  for (int32_t i = 1; i < g.PreparedCount(); ++i) {
    EXPECT_LE(g.Prepared()[i - 1].position, g.Prepared()[i].position);
  }
}

TEST(Gradient, EmptyIsBlack) {
  VxGradient g;
  ExpectColour(g.Evaluate(0.5), 0, 0, 0, 0);
  ExpectColour(vxhost::EvaluateGradient(nullptr, 3, 0.5), 0, 0, 0, 0);
}

TEST(Gradient, SettingsById) {
  VxGradient g;
  EXPECT_FALSE(g.HasSetting(1002));
  EXPECT_EQ(g.GetInt32(1002, -1), -1);
  g.SetInt32(1002, 0);
  EXPECT_TRUE(g.HasSetting(1002));
  EXPECT_EQ(g.GetInt32(1002, -1), 0);
}

// The Gr table and its render data answer exactly what the gradient does.
TEST(Gradient, ThroughTheServiceTable) {
  vxhost::Host host;
  const t_C4DOS_Gr* gr = host.Binding().gr;
  VxGradient* g = gr->Alloc();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(gr->SetInt32(g, 1002, 0), 1);
  VxGradientKnot a = Knot(0.0, {0, 0, 0}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT);
  VxGradientKnot b = Knot(1.0, {0.8, 0.6, 0.4}, VX_GRADIENT_INTERPOLATION_SMOOTHKNOT);
  EXPECT_EQ(gr->InsertKnot(g, &a), 0);
  EXPECT_EQ(gr->InsertKnot(g, &b), 1);
  EXPECT_EQ(gr->InsertKnot(g, nullptr), -1);
  EXPECT_EQ(gr->InsertKnot(nullptr, &a), -1);
  EXPECT_EQ(gr->GetKnotCount(g), 2);
  VxGradientKnot out{};
  EXPECT_EQ(gr->GetKnot(g, 1, &out), 1);
  EXPECT_EQ(out.color.x, 0.8);
  EXPECT_EQ(gr->GetKnot(g, 2, &out), 0);

  VxInitRenderStruct irs{};
  irs.size = sizeof irs;
  irs.version = host.ApiLevel();
  VxGradientRender* r = gr->PrepareRenderData(g, &irs);
  ASSERT_NE(r, nullptr);
  for (double pos : {-1.0, 0.0, 0.1, 0.5, 0.9, 1.0, 2.0}) {
    VxVector got{};
    gr->CalcGradientPixel(r, pos, &got);
    const VxVector want = g->Evaluate(pos);
    EXPECT_EQ(got.x, want.x) << pos;
    EXPECT_EQ(got.y, want.y) << pos;
    EXPECT_EQ(got.z, want.z) << pos;
  }
  gr->Release(r);
  gr->Free(g);
  gr->Free(nullptr);
  EXPECT_EQ(gr->PrepareRenderData(nullptr, &irs), nullptr);
  VxVector black{1, 1, 1};
  gr->CalcGradientPixel(nullptr, 0.5, &black);
  ExpectColour(black, 0, 0, 0, 0);
}

TEST(Gradient, FaultPlanFlags) {
  vxhost::Host host;
  const t_C4DOS_Gr* gr = host.Binding().gr;
  host.Faults().failGradientAlloc = true;
  EXPECT_EQ(gr->Alloc(), nullptr);
  host.Faults().failGradientAlloc = false;

  VxGradient g = RedToBlue(VX_GRADIENT_INTERPOLATION_LINEAR);
  host.Faults().failPrepareRenderData = true;
  EXPECT_EQ(gr->PrepareRenderData(&g, nullptr), nullptr);
  host.Faults().failPrepareRenderData = false;

  host.Faults().emptyRenderData = true;
  VxGradientRender* r = gr->PrepareRenderData(&g, nullptr);
  ASSERT_NE(r, nullptr);
  VxVector c{1, 1, 1};
  gr->CalcGradientPixel(r, 1.0, &c);  // blue without the fault
  ExpectColour(c, 0, 0, 0, 0);
  gr->Release(r);
}

}  // namespace

// Colour finishing and the RGB/HSV conversions. Expected values come from the
// written rules (hexcone model, near-grey threshold 0.001, the finishing
// order), worked by hand or evaluated here step by step in the written order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "color.h"

namespace velorix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Only where rounding makes an exact value impossible (a division by 1.5 or
// by 6 on the way); documented per case.
constexpr double kTol = 1e-12;

void ExpectColourEq(const Colour& got, const Colour& want) {
  EXPECT_EQ(got.r, want.r);
  EXPECT_EQ(got.g, want.g);
  EXPECT_EQ(got.b, want.b);
}

void ExpectColourNear(const Colour& got, const Colour& want, double tol) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
}

struct Finish {
  double contrast = 0.0;
  double brightness = 0.0;
  double saturation = 0.0;
  double gamma = 1.0;
};

Colour Finished(const Colour& c, const Finish& f) {
  return FinishColor(c, f.contrast, f.brightness, f.saturation, f.gamma);
}

// ---- RGB to HSV ------------------------------------------------------------------

struct HsvCase {
  const char* name;
  Colour rgb;
  Hsv want;
};

TEST(RgbToHsv, ExactCases) {
  const HsvCase cases[] = {
      {"red", {1, 0, 0}, {0.0, 1.0, 1.0}},
      {"green", {0, 1, 0}, {1.0 / 3.0, 1.0, 1.0}},
      {"blue", {0, 0, 1}, {2.0 / 3.0, 1.0, 1.0}},
      {"black", {0, 0, 0}, {0, 0, 0}},
      {"all negative", {-1, -2, -0.5}, {0, 0, 0}},
      {"largest zero", {0, -1, -0.25}, {0, 0, 0}},
      // Near grey: V is the smallest channel, H and S are 0.
      {"near grey", {0.5, 0.5, 0.4996}, {0, 0, 0.4996}},
      {"exact grey", {0.3, 0.3, 0.3}, {0, 0, 0.3}},
  };
  for (const HsvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Hsv got = RgbToHsv(c.rgb);
    EXPECT_EQ(got.h, c.want.h);
    EXPECT_EQ(got.s, c.want.s);
    EXPECT_EQ(got.v, c.want.v);
  }
}

TEST(RgbToHsv, NegativeChannelShiftsHueAndRaisesSaturation) {
  const Hsv got = RgbToHsv({1.0, -0.5, 0.0});
  EXPECT_EQ(got.s, 1.5);
  EXPECT_EQ(got.v, 1.0);
  EXPECT_NEAR(got.h, 17.0 / 18.0, kTol);  // -1/3 / 6 + 1, through 1 / 1.5
}

TEST(RgbToHsv, NegativeHueWrapsByOne) {
  // (1, 0, 0.5): h = (0 - 0.5) * (1 / 1) = -0.5, H = -0.5 / 6 + 1 = 11/12.
  const Hsv got = RgbToHsv({1.0, 0.0, 0.5});
  EXPECT_EQ(got.h, -0.5 / 6.0 + 1.0);
  EXPECT_NEAR(got.h, 11.0 / 12.0, kTol);
  EXPECT_EQ(got.s, 1.0);
  EXPECT_EQ(got.v, 1.0);
}

// Ties for the largest channel go to the first of R, G, B that equals V: the
// expected hues below are those of that branch, as written. (The competing
// branch reaches the same bits for every tie: delta * (1 / delta) is 1 or
// 1 - 2^-53, and both round alike through the rest, so the exact value pins
// the result, not which branch computed it.)
TEST(RgbToHsv, TiesForTheLargestChannel) {
  const HsvCase cases[] = {
      {"R = G, R branch: h = (G - B) / delta = 1", {1, 1, 0}, {1.0 / 6.0, 1.0, 1.0}},
      {"R = B, R branch: h = -1, H = -1/6 + 1", {1, 0, 1}, {-1.0 / 6.0 + 1.0, 1.0, 1.0}},
      {"G = B, G branch: h = 1 + 2 = 3", {0, 1, 1}, {3.0 / 6.0, 1.0, 1.0}},
      {"all equal is grey", {0.7, 0.7, 0.7}, {0.0, 0.0, 0.7}},
      {"R = G over a positive third",
       {0.8, 0.8, 0.2},
       {(0.8 - 0.2) * (1.0 / (0.8 - 0.2)) / 6.0, 1.0 - 0.2 / 0.8, 0.8}},
  };
  for (const HsvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Hsv got = RgbToHsv(c.rgb);
    EXPECT_EQ(got.h, c.want.h);
    EXPECT_EQ(got.s, c.want.s);
    EXPECT_EQ(got.v, c.want.v);
  }
}

// The difference is multiplied by the reciprocal of delta, not divided: a
// colour (0.7, g, 0) where the two differ in the last bit tells them apart.
TEST(RgbToHsv, MultipliesByTheReciprocal) {
  const double inverse = 1.0 / 0.7;
  for (int k = 1; k < 700; ++k) {
    const double g = k * 0.001;
    if ((g - 0.0) * inverse == (g - 0.0) / 0.7) continue;
    EXPECT_EQ(RgbToHsv({0.7, g, 0.0}).h, (g - 0.0) * inverse / 6.0) << g;
    return;
  }
  FAIL() << "no distinguishing colour found";
}

// The near-grey test is strict: around S = 0.001 (which 1 - m / V cannot hit
// exactly: see HsvToRgb.NearGreyAndThreshold for S = 0.001 itself), colours
// with S below it are grey at m and the others keep their hue branch.
TEST(RgbToHsv, NearGreyThresholdIsStrict) {
  double m = 0.999;
  for (int k = 0; k < 16; ++k) m = std::nextafter(m, 0.0);
  bool sawGrey = false;
  bool sawHue = false;
  for (int k = 0; k < 32; ++k, m = std::nextafter(m, 1.0)) {
    const double s = 1.0 - m / 1.0;
    const Hsv got = RgbToHsv({1.0, m, m});
    if (s < 0.001) {
      sawGrey = true;
      EXPECT_EQ(got.s, 0.0);
      EXPECT_EQ(got.v, m);
    } else {
      sawHue = true;
      EXPECT_EQ(got.s, s);
      EXPECT_EQ(got.v, 1.0);
    }
  }
  EXPECT_TRUE(sawGrey && sawHue);
}

// ---- HSV to RGB ------------------------------------------------------------------

// Each sector of the table, at the middle of the sector.
TEST(HsvToRgb, EverySector) {
  const double s = 0.5;
  const double v = 0.8;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const double h = (i + 0.5) / 6.0;
    const double x = h * 6.0;
    const double f = x - std::floor(x);
    const double p = (1.0 - s) * v;
    const double q = (1.0 - f * s) * v;
    const double t = (1.0 - (1.0 - f) * s) * v;
    const Colour rows[6] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    ExpectColourEq(HsvToRgb({h, s, v}), rows[i]);
  }
}

// Sectors outside 0..5, and non-finite hues, take the first row (V, t, p).
TEST(HsvToRgb, AnyOtherSectorTakesTheFirstRow) {
  const double s = 0.5;
  const double v = 0.8;
  for (double h : {-0.5, -1e-300, 1.1, 2.0, 1e300, -1e300, kInf, -kInf, kNaN}) {
    SCOPED_TRACE(h);
    const double x = h * 6.0;
    const double f = x - std::floor(x);
    const double p = (1.0 - s) * v;
    const double t = (1.0 - (1.0 - f) * s) * v;
    const Colour got = HsvToRgb({h, s, v});
    EXPECT_EQ(got.r, v);
    if (std::isnan(t)) {
      EXPECT_TRUE(std::isnan(got.g));
    } else {
      EXPECT_EQ(got.g, t);
    }
    EXPECT_EQ(got.b, p);
  }
}

TEST(HsvToRgb, NearGreyAndThreshold) {
  ExpectColourEq(HsvToRgb({0.3, 0.0, 0.6}), {0.6, 0.6, 0.6});
  ExpectColourEq(HsvToRgb({0.3, 0.000999, 0.6}), {0.6, 0.6, 0.6});
  ExpectColourEq(HsvToRgb({0.3, -2.0, 0.6}), {0.6, 0.6, 0.6});
  // S = 0.001 runs the hue branch: sector 3 with f = 0 gives (p, q, V).
  const Colour got = HsvToRgb({0.5, 0.001, 1.0});
  ExpectColourEq(got, {(1.0 - 0.001) * 1.0, 1.0, 1.0});
  EXPECT_NE(got.r, 1.0);
}

TEST(HsvToRgb, HueOfOneIsZero) {
  for (double s : {0.25, 0.5, 1.0}) {
    SCOPED_TRACE(s);
    ExpectColourEq(HsvToRgb({1.0, s, 0.7}), HsvToRgb({0.0, s, 0.7}));
    ExpectColourEq(HsvToRgb({1.0, s, 0.7}), {0.7, (1.0 - s) * 0.7, (1.0 - s) * 0.7});
  }
}

// ---- FinishColor -------------------------------------------------------------------

TEST(FinishColor, DefaultsKeepColours) {
  ExpectColourEq(Finished({1, 0, 0}, {}), {1, 0, 0});
  ExpectColourEq(Finished({0, 0, 0}, {}), {0, 0, 0});
  // A round trip through HSV: equal up to rounding.
  ExpectColourNear(Finished({0.8, 0.4, 0.2}, {}), {0.8, 0.4, 0.2}, kTol);
  ExpectColourNear(Finished({1, 0, 0.5}, {}), {1, 0, 0.5}, kTol);
}

struct FinishCase {
  const char* name;
  Colour base;
  Finish finish;
  Colour want;
};

// Greys stay greys (S = 0), so these come out exactly.
TEST(FinishColor, ContrastAndBrightnessOnGreys) {
  const FinishCase cases[] = {
      {"black plus brightness", {0, 0, 0}, {0, 0.1, 0, 1}, {0.1, 0.1, 0.1}},
      {"contrast 1 lifts 0.75 to 1", {0.75, 0.75, 0.75}, {1, 0, 0, 1}, {1, 1, 1}},
      {"contrast 1 drops 0.25 to 0", {0.25, 0.25, 0.25}, {1, 0, 0, 1}, {0, 0, 0}},
      {"0.5 keeps for any contrast", {0.5, 0.5, 0.5}, {7.3, 0, 0, 1}, {0.5, 0.5, 0.5}},
      {"white plus 0.5 is not clamped", {1, 1, 1}, {0, 0.5, 0, 1}, {1.5, 1.5, 1.5}},
      {"gamma 2 on 0.5", {0.5, 0.5, 0.5}, {0, 0, 0, 2}, {0.25, 0.25, 0.25}},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectColourEq(Finished(c.base, c.finish), c.want);
  }
}

TEST(FinishColor, ContrastMinusOneGivesHalfPlusBrightness) {
  for (const Colour& base : std::vector<Colour>{{0.9, 0.1, 0.3}, {-4, 12, 0.5}, {0, 0, 0}}) {
    const double want = 0.5 + 0.2;
    ExpectColourEq(Finished(base, {-1.0, 0.2, 3.0, 1.0}), {want, want, want});
  }
}

TEST(FinishColor, NearGreyComesBackAtTheLowestChannel) {
  const double low = ((0.4996 - 0.5) * 1.0 + 0.5) + 0.0;  // step 1 of the lowest channel
  for (double saturation : {0.0, 5.0, -3.0}) {
    SCOPED_TRACE(saturation);
    ExpectColourEq(Finished({0.5, 0.5, 0.4996}, {0, 0, saturation, 1}), {low, low, low});
  }
}

TEST(FinishColor, AllChannelsNotPositiveGiveBlackThenPow) {
  const struct {
    double gamma;
    double want;
  } cases[] = {{1.0, 0.0}, {2.0, 0.0}, {0.5, 0.0}, {0.0, 1.0}, {-1.0, kInf}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma);
    ExpectColourEq(Finished({-0.2, -0.1, 0.0}, {0, 0, 0, c.gamma}), {c.want, c.want, c.want});
  }
}

TEST(FinishColor, NegativeChannelIsClampedAwayAtShiftedHue) {
  // H = 17/18, S = 1.5 clamped to 1: (1, 0, 1/3) before the power.
  ExpectColourNear(Finished({1, -0.5, 0}, {}), {1.0, 0.0, 1.0 / 3.0}, kTol);
  const Colour got = Finished({1, -0.5, 0}, {});
  EXPECT_EQ(got.r, 1.0);
  EXPECT_EQ(got.g, 0.0);  // p = (1 - 1) * 1
}

TEST(FinishColor, SaturationBoost) {
  // S = 0.25 becomes 0.5: (0.8, 0.4, 0.4).
  ExpectColourNear(Finished({0.8, 0.6, 0.6}, {0, 0, 1, 1}), {0.8, 0.4, 0.4}, kTol);
  // -1 or less gives grey at V.
  ExpectColourEq(Finished({0.8, 0.6, 0.6}, {0, 0, -1, 1}), {0.8, 0.8, 0.8});
  ExpectColourEq(Finished({0.8, 0.6, 0.6}, {0, 0, -7, 1}), {0.8, 0.8, 0.8});
  // A boost that would pass 1 is clamped: S = 1 and the smallest channel 0.
  const Colour clamped = Finished({0.8, 0.6, 0.4}, {0, 0, 10, 1});
  EXPECT_EQ(clamped.b, 0.0);
  EXPECT_EQ(clamped.r, 0.8);
}

TEST(FinishColor, GammaZeroGivesOnes) {
  for (const Colour& c :
       std::vector<Colour>{{0, 0, 0}, {0.3, 0.9, 0.1}, {5, -2, 0.5}, {-1, -1, -1}}) {
    ExpectColourEq(Finished(c, {0, 0, 0, 0}), {1, 1, 1});
  }
}

// A hue that rounds to exactly 1 (a tiny negative h) is finished as hue 0.
TEST(FinishColor, HueRoundedToOneFinishesAsRed) {
  const Hsv hsv = RgbToHsv({1.0, 0.0, 1e-17});
  ASSERT_EQ(hsv.h, 1.0);
  ExpectColourEq(Finished({1.0, 0.0, 1e-17}, {}), {1.0, 0.0, 0.0});
}

TEST(FinishColor, NonFiniteInputsFollowTheSameSteps) {
  // Infinite red: S = 1 - 0 / inf = 1, h = 0, V = inf, so R stays inf.
  EXPECT_EQ(Finished({kInf, 0, 0}, {}).r, kInf);
  // pow(x, 0) is 1 for every x, NaN included.
  ExpectColourEq(Finished({kNaN, 0.5, 0.5}, {0, 0, 0, 0}), {1, 1, 1});
}

// With the default power 1 the result is bit for bit the platform's pow(c, 1)
// of the boosted colour, NaN and infinities included.
TEST(FinishColor, PowerOneIsThePowOfEveryChannel) {
  const std::vector<Colour> colours = {{0.8, 0.4, 0.2}, {1, -0.5, 0},   {0.3, 0.3, 0.2999},
                                       {1e-300, 0, 0},  {kInf, 0, 0},   {kNaN, 0.5, 0.5},
                                       {-0.2, -0.1, 0}, {2.5, 1.5, 0.1}};
  const std::vector<Finish> finishes = {{}, {1, 0.1, 0.5, 1}, {-0.5, -0.2, -2, 1}, {3, 0, 4, 1}};
  for (const Colour& c : colours) {
    for (const Finish& f : finishes) {
      const double k = 1.0 + f.contrast;
      Hsv hsv =
          RgbToHsv({((c.r - 0.5) * k + 0.5) + f.brightness, ((c.g - 0.5) * k + 0.5) + f.brightness,
                    ((c.b - 0.5) * k + 0.5) + f.brightness});
      hsv.s = std::fmin(1.0, std::fmax(0.0, hsv.s * f.saturation + hsv.s));
      const Colour boosted = HsvToRgb(hsv);
      const Colour got = Finished(c, f);
      const double want[3] = {std::pow(boosted.r, 1.0), std::pow(boosted.g, 1.0),
                              std::pow(boosted.b, 1.0)};
      const double have[3] = {got.r, got.g, got.b};
      for (int i = 0; i < 3; ++i) {
        if (std::isnan(want[i])) {
          EXPECT_TRUE(std::isnan(have[i]));
        } else {
          EXPECT_EQ(std::memcmp(&want[i], &have[i], sizeof(double)), 0)
              << want[i] << " " << have[i];
        }
      }
    }
  }
}

// The round trip of one colour and finishing, bit for bit (any NaN for a
// NaN): the power of HsvToRgb(boost(RgbToHsv(lifted))).
void ExpectTheRoundTrip(const Colour& c, const Finish& f) {
  const double k = 1.0 + f.contrast;
  Hsv hsv =
      RgbToHsv({((c.r - 0.5) * k + 0.5) + f.brightness, ((c.g - 0.5) * k + 0.5) + f.brightness,
                ((c.b - 0.5) * k + 0.5) + f.brightness});
  hsv.s = std::min(1.0, std::max(0.0, hsv.s * f.saturation + hsv.s));
  const Colour boosted = HsvToRgb(hsv);
  const double want[3] = {std::pow(boosted.r, f.gamma), std::pow(boosted.g, f.gamma),
                          std::pow(boosted.b, f.gamma)};
  const Colour got = Finished(c, f);
  const double have[3] = {got.r, got.g, got.b};
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(have[i])) << "channel " << i;
    } else {
      EXPECT_EQ(std::memcmp(&want[i], &have[i], sizeof(double)), 0)
          << "channel " << i << ": " << want[i] << " against " << have[i] << " for (" << c.r << ", "
          << c.g << ", " << c.b << ") contrast " << f.contrast << " saturation " << f.saturation;
    }
  }
}

}  // namespace

// The finishing takes the grey exits of the round trip directly; it must
// still give, bit for bit, the power of HsvToRgb(boost(RgbToHsv(lifted))),
// for greys, near greys, blacks, negative and non-finite channels, and
// saturations that make the boost of a zero saturation NaN.
TEST(FinishColor, MatchesTheRoundTripThroughTheConversions) {
  const std::vector<Colour> colours = {
      {0.8, 0.4, 0.2},    {0.5, 0.5, 0.5},   {0.5, 0.5, 0.49999}, {0.0, 0.0, 0.0},
      {-0.2, -0.1, 0.0},  {1.0, -0.5, 0.0},  {0.2, 0.9, 0.9},     {0.1, 0.2, 0.9},
      {1.0, 0.0, 1e-17},  {kInf, 0.0, 0.0},  {kNaN, 0.5, 0.5},    {0.5, kNaN, 0.2},
      {1e-300, 0.0, 0.0}, {-0.0, -0.0, 0.0}, {0.3, 0.3, 0.3003},  {kInf, kInf, kInf}};
  const std::vector<Finish> finishes = {{},
                                        {0, 0, kInf, 1},
                                        {0, 0, -kInf, 1},
                                        {0, 0, kNaN, 1},
                                        {1, 0.1, 0.5, 2},
                                        {-0.5, -0.2, -2, 0.5},
                                        {0, 0.5, 0, 1},
                                        {3, 0, 4, 0}};
  for (const Colour& c : colours) {
    for (const Finish& f : finishes) ExpectTheRoundTrip(c, f);
  }
}

// The finishing finds the hue sector by truncation where the conversion
// takes the floor: the same, bit for bit, over every sector and its edges.
// Random colours in and around [0, 1] and colours with two equal channels
// (hues on a sector edge, pure red's x = 0); a hue of -0 (a difference that
// underflows against a huge spread) and a NaN hue (infinite channels).
TEST(FinishColor, MatchesTheRoundTripOverEverySector) {
  std::vector<Colour> colours = {{1e308, 0.0, 0x1p-54}, {kInf, kInf, 0.0}, {kInf, 0.0, kInf},
                                 {1.0, 0.5, 0.5},       {0.5, 1.0, 0.5},   {0.5, 0.5, 1.0},
                                 {1.0, 1.0, 0.5},       {0.5, 1.0, 1.0},   {1.0, 0.5, 1.0},
                                 {1.0, 0.0, 1e-17},     {1.0, 1e-17, 0.0}};
  std::mt19937_64 random(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> wide(-0.5, 1.5);
  for (int i = 0; i < 20000; ++i) {
    colours.push_back({unit(random), unit(random), unit(random)});
    colours.push_back({wide(random), wide(random), wide(random)});
    const double a = unit(random);
    const double b = unit(random);
    colours.push_back({a, a, b});
    colours.push_back({b, a, a});
  }
  const std::vector<Finish> finishes = {{}, {0, 0, 1, 1}, {1, 0.1, -0.5, 1}, {-0.5, 0.2, 3, 1}};
  for (const Colour& c : colours) {
    for (const Finish& f : finishes) ExpectTheRoundTrip(c, f);
  }
}

}  // namespace velorix

/*
 * Pins down the text form of a gradient in both directions, parsing to KnotSpec values and
 * formatting back to text. Semicolons separate knots and colons separate a knot's fields:
 * position, the r,g,b triple, then optional bias, brightness and interpolation. Fields are told
 * apart by place alone, so a later one can be given only when those before it are.
 */
#include "cli/gradient_spec.h"

#include <gtest/gtest.h>

namespace vxcli {
namespace {

TEST(ParseGradientSpec, KnotsWithDefaultsAndAllFields) {
  std::vector<KnotSpec> knots;
  std::string error;
  ASSERT_TRUE(ParseGradientSpec(
      "0:0,0,0;0.5:1,0.8,0.6:0.25;0.75:1,1,1:0.4:2;1:0.1,0.2,0.3:0.6:0.5:5", &knots, &error))
      << error;
  ASSERT_EQ(knots.size(), 4u);
  struct Expected {
    double pos, r, g, b, bias, brightness;
    int32_t interpolation;
  };
  // Each knot shows how far the defaults reach: "0:0,0,0" takes bias 0.5, brightness 1 and
  // interpolation 2, while "0.75:1,1,1:0.4:2" sets the first two and leaves only interpolation at
  // 2.
  const Expected expected[] = {{0, 0, 0, 0, 0.5, 1, 2},
                               {0.5, 1, 0.8, 0.6, 0.25, 1, 2},
                               {0.75, 1, 1, 1, 0.4, 2, 2},
                               {1, 0.1, 0.2, 0.3, 0.6, 0.5, 5}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Exact comparison is deliberate: a value such as 0.8 must parse to the same double as the
    // literal, so a detour through float would fail.
    EXPECT_EQ(knots[i].position, expected[i].pos);
    EXPECT_EQ(knots[i].colour.r, expected[i].r);
    EXPECT_EQ(knots[i].colour.g, expected[i].g);
    EXPECT_EQ(knots[i].colour.b, expected[i].b);
    EXPECT_EQ(knots[i].bias, expected[i].bias);
    EXPECT_EQ(knots[i].brightness, expected[i].brightness);
    EXPECT_EQ(knots[i].interpolation, expected[i].interpolation);
  }
}

TEST(ParseGradientSpec, ColoursOutsideUnitRangeAndUnsortedPositionsAreKept) {
  std::vector<KnotSpec> knots;
  std::string error;
  ASSERT_TRUE(ParseGradientSpec("1:2,-1,3;0:0,0,0", &knots, &error)) << error;
  ASSERT_EQ(knots.size(), 2u);
  EXPECT_EQ(knots[0].position, 1.0);
  EXPECT_EQ(knots[0].colour.g, -1.0);
  EXPECT_EQ(knots[1].position, 0.0);
}

TEST(ParseGradientSpec, MalformedSpecsNameTheKnot) {
  struct Case {
    const char* text;
    const char* mentions;
  };
  // Messages count knots from 1, and an empty piece counts too: "0:1,1,1;" fails on knot 2.
  const Case cases[] = {
      {"", "empty"},
      {"0", "knot 1"},
      {"0:1,1", "knot 1"},
      {"0:1,1,1;", "knot 2"},
      {";0:1,1,1", "knot 1"},
      {"x:1,1,1", "position 'x'"},
      {"nan:1,1,1", "position 'nan'"},
      {"0:1,inf,1", "colour"},
      {"0:1,1,1:b", "bias 'b'"},
      {"0:1,1,1:0.5:nan", "brightness"},
      {"0:1,1,1:0.5:1:6", "interpolation '6'"},
      {"0:1,1,1:0.5:1:-1", "interpolation"},
      {"0:1,1,1:0.5:1:2.5", "interpolation"},
      {"0:1,1,1:0.5:1:2:9", "knot 1"},
      {"0:0,0,0;1:1,1,1;0.5:x,0,0", "knot 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with one element so that clearing or appending before a failure changes the size.
    std::vector<KnotSpec> knots(1);
    std::string error;
    EXPECT_FALSE(ParseGradientSpec(c.text, &knots, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(knots.size(), 1u) << "untouched on failure";
  }
}

TEST(ParseGradientSpec, KnotCountLimit) {
  std::string many;
  // The <= yields kMaxKnots + 1 knots, one too many.
  for (size_t i = 0; i <= kMaxKnots; ++i) many += (i ? ";" : "") + std::string("0:0,0,0");
  std::vector<KnotSpec> knots;
  std::string error;
  EXPECT_FALSE(ParseGradientSpec(many, &knots, &error));
  // Cutting at the last semicolon drops one knot with its separator, leaving exactly kMaxKnots.
  const size_t cut = many.rfind(';');
  EXPECT_TRUE(ParseGradientSpec(many.substr(0, cut), &knots, &error)) << error;
  EXPECT_EQ(knots.size(), kMaxKnots);
}

TEST(FormatGradientSpec, ReadsBackTheSameKnots) {
  std::vector<KnotSpec> knots(2);
  knots[0] = {0.1, {0.3, 0.2, 0.1}, 0.3, 1.5, 4};
  // 1.0 / 3.0 reads back equal only if enough digits are written, up to 17 significant ones for a
  // double.
  knots[1] = {0.9, {1.0 / 3.0, 2.0, 0.0}, 0.5, 1.0, 5};
  std::vector<KnotSpec> back;
  std::string error;
  ASSERT_TRUE(ParseGradientSpec(FormatGradientSpec(knots), &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].position, knots[i].position);
    EXPECT_EQ(back[i].colour.r, knots[i].colour.r);
    EXPECT_EQ(back[i].colour.g, knots[i].colour.g);
    EXPECT_EQ(back[i].colour.b, knots[i].colour.b);
    EXPECT_EQ(back[i].bias, knots[i].bias);
    EXPECT_EQ(back[i].brightness, knots[i].brightness);
    EXPECT_EQ(back[i].interpolation, knots[i].interpolation);
  }
}

}  // namespace
}  // namespace vxcli

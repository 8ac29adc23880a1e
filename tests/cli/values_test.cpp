/*
 * These tests pin down the text handling of a command line: strict parsers for numbers, booleans,
 * colours and sizes, and the formatters that turn values back into text. Most are tables of inputs
 * run through one loop, with SCOPED_TRACE or a streamed message naming the row that failed. The
 * parsers report success by their return value and write through pointers, so several loops
 * preload the outputs to see what a failed call does to them. Parsing and formatting meet in the
 * round trip test, where formatted text goes back through ParseFloat and must give the same bits.
 */
#include "cli/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace vxcli {
namespace {

// NaN compares unequal to everything, itself included, so such rows set isNan and are checked with
// std::isnan. Infinities compare equal and can sit in value.
struct FloatCase {
  const char* text;
  bool ok;
  double value;  // ignored when NaN is expected
  bool isNan;
};

TEST(ParseFloat, AcceptsWholeNumbersAndSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {"0", true, 0.0, false},      {"-1.5", true, -1.5, false},   {"+2", true, 2.0, false},
      {"1e-3", true, 0.001, false}, {"0.545", true, 0.545, false}, {"0x1p-2", true, 0.25, false},
      {"inf", true, inf, false},    {"-inf", true, -inf, false},   {"Infinity", true, inf, false},
      {"1e999", true, inf, false},  // too large: the infinity it rounds to
      {"nan", true, 0.0, true},     {"NaN", true, 0.0, true},      {"-nan", true, 0.0, true},
      {"", false, 0.0, false},      {" 1", false, 0.0, false},     {"1 ", false, 0.0, false},
      {"1x", false, 0.0, false},    {"1,5", false, 0.0, false},    {"nan(0x1)", false, 0.0, false},
      {"abc", false, 0.0, false},   {"--1", false, 0.0, false},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 12345, so a parser that returns true without writing fails too.
    double v = 12345.0;
    ASSERT_EQ(ParseFloat(c.text, &v), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v, 12345.0) << "untouched on failure";
    } else if (c.isNan) {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(ParseInt32, RangeAndSyntax) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
    const char* why;
  };
  // The lowest int32 is written as -2147483647 - 1 because 2147483648 on its own does not fit an
  // int.
  const Case cases[] = {
      {"0", true, 0, ""},
      {"20", true, 20, ""},
      {"-1", true, -1, ""},
      {"+7", true, 7, ""},
      {"2147483647", true, 2147483647, ""},
      {"-2147483648", true, -2147483647 - 1, ""},
      {"2147483648", false, 0, "range"},
      {"-2147483649", false, 0, "range"},
      {"99999999999999999999999999", false, 0, "range"},
      {"1.0", false, 0, "not an integer"},
      {"1e3", false, 0, "not an integer"},
      {"", false, 0, "not an integer"},
      {"-", false, 0, "not an integer"},
      {" 1", false, 0, "not an integer"},
      {"0x10", false, 0, "not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 99;
    std::string why;
    ASSERT_EQ(ParseInt32(c.text, &v, &why), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    } else {
      // Only a fragment of the message is fixed, enough to tell a well-formed number that is too
      // large (2147483648) from text that is no integer (1e3).
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(v, 99);
    }
  }
}

TEST(ParseBool, OnlyTheFourSpellings) {
  // The second field is 1 for true, 0 for false and -1 for text that must be rejected.
  const std::pair<const char*, int> cases[] = {{"true", 1}, {"1", 1},     {"false", 0},
                                               {"0", 0},    {"TRUE", -1}, {"yes", -1},
                                               {"", -1},    {"2", -1},    {"true ", -1}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    bool v = false;
    EXPECT_EQ(ParseBool(text, &v), expected >= 0);
    if (expected >= 0) {
      EXPECT_EQ(v, expected == 1);
    }
  }
}

TEST(ParseColour, ThreeFloats) {
  Colour c;
  ASSERT_TRUE(ParseColour("0.74,0.71,0.59", &c));
  EXPECT_EQ(c.r, 0.74);
  EXPECT_EQ(c.g, 0.71);
  EXPECT_EQ(c.b, 0.59);
  // Channels are not limited to 0..1, and each may be any value ParseFloat takes.
  ASSERT_TRUE(ParseColour("-1,inf,nan", &c));
  EXPECT_EQ(c.r, -1.0);
  EXPECT_TRUE(std::isinf(c.g));
  EXPECT_TRUE(std::isnan(c.b));
  for (const char* bad : {"", "1,2", "1,2,3,4", "1,,3", "a,b,c", "1, 2, 3", "1;2;3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseColour(bad, &c));
  }
}

TEST(ParseSize, SquareOrRectangleWithinLimits) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  };
  // One number stands for both sides, and each side must lie in 1..65536. "0x10" must fail rather
  // than pass as hexadecimal 16, and "+5" fails although ParseInt32 accepts "+7".
  const Case cases[] = {
      {"1", true, 1, 1},      {"1024", true, 1024, 1024},  {"65536", true, 65536, 65536},
      {"16x8", true, 16, 8},  {"1x65536", true, 1, 65536}, {"0", false, 0, 0},
      {"65537", false, 0, 0}, {"10x0", false, 0, 0},       {"0x10", false, 0, 0},
      {"x10", false, 0, 0},   {"10x", false, 0, 0},        {"-5", false, 0, 0},
      {"+5", false, 0, 0},    {"3.5", false, 0, 0},        {"10x10x10", false, 0, 0},
      {"", false, 0, 0},      {"99999999999", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int w = 0, h = 0;
    std::string why;
    ASSERT_EQ(ParseSize(c.text, &w, &h, &why), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(FormatDouble, SpecialValuesAndExactRoundTrip) {
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::quiet_NaN()), "nan");
  // The sign of a NaN is dropped, while that of zero and infinity is kept.
  EXPECT_EQ(FormatDouble(-std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatDouble(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(FormatDouble(0.5), "0.5");
  EXPECT_EQ(FormatDouble(0.1), "0.10000000000000001");  // 17 significant digits
  EXPECT_EQ(FormatDouble(-0.0), "-0");
  EXPECT_EQ(FormatDouble(1e300).find(' '), std::string::npos);
  // Every double reads back to the same bits, in both forms; no %g form
  // that does is shorter than the shortest form.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values reach every scale, denormals included. The fixed seed
    // repeats the same sequence on each run.
    uint64_t bits = rng();
    double x = 0.0;
    std::memcpy(&x, &bits, sizeof x);
    // NaN has many bit patterns but a single text, so its bits could not be expected back.
    if (!std::isfinite(x)) continue;
    for (const std::string& text : {FormatDouble(x), FormatShortest(x)}) {
      double back = 0.0;
      ASSERT_TRUE(ParseFloat(text, &back)) << text;
      uint64_t backBits = 0;
      std::memcpy(&backBits, &back, sizeof back);
      // Comparing bits also catches a lost sign on zero, since -0.0 == 0.0 holds.
      ASSERT_EQ(backBits, bits) << text;
    }
    // Tries 1 to 16 digits and stops at the first count that reads back. 17 digits suffice for any
    // double, so a value that needs them all leaves the loop without a comparison.
    for (int digits = 1; digits < 17; ++digits) {
      // The longest text here is 23 characters: sign, 16 digits, point and an exponent such as
      // e-308.
      char shorter[40];
      std::snprintf(shorter, sizeof shorter, "%.*g", digits, x);
      if (std::strtod(shorter, nullptr) != x) continue;
      ASSERT_LE(FormatShortest(x).size(), std::strlen(shorter)) << shorter;
      break;
    }
  }
}

TEST(FormatShortest, FewestDigitsThatReadBack) {
  struct Case {
    double value;
    const char* text;
  };
  // The shorter of plain and exponent notation wins, and plain wins a tie: 0.001 takes five
  // characters either way and stays plain, while 0.0001 takes six against five for 1e-04.
  const Case cases[] = {
      {0.74, "0.74"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {-0.0, "-0"},
      {8, "8"},
      {10, "10"},
      {100, "100"},
      {-2500, "-2500"},
      {136780, "136780"},
      {1e21, "1e+21"},
      {0.001, "0.001"},
      {0.0001, "1e-04"},
      {0.75, "0.75"},
      {74490.0 / 136780.0, "0.5445971633279719"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatShortest(c.value), c.text) << c.text;
    // Checked against the literals as well, so that both functions being wrong in the same way
    // would still show.
    EXPECT_EQ(FormatShortestWithPrintf(c.value), c.text) << c.text;
  }
}

// The two ways give the same text, so that a build without to_chars shows
// the numbers as the others do: over random bits, and over the values
// people type (short decimals and whole numbers at every scale).
TEST(FormatShortest, WithoutToCharsGivesTheSameText) {
  std::mt19937_64 rng(11);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double x = 0.0;
    std::memcpy(&x, &bits, sizeof x);
    // NaN and infinity are kept here, because the texts are compared and not the values.
    values.push_back(x);
  }
  for (int e = -30; e <= 30; ++e) {
    for (double m : {1.0, 1.5, 2.5, 7.25, 123.0, 0.1, 0.3, 9.999}) {
      // The product is rounded, so some values fall just beside a short decimal: 0.1 * 0.1 gives
      // 0.010000000000000002, which needs 17 digits.
      values.push_back(m * std::pow(10.0, e));
      values.push_back(-m * std::pow(10.0, e));
    }
  }
  for (double x : values) ASSERT_EQ(FormatShortestWithPrintf(x), FormatShortest(x)) << x;
}

TEST(FormatColour, CommasWithoutSpaces) {
  EXPECT_EQ(FormatColour({0.5, 1, -2}), "0.5,1,-2");
  // Channels carry 17 significant digits as in FormatDouble, not the shortest form, which would
  // give 0.74.
  EXPECT_EQ(FormatColour({0.74, 0.71, 0.59}),
            "0.73999999999999999,0.70999999999999996,0.58999999999999997");
}

TEST(Printable, EscapesControlCharactersOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"inner_radius", "inner_radius"},
      {"", ""},
      {"a\x1b[31mb", "a\\u001b[31mb"},
      {std::string("\0x", 2), "\\u0000x"},
      {"tab\there\r\n", "tab\\u0009here\\u000d\\u000a"},
      {"del\x7f", "del\\u007f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J"},
      {"nel\xc2\x85", "nel\\u0085"},
      {"\xc2\xa0 and \xc3\xa9 stay", "\xc2\xa0 and \xc3\xa9 stay"},
      {"trailing \xc2", "trailing \xc2"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace vxcli

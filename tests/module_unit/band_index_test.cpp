// The band coverage index: next-double steps, the exact extent of one band,
// and the merged index against the band-by-band search over generated and
// arbitrary bands, at and around every band edge.
#include "band_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "bands.h"

namespace velorix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A list over std::vector with the index's list operations; refuses to hold
// more than limit entries.
struct VectorList {
  std::vector<double> v;
  size_t limit = static_cast<size_t>(-1);

  void Flush() { v.clear(); }
  bool Reserve(size_t n) {
    if (n > limit) return false;
    v.reserve(n);
    return true;
  }
  bool Append(double x) {
    if (v.size() >= limit) return false;
    v.push_back(x);
    return true;
  }
  size_t GetCount() const { return v.size(); }
  // Full only at the limit, and then it cannot grow.
  size_t GetCapacity() const { return limit; }
  bool Grow() { return false; }
  double* MutableData() { return v.data(); }
  void Truncate(size_t n) {
    if (n < v.size()) v.resize(n);
  }
};

// The search the index replaces, written out: last band first.
bool LiteralHolds(const std::vector<double>& starts, const std::vector<double>& widths, double r) {
  for (size_t i = std::min(starts.size(), widths.size()); i > 0; --i)
    if (r > starts[i - 1] && widths[i - 1] > r - starts[i - 1]) return true;
  return false;
}

// ---- Next double ---------------------------------------------------------------

TEST(BandIndexNext, StepsAsNextafter) {
  const double values[] = {0.0,    -0.0, kMinSub, -kMinSub, 1.0,  -1.0, 0.5,
                           1e-308, kMax, -kMax,   1e300,    0.75, 2.0,  -2.0};
  for (double x : values) {
    SCOPED_TRACE(x);
    EXPECT_EQ(NextUp(x), std::nextafter(x, kInf));
    EXPECT_EQ(NextDown(x), std::nextafter(x, -kInf));
  }
  EXPECT_EQ(NextUp(kInf), kInf);
  EXPECT_EQ(NextDown(-kInf), -kInf);
  EXPECT_EQ(NextUp(-kInf), -kMax);
  EXPECT_EQ(NextDown(kInf), kMax);
  EXPECT_TRUE(std::isnan(NextUp(kNaN)));
  EXPECT_TRUE(std::isnan(NextDown(kNaN)));
}

// ---- Extent of one band --------------------------------------------------------

struct ExtentCase {
  const char* name;
  double start, width;
  BandExtent kind;
  double upper;  // for kInterval
};

// Upper ends derived by hand: r - start is exact near these edges
// (Sterbenz), so the largest held r is the double below start + width when
// that sum is exact, and the largest r with fl(r - start) < width otherwise.
std::vector<ExtentCase> ExtentCases() {
  return {
      {"HalfQuarter", 0.5, 0.25, BandExtent::kInterval, std::nextafter(0.75, 0.0)},
      {"ZeroStartOne", 0.0, 1.0, BandExtent::kInterval, std::nextafter(1.0, 0.0)},
      {"NegativeStart", -0.5, 0.25, BandExtent::kInterval, std::nextafter(-0.25, -1.0)},
      {"SmallestWidth", 1.0, kMinSub, BandExtent::kEmpty, 0.0},
      {"WidthBelowUlp", 1e20, 0.01, BandExtent::kEmpty, 0.0},
      {"WidthOneUlpOfStart", 1.0, std::ldexp(1.0, -52), BandExtent::kEmpty, 0.0},
      {"WidthTwoUlpsOfStart", 1.0, std::ldexp(1.0, -51), BandExtent::kInterval,
       1.0 + std::ldexp(1.0, -52)},
      // The edge lies near 0, where the doubles are far finer than 1's
      // ulp: fl(r + 1) < 1 needs r + 1 below the midpoint 1 - 2^-54 (the tie
      // rounds to 1, the even neighbour), so r < -2^-54.
      {"SumNearZero", -1.0, 1.0, BandExtent::kInterval,
       std::nextafter(-std::ldexp(1.0, -54), -1.0)},
      {"ZeroWidth", 0.3, 0.0, BandExtent::kEmpty, 0.0},
      {"NegativeWidth", 0.3, -0.1, BandExtent::kEmpty, 0.0},
      {"NaNWidth", 0.3, kNaN, BandExtent::kEmpty, 0.0},
      {"NaNStart", kNaN, 0.1, BandExtent::kEmpty, 0.0},
      {"InfStart", kInf, 0.1, BandExtent::kEmpty, 0.0},
      {"MinusInfStart", -kInf, 0.1, BandExtent::kEmpty, 0.0},
      {"MinusInfStartInfWidth", -kInf, kInf, BandExtent::kEmpty, 0.0},
      // Every finite r above the start, and +inf not (inf - s is not < inf).
      {"InfWidth", 0.0, kInf, BandExtent::kInterval, kMax},
      {"HugeSum", kMax / 2, kMax, BandExtent::kInterval, kMax},
      {"TinyWidth", kMinSub, kMinSub, BandExtent::kEmpty, 0.0},
      {"TinyStart", kMinSub, 2 * kMinSub, BandExtent::kInterval, 2 * kMinSub},
  };
}

class ExtentTest : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(ExtentTest, UpperEndIsExact) {
  const ExtentCase& c = GetParam();
  double upper = -1.0;
  const BandExtent kind = BandUpperEnd(c.start, c.width, &upper);
  ASSERT_EQ(kind, c.kind);
  if (kind != BandExtent::kInterval) return;
  EXPECT_EQ(upper, c.upper);
  // And by the predicate itself.
  EXPECT_TRUE(BandHolds(c.start, c.width, upper));
  EXPECT_FALSE(BandHolds(c.start, c.width, std::nextafter(upper, kInf)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtentTest, ::testing::ValuesIn(ExtentCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The 0.1 + 0.01 case checked the long way: r - 0.1 is below 0.01 at the
// upper end and not at the next double.
TEST(BandIndexExtent, InexactSumEdgeByDifference) {
  double upper = 0.0;
  ASSERT_EQ(BandUpperEnd(0.1, 0.01, &upper), BandExtent::kInterval);
  EXPECT_LT(upper - 0.1, 0.01);
  EXPECT_GE(std::nextafter(upper, 1.0) - 0.1, 0.01);
}

// ---- Merging -------------------------------------------------------------------

struct MergeCase {
  const char* name;
  std::vector<double> starts, widths;
  std::vector<double> lower, upper;
};

std::vector<MergeCase> MergeCases() {
  const double belowOne = std::nextafter(1.0, 0.0);
  const double belowHalf = std::nextafter(0.5, 0.0);
  return {
      {"None", {}, {}, {}, {}},
      {"OnlyEmptyBands", {0.2, kNaN}, {0.0, 0.1}, {}, {}},
      // (0, 1) ends at the double below 1, where the second band starts:
      // touching, one interval.
      {"Touching", {0.0, belowOne}, {1.0, 0.5}, {0.0}, {std::nextafter(1.5, 0.0)}},
      // 0.5 itself is in neither band: two intervals.
      {"GapOfOneDouble",
       {0.0, 0.5},
       {0.5, 0.25},
       {0.0, 0.5},
       {belowHalf, std::nextafter(0.75, 0.0)}},
      {"Unsorted",
       {0.5, 0.0, 0.25},
       {0.125, 0.125, 0.125},
       {0.0, 0.25, 0.5},
       {std::nextafter(0.125, 0.0), std::nextafter(0.375, 0.0), std::nextafter(0.625, 0.0)}},
      {"Nested", {0.0, 0.25}, {1.0, 0.25}, {0.0}, {belowOne}},
      {"Overlapping", {0.25, 0.0}, {0.5, 0.5}, {0.0}, {std::nextafter(0.75, 0.0)}},
      {"Duplicate", {0.25, 0.25}, {0.5, 0.5}, {0.25}, {std::nextafter(0.75, 0.0)}},
      // Only the indices both lists hold.
      {"LongerStarts", {0.0, 0.5}, {0.25}, {0.0}, {std::nextafter(0.25, 0.0)}},
  };
}

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, MergedIntervals) {
  const MergeCase& c = GetParam();
  VectorList lower, upper;
  lower.v = {9.0, 9.0, 9.0};  // emptied first
  const size_t n = std::min(c.starts.size(), c.widths.size());
  ASSERT_TRUE(BuildBandIndex(c.starts.data(), c.widths.data(), n, lower, upper));
  EXPECT_EQ(lower.v, c.lower);
  EXPECT_EQ(upper.v, c.upper);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTest, ::testing::ValuesIn(MergeCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Refusals ------------------------------------------------------------------

TEST(BandIndexRefusal, TooManyBandsOrNoStorageLeavesBothListsEmpty) {
  const std::vector<double> starts = {0.0, 0.5, 0.7};
  const std::vector<double> widths = {0.1, 0.1, 0.1};
  struct Case {
    const char* name;
    size_t maxBands, lowerLimit, upperLimit;
    bool built;
  } cases[] = {
      {"AtTheBound", 3, 3, 3, true},    {"AboveTheBound", 2, 3, 3, false},
      {"LowerRefused", 3, 2, 3, false}, {"UpperRefused", 3, 3, 2, false},
      {"NoStorage", 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorList lower, upper;
    lower.limit = c.lowerLimit;
    upper.limit = c.upperLimit;
    EXPECT_EQ(BuildBandIndex(starts.data(), widths.data(), 3, lower, upper, c.maxBands), c.built);
    EXPECT_EQ(lower.v.size(), c.built ? 3u : 0u);
    EXPECT_EQ(upper.v.size(), c.built ? 3u : 0u);
  }
}

// ---- Equivalence with the band-by-band search ----------------------------------

// Every r where the answer can change, and a spread between: each band's
// start and edges with their neighbours, the extremes and NaN.
// Every stride-th band's edges are probed (all of them with stride 1).
std::vector<double> Probes(const std::vector<double>& starts, const std::vector<double>& widths,
                           size_t stride, std::mt19937_64& rng) {
  std::vector<double> r = {kNaN, kInf, -kInf, 0.0, -0.0, kMax, -kMax, 1.0, 2.0, -1.0, 0.5};
  auto around = [&r](double x) {
    double lo = x, hi = x;
    r.push_back(x);
    for (int k = 0; k < 2; ++k) {
      lo = std::nextafter(lo, -kInf);
      hi = std::nextafter(hi, kInf);
      r.push_back(lo);
      r.push_back(hi);
    }
  };
  const size_t n = std::min(starts.size(), widths.size());
  for (size_t i = 0; i < n; i += stride) {
    around(starts[i]);
    around(starts[i] + widths[i]);
    double upper = 0.0;
    if (BandUpperEnd(starts[i], widths[i], &upper) == BandExtent::kInterval) around(upper);
  }
  std::uniform_real_distribution<double> spread(-0.5, 2.0);
  for (int k = 0; k < 200; ++k) r.push_back(spread(rng));
  return r;
}

void ExpectSameAnswers(const std::vector<double>& starts, const std::vector<double>& widths,
                       size_t stride, std::mt19937_64& rng) {
  VectorList lower, upper;
  const size_t n = std::min(starts.size(), widths.size());
  ASSERT_TRUE(BuildBandIndex(starts.data(), widths.data(), n, lower, upper));
  ASSERT_EQ(lower.v.size(), upper.v.size());
  // Disjoint, not touching, ascending.
  for (size_t i = 0; i < lower.v.size(); ++i) {
    ASSERT_LT(lower.v[i], upper.v[i]) << i;
    if (i > 0) {
      ASSERT_LT(upper.v[i - 1], lower.v[i]) << i;
    }
  }
  int wrong = 0;
  for (double r : Probes(starts, widths, stride, rng)) {
    const bool want = LiteralHolds(starts, widths, r);
    const bool got = IndexHolds(lower.v.data(), upper.v.data(), lower.v.size(), r);
    if (got != want && wrong++ < 5) {
      ADD_FAILURE() << "r " << r << " index " << got;
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct GeneratedCase {
  int32_t count;
  double inner;
  double widthParam;              // thousandths
  double positionVariationParam;  // hundredths
  double widthVariation;
};

// Generated bands as the shader generates them, over many seeds.
TEST(BandIndexEquivalence, GeneratedBands) {
  std::vector<GeneratedCase> cases;
  for (int32_t count : {0, 1, 2, 20, 2000})
    for (double inner : {-0.5, 0.0, 0.5, 1.0, kNaN})
      for (double widthParam : {0.0, 10.0, 300.0, 2000.0})
        for (double pv : {0.0, 10.0, 300.0})
          for (double wv : {0.0, 0.5, 3.0}) cases.push_back({count, inner, widthParam, pv, wv});
  std::mt19937_64 rng(77);
  int seedsRun = 0;
  for (const GeneratedCase& c : cases) {
    const int seeds = c.count >= 2000 ? 1 : 4;
    for (int k = 0; k < seeds; ++k) {
      const int32_t seed = static_cast<int32_t>(rng());
      SCOPED_TRACE(::testing::Message() << "count " << c.count << " inner " << c.inner << " width "
                                        << c.widthParam << " pv " << c.positionVariationParam
                                        << " wv " << c.widthVariation << " seed " << seed);
      VectorList starts, widths;
      GenerateBands(BandParams{c.inner, c.count, c.widthParam * 0.001,
                               c.positionVariationParam * 0.01, seed, c.widthVariation},
                    starts, widths);
      // Every edge of the small sets; a spread of the large ones' (the
      // band-by-band search is what costs).
      ExpectSameAnswers(starts.v, widths.v, c.count >= 2000 ? 23 : 1, rng);
      ++seedsRun;
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_GT(seedsRun, 1000);
}

// Arbitrary bands, with non-finite, negative and huge values among them.
TEST(BandIndexEquivalence, ArbitraryBands) {
  std::mt19937_64 rng(4242);
  const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, kMax, -kMax, kMinSub, 1e300, -1e300};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t n = static_cast<size_t>(rng() % 40);
    std::vector<double> starts(n), widths(n + rng() % 2);
    for (double& s : starts) {
      const uint64_t pick = rng() % 10;
      s = pick == 0 ? specials[rng() % 10] : pick < 4 ? unit(rng) * 1e6 : unit(rng) * 2.0 - 0.5;
    }
    for (double& w : widths) {
      const uint64_t pick = rng() % 10;
      w = pick == 0 ? specials[rng() % 10] : pick == 1 ? -unit(rng) : unit(rng) * 0.3;
    }
    SCOPED_TRACE(trial);
    ExpectSameAnswers(starts, widths, 1, rng);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace velorix

// The band generator against the worked examples (exact to the bit), its
// edge cases, the jump-ahead, and generation into lists that refuse to grow.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bands.h"

namespace velorix {
namespace {

// A list with the interface GenerateBands needs, with refusals on demand.
struct TestList {
  std::vector<double> values;
  size_t capacity = 0;   // appends beyond it fail while limited
  bool limited = false;  // refuse growth past capacity
  long failAppend = -1;  // the n-th Append call (0-based) fails
  size_t appendCalls = 0;
  size_t reserveCalls = 0;
  bool refuseReserve = false;

  bool Reserve(size_t n) {
    ++reserveCalls;
    if (refuseReserve) return false;
    if (!limited && n > capacity) capacity = n;
    return !limited || n <= capacity;
  }
  bool Append(double v) {
    const long call = static_cast<long>(appendCalls++);
    if (call == failAppend) return false;
    if (limited && values.size() >= capacity) return false;
    values.push_back(v);
    return true;
  }
  void Flush() { values.clear(); }
  size_t GetCount() const { return values.size(); }
  size_t GetCapacity() const { return limited ? capacity : SIZE_MAX; }
  size_t growCalls = 0;
  bool Grow() {
    ++growCalls;
    return false;  // only a limited list is ever full
  }
};

// The parameters as render preparation passes them: the two scalings are
// multiplications by 0.001 and 0.01.
BandParams Params(int32_t seed, int32_t count, double inner, double positionVariation, double width,
                  double widthVariation) {
  return BandParams{inner, count, width * 0.001, positionVariation * 0.01, seed, widthVariation};
}

BandParams Defaults() {
  return Params(1234, 20, 0.0, 0.1, 10.0, 0.0);
}

struct Generated {
  std::vector<double> starts;
  std::vector<double> widths;
};

Generated Generate(const BandParams& p) {
  TestList starts;
  TestList widths;
  GenerateBands(p, starts, widths);
  return Generated{starts.values, widths.values};
}

TEST(BandRandom, ScaleIsTheGivenBitPattern) {
  const double k = BandScale();
  EXPECT_EQ(k, std::ldexp(2147483647.0, -62));
  EXPECT_NE(k, std::ldexp(1.0, -31));
  EXPECT_EQ(k, 4.656612870908988e-10);
}

TEST(BandRandom, FirstStatesOfSeed1234) {
  BandRandom random(1234);
  const uint32_t want[] = {85300215u,  1052972440u, 1072304261u,
                           567019854u, 1982560067u, 1294005620u};
  for (uint32_t state : want) {
    const double r = random.Next();
    EXPECT_EQ(random.State(), state);
    EXPECT_EQ(r, static_cast<double>(state) * BandScale());
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
}

TEST(BandRandom, SeedMinusOneStartsAtZero) {
  BandRandom random(-1);
  EXPECT_EQ(random.Next(), 0.0);
  EXPECT_EQ(random.State(), 0u);
  EXPECT_EQ(random.Next(), 69069.0 * BandScale());
}

// Skip(n) must land where n draws land, from any state.
TEST(BandRandom, SkipEqualsDraws) {
  for (int32_t seed : {1234, -1, 0, INT32_MIN, INT32_MAX, 77}) {
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 17ull, 1000ull, 65537ull}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n);
      BandRandom drawn(seed);
      for (uint64_t i = 0; i < n; ++i) drawn.Next();
      BandRandom skipped(seed);
      skipped.Skip(n);
      EXPECT_EQ(skipped.State(), drawn.State());
      EXPECT_EQ(skipped.Next(), drawn.Next());
    }
  }
}

TEST(Bands, DefaultsExample) {
  const Generated g = Generate(Defaults());
  ASSERT_EQ(g.starts.size(), 20u);
  ASSERT_EQ(g.widths.size(), 20u);
  EXPECT_EQ(g.starts[0], 0.0);
  EXPECT_EQ(g.starts[1], 0.05049032850168165);
  EXPECT_EQ(g.starts[2], 0.10099866116466064);
  EXPECT_EQ(g.starts[3], 0.1507921175850592);
  for (double w : g.widths) EXPECT_EQ(w, 0.01);
}

TEST(Bands, SecondExample) {
  const Generated g = Generate(Params(1234, 3, 0.2, 10.0, 10.0, 0.5));
  EXPECT_EQ(g.starts, (std::vector<double>{0.2, 0.5156995168348311, 0.8331994497993964}));
  EXPECT_EQ(g.widths, (std::vector<double>{0.007640391950197336, 0.014232014725342386,
                                           0.011025683225120566}));
}

// The starts take draws 1..n and the widths draws n+1..2n of one stream.
TEST(Bands, StartsThenWidthsFromOneStream) {
  const BandParams p = Params(99, 5, 0.1, 3.0, 40.0, 0.7);
  const Generated g = Generate(p);
  BandRandom random(p.bandSeed);
  const double step = (1.0 - p.innerRadius) / 5.0;
  for (int i = 0; i < 5; ++i) {
    const double r = random.Next();
    EXPECT_EQ(g.starts[i], ((r * p.positionVariation) + step) * i + p.innerRadius);
  }
  for (int j = 0; j < 5; ++j) {
    const double r = random.Next();
    double w = ((r + r) - 1.0) * (p.bandWidth * p.widthVariation) + p.bandWidth;
    w = w < 0.0 ? 0.0 : w;
    w = w > 1.0 ? 1.0 : w;
    EXPECT_EQ(g.widths[j], w);
  }
}

TEST(Bands, CountZeroOrBelowEmptiesTheListsWithoutDraws) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    TestList starts;
    TestList widths;
    starts.values = {1.0, 2.0};
    widths.values = {3.0};
    GenerateBands(Params(1234, count, 0.0, 0.1, 10.0, 0.0), starts, widths);
    EXPECT_TRUE(starts.values.empty());
    EXPECT_TRUE(widths.values.empty());
    EXPECT_EQ(starts.appendCalls + widths.appendCalls, 0u);
    EXPECT_EQ(starts.growCalls + widths.growCalls, 0u);
  }
}

TEST(Bands, FirstStartIsInnerRadiusForEverySeed) {
  for (int32_t seed : {1234, 0, -1, 42, INT32_MIN, INT32_MAX}) {
    for (double inner : {0.0, 0.2, -0.5, 0.999, 3.0}) {
      SCOPED_TRACE(testing::Message() << seed << " " << inner);
      const Generated g = Generate(Params(seed, 7, inner, 50.0, 10.0, 0.3));
      ASSERT_EQ(g.starts.size(), 7u);
      EXPECT_EQ(g.starts[0], inner);
    }
  }
}

TEST(Bands, SeedsDifferingInTheTopBitAgree) {
  const Generated a = Generate(Params(0, 50, 0.1, 5.0, 12.0, 0.4));
  const Generated b = Generate(Params(INT32_MIN, 50, 0.1, 5.0, 12.0, 0.4));
  EXPECT_EQ(a.starts, b.starts);
  EXPECT_EQ(a.widths, b.widths);
  const Generated c = Generate(Params(1, 50, 0.1, 5.0, 12.0, 0.4));
  EXPECT_NE(a.starts, c.starts);
}

TEST(Bands, WidthsClampToZeroAndOne) {
  // bandWidth 2.0: every width 1.0.
  for (double w : Generate(Params(1234, 30, 0.0, 0.1, 2000.0, 0.0)).widths) EXPECT_EQ(w, 1.0);
  // Variation above 1 pushes some widths below 0: they become exactly 0.
  const Generated g = Generate(Params(1234, 200, 0.0, 0.1, 10.0, 3.0));
  size_t zeros = 0;
  for (double w : g.widths) {
    EXPECT_GE(w, 0.0);
    EXPECT_LE(w, 0.04);
    if (w == 0.0) ++zeros;
  }
  EXPECT_GT(zeros, 0u);
}

TEST(Bands, StartsAreNotClamped) {
  const Generated g = Generate(Params(1234, 20, 0.0, 1000.0, 10.0, 0.0));
  EXPECT_GT(g.starts.back(), 1.0);
}

TEST(Bands, RepeatGenerationIsBitIdenticalAndStartsEmpty) {
  TestList starts;
  TestList widths;
  GenerateBands(Defaults(), starts, widths);
  const std::vector<double> first = starts.values;
  const std::vector<double> firstWidths = widths.values;
  GenerateBands(Defaults(), starts, widths);
  EXPECT_EQ(starts.values, first);
  EXPECT_EQ(widths.values, firstWidths);
}

TEST(Bands, ReservesTheWholeCountOnce) {
  TestList starts;
  TestList widths;
  GenerateBands(Defaults(), starts, widths);
  EXPECT_EQ(starts.reserveCalls, 1u);
  EXPECT_EQ(widths.reserveCalls, 1u);
  EXPECT_EQ(starts.capacity, 20u);
}

// One refused append drops that draw only; the generator still advances, so
// the other values and the whole width list are those of a full run.
TEST(Bands, RefusedAppendDropsThatDrawOnly) {
  const BandParams p = Params(1234, 20, 0.0, 0.1, 10.0, 0.6);
  const Generated full = Generate(p);
  for (long failing : {0L, 2L, 19L}) {
    SCOPED_TRACE(failing);
    TestList starts;
    TestList widths;
    starts.failAppend = failing;
    GenerateBands(p, starts, widths);
    std::vector<double> want = full.starts;
    want.erase(want.begin() + failing);
    EXPECT_EQ(starts.values, want);
    EXPECT_EQ(widths.values, full.widths);
  }
  TestList starts;
  TestList widths;
  widths.failAppend = 5;
  GenerateBands(p, starts, widths);
  std::vector<double> want = full.widths;
  want.erase(want.begin() + 5);
  EXPECT_EQ(starts.values, full.starts);
  EXPECT_EQ(widths.values, want);
}

// Lists that stop growing keep a prefix of the full run; the draws they
// drop still advance the generator (the widths match the full run).
TEST(Bands, ListsThatStopGrowingKeepAPrefix) {
  const BandParams p = Params(4321, 1000, 0.05, 2.0, 15.0, 0.8);
  const Generated full = Generate(p);
  TestList starts;
  TestList widths;
  starts.limited = true;
  starts.capacity = 100;
  starts.refuseReserve = true;
  GenerateBands(p, starts, widths);
  EXPECT_EQ(starts.values, std::vector<double>(full.starts.begin(), full.starts.begin() + 100));
  EXPECT_EQ(widths.values, full.widths);
  // Every later draw asks for storage itself, and computes no value once
  // refused.
  EXPECT_EQ(starts.growCalls, 900u);
  EXPECT_EQ(starts.appendCalls, 100u);
  EXPECT_EQ(widths.growCalls, 0u);
}

// A host that refuses all storage: every draw is dropped after its own
// refused request.
TEST(Bands, RefusedStorageIsAskedForOnEveryDraw) {
  TestList starts;
  TestList widths;
  starts.limited = widths.limited = true;
  starts.refuseReserve = widths.refuseReserve = true;
  const int32_t count = int32_t{1} << 20;
  GenerateBands(Params(1234, count, 0.0, 0.1, 10.0, 0.0), starts, widths);
  EXPECT_TRUE(starts.values.empty());
  EXPECT_TRUE(widths.values.empty());
  EXPECT_EQ(starts.growCalls, static_cast<size_t>(count));
  EXPECT_EQ(widths.growCalls, static_cast<size_t>(count));
  EXPECT_EQ(starts.appendCalls + widths.appendCalls, 0u);
}

}  // namespace
}  // namespace velorix

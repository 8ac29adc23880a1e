// fBm noise: table layout, octave handling, range, continuity, non-finite
// input and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "vxhost/host.h"
#include "vxhost/noise.h"

namespace {

// Tests the fBm density at three levels: the weight table that InitFbm fills, the density Fbm
// computes from it, and the gradient noise underneath. A test builds a table, usually through
// Table, then hands its raw data to Fbm, mostly with seeded points from RandomPoints. Comparisons
// are exact or go through SameBits where the result must not depend on the path taken, and have a
// tolerance where rounding may differ. The later tests repeat one computation on several threads,
// with both lane widths and through the host's function table, and expect identical bits.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> Table(int32_t octaves = 18, double lacunarity = 2.0, double increment = 0.5) {
  // The -1.0 fill is no weight the tests expect, so a slot that InitFbm failed to write shows up.
  std::vector<double> t(VX_FBM_TABLE_SIZE, -1.0);  // exactly 20: ASan sees any overread
  vxhost::InitFbm(t.data(), octaves, lacunarity, increment);
  return t;
}

// The fixed seed repeats the same points on every run with one standard library; another library
// may draw different ones from the same seed.
std::vector<VxVector> RandomPoints(size_t n, double range, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(-range, range);
  std::vector<VxVector> pts(n);
  for (VxVector& p : pts) p = VxVector{d(rng), d(rng), d(rng)};
  return pts;
}

// Stricter than ==: 0.0 and -0.0 differ here, while two NaNs with equal bits match.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FbmTable, LayoutAndExactWeights) {
  // Increment 1, lacunarity 2: weight_i = 2^-i exactly.
  const std::vector<double> t = Table(18, 2.0, 1.0);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(t[i], std::ldexp(1.0, -i)) << i;
  EXPECT_EQ(t[vxhost::kFbmLacunaritySlot], 2.0);
  EXPECT_EQ(t[vxhost::kFbmOctaveCountSlot], 18.0);
}

TEST(FbmTable, WeightsFollowFrequencyPowers) {
  struct Case {
    double lacunarity, increment;
  };
  // The last three cases leave the usual falling weights: 2.5 with -0.4 and 0.5 with 0.5 give
  // weights that grow with i, and an increment of 0 makes them all 1.
  for (const Case c : {Case{2.0, 0.5}, Case{3.0, 0.7}, Case{1.7, 1.3}, Case{2.5, -0.4},
                       Case{0.5, 0.5}, Case{2.0, 0.0}}) {
    const std::vector<double> t = Table(18, c.lacunarity, c.increment);
    for (int i = 0; i < 18; ++i) {
      const double want = std::pow(std::pow(c.lacunarity, i), -c.increment);
      EXPECT_NEAR(t[i], want, 1e-13 * want) << c.lacunarity << " " << c.increment << " " << i;
    }
  }
}

TEST(FbmTable, OctaveCountIsClampedAndUnusedWeightsAreZero) {
  struct Case {
    int32_t asked;
    double prepared;
  };
  for (const Case c : {Case{25, 18}, Case{-3, 0}, Case{5, 5}, Case{0, 0}}) {
    const std::vector<double> t = Table(c.asked);
    EXPECT_EQ(t[vxhost::kFbmOctaveCountSlot], c.prepared) << c.asked;
    for (int i = static_cast<int>(c.prepared); i < 18; ++i) EXPECT_EQ(t[i], 0.0) << i;
  }
}

TEST(FbmTable, InvalidParametersGiveAFlatTable) {
  struct Case {
    double lacunarity, increment;
  };
  for (const Case c : {Case{0.0, 0.5}, Case{-2.0, 0.5}, Case{kNaN, 0.5}, Case{kInf, 0.5},
                       Case{2.0, kNaN}, Case{2.0, -kInf}}) {
    // Left untouched, the 3.0 fill would read as three octaves of equal weight, so the flat 0.5
    // shows that a refused InitFbm still rewrites the table.
    std::vector<double> t(VX_FBM_TABLE_SIZE, 3.0);
    EXPECT_EQ(vxhost::InitFbm(t.data(), 18, c.lacunarity, c.increment), 0);
    const VxVector p{0.3, 0.3, 0.1};
    EXPECT_EQ(vxhost::Fbm(t.data(), &p, 8.0), 0.5);
  }
  EXPECT_EQ(vxhost::InitFbm(nullptr, 18, 2.0, 0.5), 0);
  EXPECT_EQ(Table()[0], 1.0);
}

// One octave is the mapped noise itself; two octaves add the second at
// twice the frequency with its weight, normalised by the weights' sum.
TEST(Fbm, ComposesOctavesAsDocumented) {
  const std::vector<double> t = Table(18, 2.0, 0.5);
  for (const VxVector& p : RandomPoints(200, 3.0)) {
    const double n0 = vxhost::GradientNoise3(p.x, p.y, p.z);
    const double n1 = vxhost::GradientNoise3(p.x * 2.0, p.y * 2.0, p.z * 2.0);
    EXPECT_EQ(vxhost::Fbm(t.data(), &p, 1.0), 0.5 * n0 + 0.5);
    const double two = (n0 + t[1] * n1) / (1.0 + t[1]);
    EXPECT_NEAR(vxhost::Fbm(t.data(), &p, 2.0), 0.5 * two + 0.5, 1e-15);
    // Half an octave: the first octave at full weight, nothing else.
    EXPECT_NEAR(vxhost::Fbm(t.data(), &p, 0.5), 0.5 * (0.5 * n0) + 0.5, 1e-15);
  }
}

TEST(Fbm, DensityStaysInUnitRange) {
  const std::vector<double> t = Table();
  double sum = 0.0;
  int count = 0;
  for (const VxVector& p : RandomPoints(4000, 50.0)) {
    for (double octaves : {0.0, 1.0, 2.5, 8.0, 13.3, 18.0}) {
      const double d = vxhost::Fbm(t.data(), &p, octaves);
      ASSERT_GE(d, 0.0);
      ASSERT_LE(d, 1.0);
      sum += d;
      ++count;
    }
  }
  // Gradient noise is symmetric about 0, so the density centres on 0.5.
  EXPECT_NEAR(sum / count, 0.5, 0.02);
}

TEST(Fbm, OctaveCountEdgeCases) {
  const std::vector<double> t = Table();
  const std::vector<double> five = Table(5);
  for (const VxVector& p : RandomPoints(50, 2.0)) {
    // No octaves: the mid density.
    for (double none : {0.0, -1.0, -kInf, kNaN}) EXPECT_EQ(vxhost::Fbm(t.data(), &p, none), 0.5);
    // Beyond the prepared count: clamped to it.
    const double at18 = vxhost::Fbm(t.data(), &p, 18.0);
    for (double many : {18.5, 19.0, 1e9, kInf}) {
      EXPECT_TRUE(SameBits(vxhost::Fbm(t.data(), &p, many), at18)) << many;
    }
    // The limit is the table's own count, not 18: 9 octaves on a five-octave table equal 5.
    EXPECT_TRUE(SameBits(vxhost::Fbm(five.data(), &p, 9.0), vxhost::Fbm(five.data(), &p, 5.0)));
  }
  EXPECT_EQ(vxhost::Fbm(nullptr, nullptr, 8.0), 0.5);
}

// A table from elsewhere (garbage octave count) is made safe before use.
TEST(Fbm, ForeignTableIsReadSafely) {
  std::vector<double> t = Table();
  const VxVector p{0.4, 0.4, 0.2};
  for (double count : {kNaN, -5.0, 1e300, kInf}) {
    t[vxhost::kFbmOctaveCountSlot] = count;
    const double d = vxhost::Fbm(t.data(), &p, 1e9);
    EXPECT_GE(d, 0.0);
    EXPECT_LE(d, 1.0);
  }
  // Start from a fresh table, since the count slot still holds infinity from the loop.
  t = Table();
  t[0] = kNaN;
  EXPECT_EQ(vxhost::Fbm(t.data(), &p, 8.0), 0.5);
}

TEST(Fbm, ContinuousInTheOctaveCount) {
  const std::vector<double> t = Table();
  for (const VxVector& p : RandomPoints(40, 2.0)) {
    for (int n = 0; n < 18; ++n) {
      const double at = vxhost::Fbm(t.data(), &p, n);
      const double next = vxhost::Fbm(t.data(), &p, n + 1);
      // The newest octave fades in by its fraction. At n = 0 the density is 0.5 and 1e-9 octaves
      // add only 0.5e-9 times the noise, far under 1e-7; a jump at a whole count would fail here
      // or in the check just below the next one.
      EXPECT_NEAR(vxhost::Fbm(t.data(), &p, n + 1e-9), at, 1e-7) << n;
      EXPECT_NEAR(vxhost::Fbm(t.data(), &p, n + 1 - 1e-9), next, 1e-7) << n;
    }
  }
}

TEST(Fbm, NonFiniteAndHugePointsGiveDefinedDensities) {
  const std::vector<double> t = Table();
  // Multiplying by the lacunarity keeps 1e300 finite: at the eighth octave it is 1.28e302. 4.5e15
  // lies just under 2^52, where doubles are still 0.5 apart, and 1e10 is past the 32-bit integers.
  const double values[] = {kNaN, kInf, -kInf, 1e300, -1e300, 4.5e15, 1e10};
  for (double a : values) {
    for (int axis = 0; axis < 3; ++axis) {
      VxVector p{0.3, 0.7, 0.1};
      (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = a;
      const double d = vxhost::Fbm(t.data(), &p, 8.0);
      EXPECT_GE(d, 0.0) << a << " axis " << axis;
      EXPECT_LE(d, 1.0) << a << " axis " << axis;
      const double n = vxhost::GradientNoise3(p.x, p.y, p.z);
      EXPECT_TRUE(std::isfinite(n)) << a << " axis " << axis;
    }
  }
}

// The lattice repeats every 256 along each axis, also where huge
// coordinates take the reduced path.
TEST(GradientNoise, PeriodicAndZeroOnTheLattice) {
  for (const VxVector& p : RandomPoints(100, 5.0)) {
    const double n = vxhost::GradientNoise3(p.x, p.y, p.z);
    // Each shift is a multiple of 256, so it moves a point by whole periods. Near 2^42 doubles are
    // about 2^-10 apart, so most points lose low bits there and the exactness tests below skip
    // them.
    for (double shift : {256.0, -512.0, 1073741824.0 /* 2^30 */, 4398046511104.0 /* 2^42 */}) {
      const double x = p.x + shift;
      const double z = p.z + shift;
      // Only where the shifted coordinate is exact is the lattice offset exact.
      if (x - shift == p.x) {
        EXPECT_TRUE(SameBits(vxhost::GradientNoise3(x, p.y, p.z), n)) << shift;
      }
      if (z - shift == p.z) {
        EXPECT_TRUE(SameBits(vxhost::GradientNoise3(p.x, p.y, z), n)) << shift;
      }
    }
  }
  for (int x = -3; x <= 3; ++x) {
    for (int y = -3; y <= 3; ++y) {
      // At a lattice point the offset from the corner is zero, and so is its product with the
      // gradient. EXPECT_EQ also accepts -0.0, which SameBits would not.
      EXPECT_EQ(vxhost::GradientNoise3(x, y, 2.0), 0.0);
    }
  }
}

TEST(GradientNoise, BoundedAndNotConstant) {
  double lo = 0.0, hi = 0.0;
  for (const VxVector& p : RandomPoints(20000, 20.0)) {
    const double n = vxhost::GradientNoise3(p.x, p.y, p.z);
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  EXPECT_GE(lo, -1.1);
  EXPECT_LE(hi, 1.1);
  EXPECT_LT(lo, -0.5);
  EXPECT_GT(hi, 0.5);
}

// The same point gives the same bits on any thread and in any order.
TEST(Fbm, DeterministicAcrossThreads) {
  const std::vector<double> t = Table(18, 2.0, 0.5);
  const std::vector<VxVector> pts = RandomPoints(2000, 4.0, 99);
  std::vector<double> reference(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) reference[i] = vxhost::Fbm(t.data(), &pts[i], 7.3);
  // Another visiting order per thread: strides coprime with the point count.
  const size_t strides[] = {1, 3, 7, 9};
  // All results are allocated before the threads start and each thread writes only to its own
  // got[k], so no lock is needed.
  std::vector<std::vector<double>> got(4, std::vector<double>(pts.size()));
  std::vector<std::thread> threads;
  for (size_t k = 0; k < got.size(); ++k) {
    threads.emplace_back([&, k] {
      for (size_t j = 0; j < pts.size(); ++j) {
        // 2000 is 2^4 * 5^3, so a stride of 3, 7 or 9 shares no factor with it and j * stride
        // reaches each index once: stride 3 goes 0, 3, ... 1998, 1, 4.
        const size_t i = (j * strides[k]) % pts.size();
        got[k][i] = vxhost::Fbm(t.data(), &pts[i], 7.3);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const auto& g : got) {
    for (size_t i = 0; i < pts.size(); ++i) ASSERT_TRUE(SameBits(g[i], reference[i])) << i;
  }
}

// The two-lane and four-lane evaluations give the same bits (where this
// processor has the four-lane path; elsewhere both runs take two lanes).
TEST(Fbm, EveryLaneWidthGivesTheSameBits) {
  const std::vector<double> t = Table(18, 2.0, 0.5);
  // This table has 13 octaves and a lacunarity that is not a power of two; the requests for 17.9,
  // 18 and 99 are cut to 13.
  const std::vector<double> odd = Table(13, 1.9, 0.8);
  for (const VxVector& p : RandomPoints(300, 6.0, 5)) {
    // The whole counts 1 to 4 leave different remainders when split into groups of four, and the
    // fractions add a partly weighted last octave.
    for (double octaves : {0.3, 1.0, 2.0, 3.0, 3.5, 4.0, 5.7, 8.0, 11.25, 17.9, 18.0, 99.0}) {
      for (const std::vector<double>* table : {&t, &odd}) {
        const double pair =
            vxhost::detail::FbmWith(table->data(), &p, octaves, vxhost::detail::FbmPath::kPair);
        const double quad =
            vxhost::detail::FbmWith(table->data(), &p, octaves, vxhost::detail::FbmPath::kQuad);
        ASSERT_TRUE(SameBits(pair, quad)) << octaves;
        ASSERT_TRUE(SameBits(vxhost::Fbm(table->data(), &p, octaves), pair)) << octaves;
      }
    }
  }
  // Huge coordinates take the reduced path in both.
  const VxVector far{3e12, -7e15, 0.5};
  EXPECT_TRUE(
      SameBits(vxhost::detail::FbmWith(t.data(), &far, 8.0, vxhost::detail::FbmPath::kPair),
               vxhost::detail::FbmWith(t.data(), &far, 8.0, vxhost::detail::FbmPath::kQuad)));
}

TEST(Fbm, ServiceTableMatchesThePlainFunctions) {
  vxhost::Host host;
  const t_C4DOS_Ns* ns = host.Binding().ns;
  std::vector<double> a(VX_FBM_TABLE_SIZE), b(VX_FBM_TABLE_SIZE);
  // 1 reports success, where refused parameters gave 0.
  EXPECT_EQ(ns->InitFbm(a.data(), 18, 2.0, 0.5), 1);
  vxhost::InitFbm(b.data(), 18, 2.0, 0.5);
  EXPECT_EQ(a, b);
  const VxVector p{0.25, 0.25, 0.0};
  EXPECT_TRUE(SameBits(ns->Fbm(a.data(), &p, 8.0), vxhost::Fbm(b.data(), &p, 8.0)));
}

}  // namespace

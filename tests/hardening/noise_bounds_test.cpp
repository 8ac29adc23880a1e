// The host services that shading hands render values to, at their bounds:
// the fBm table initialisation and evaluation and the gradient lookup, fed
// NaN, infinities, huge and denormal values and corrupted tables. Every
// table and knot array lives in a heap block of exactly its documented size,
// so that the sanitizer builds catch any read or write past it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "vxhost/render_data.h"
#include "vxhost/vxhost.h"

namespace vxharden {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const double kBad[] = {kNaN, kInf, -kInf, 1e308, -1e308, 1e-308, 5e-324, -0.0, 0.0};
const double kOctaves[] = {kNaN, kInf, -kInf, 1e308, -1e308,       1e-308, 5e-324,
                           -0.0, -1.0, 0.5,   1.0,   8.0,          17.5,   18.0,
                           18.5, 19.0, 20.0,  1e9,   2147483648.0, 1e19,   9.3e18};

// A table in a block of exactly VX_FBM_TABLE_SIZE doubles.
std::unique_ptr<double[]> NewTable() {
  return std::unique_ptr<double[]>(new double[VX_FBM_TABLE_SIZE]);
}

bool IsDensity(double d) {
  return d >= 0.0 && d <= 1.0;
}

TEST(FbmBounds, InitialisationWritesTheTableOnlyAndClampsTheOctaveCount) {
  const double lacunarities[] = {kNaN,   kInf, -kInf, 1e308, -1e308, 1e-308,
                                 5e-324, -0.0, 0.0,   2.0,   1.0,    0.5};
  const int32_t counts[] = {INT32_MIN, -1, 0, 1, 17, 18, 19, INT32_MAX};
  for (const int32_t count : counts) {
    for (const double lacunarity : lacunarities) {
      for (const double increment : kBad) {
        auto table = NewTable();
        const int32_t answer = vxhost::InitFbm(table.get(), count, lacunarity, increment);
        const bool valid =
            std::isfinite(lacunarity) && lacunarity > 0.0 && std::isfinite(increment);
        ASSERT_EQ(answer, valid ? 1 : 0) << count << " " << lacunarity << " " << increment;
        const double prepared = table[vxhost::kFbmOctaveCountSlot];
        const double want = valid ? (count < 0 ? 0.0 : count > 18 ? 18.0 : count) : 0.0;
        EXPECT_EQ(prepared, want) << count << " " << lacunarity << " " << increment;
        for (int i = static_cast<int>(want); i < vxhost::kFbmWeightSlots; ++i)
          EXPECT_EQ(table[i], 0.0) << "weight past the prepared count: " << i;
      }
    }
  }
  EXPECT_EQ(vxhost::InitFbm(nullptr, 18, 2.0, 0.5), 0);
}

// Whatever the table was prepared from and whatever the octave count and
// the point, the answer is a density in [0, 1]: never NaN, never outside.
TEST(FbmBounds, EvaluationAnswersADensityForEveryInput) {
  const VxVector points[] = {{0.3, 0.3, 0.0},     {kNaN, 0.5, 0.0},         {kInf, -kInf, kNaN},
                             {1e308, 1e308, 0.0}, {-1e308, 5e-324, 1e-308}, {1.0e9, 2.5e9, -3e9},
                             {-0.0, -0.0, -0.0}};
  const double lacunarities[] = {2.0, 1e308, 1e-308, 5e-324, 1.0};
  const double increments[] = {0.5, 1e308, -1e308, -0.0, 5e-324, -2.0};
  int evaluations = 0;
  for (const double lacunarity : lacunarities) {
    for (const double increment : increments) {
      auto table = NewTable();
      vxhost::InitFbm(table.get(), VX_FBM_MAX_OCTAVES, lacunarity, increment);
      for (const VxVector& p : points) {
        for (const double octaves : kOctaves) {
          const double d = vxhost::Fbm(table.get(), &p, octaves);
          ASSERT_TRUE(IsDensity(d)) << d << " lacunarity " << lacunarity << " increment "
                                    << increment << " octaves " << octaves << " point " << p.x;
          ++evaluations;
        }
      }
    }
  }
  EXPECT_EQ(evaluations, 5 * 6 * 7 * 21);
}

// A table the host did not fill (stale, zeroed or overwritten) is read only
// within its 20 entries and still gives a density.
TEST(FbmBounds, CorruptedTablesAreReadWithinBounds) {
  const double slotValues[] = {kNaN, kInf, -kInf, -1.0, 0.0, 17.5, 18.0, 19.0, 20.0, 1e308, -0.0};
  const VxVector p{0.4, 0.4, 0.1};
  for (const double count : slotValues) {
    for (const double lacunarity : slotValues) {
      for (const double weight : {kNaN, kInf, 1e308, 1.0}) {
        auto table = NewTable();
        for (int i = 0; i < vxhost::kFbmWeightSlots; ++i) table[i] = weight;
        table[vxhost::kFbmLacunaritySlot] = lacunarity;
        table[vxhost::kFbmOctaveCountSlot] = count;
        for (const double octaves : kOctaves) {
          const double d = vxhost::Fbm(table.get(), &p, octaves);
          ASSERT_TRUE(IsDensity(d)) << d << " count slot " << count << " octaves " << octaves;
        }
      }
    }
  }
  EXPECT_EQ(vxhost::Fbm(nullptr, &p, 8.0), 0.5);
  auto table = NewTable();
  vxhost::InitFbm(table.get(), 18, 2.0, 0.5);
  EXPECT_EQ(vxhost::Fbm(table.get(), nullptr, 8.0), 0.5);
}

// The documented octave rules: NaN and counts of 0 and below are 0 octaves
// (0.5 everywhere); counts above the prepared count clamp to it.
TEST(FbmBounds, OctaveCountsClampToThePreparedTable) {
  for (const int32_t prepared : {18, 5, 1}) {
    auto table = NewTable();
    vxhost::InitFbm(table.get(), prepared, 2.0, 0.5);
    for (const VxVector& p : {VxVector{0.3, 0.3, 0.0}, VxVector{0.77, 0.77, 0.5}}) {
      const double top = vxhost::Fbm(table.get(), &p, prepared);
      for (const double octaves : {kInf, 1e308, 19.0, 1e19, prepared + 0.5})
        EXPECT_EQ(vxhost::Fbm(table.get(), &p, octaves), top) << prepared << " " << octaves;
      for (const double octaves : {kNaN, -kInf, -1e308, -1.0, -0.0, 0.0})
        EXPECT_EQ(vxhost::Fbm(table.get(), &p, octaves), 0.5) << prepared << " " << octaves;
    }
  }
}

// Non-finite coordinates count as 0 and huge ones reduce modulo the
// lattice period, so no coordinate becomes an out-of-range index.
TEST(FbmBounds, GradientNoiseTakesAnyCoordinate) {
  const double origin = vxhost::GradientNoise3(0.0, 0.25, 0.5);
  EXPECT_EQ(vxhost::GradientNoise3(kNaN, 0.25, 0.5), origin);
  EXPECT_EQ(vxhost::GradientNoise3(kInf, 0.25, 0.5), origin);
  EXPECT_EQ(vxhost::GradientNoise3(-kInf, 0.25, 0.5), origin);
  for (const double a : kBad) {
    for (const double b : kBad) {
      const double n = vxhost::GradientNoise3(a, b, a);
      ASSERT_TRUE(std::isfinite(n) && std::fabs(n) <= 2.0) << n << " at " << a << ", " << b;
    }
  }
}

// Gradient lookups on knot arrays of exactly their length, with positions
// and knot values of every kind, sorted or not (a foreign array).
TEST(GradientBounds, LookupsStayInsideTheKnotArray) {
  const double positions[] = {kNaN, kInf, -kInf, 1e308, -1e308, 5e-324,
                              -0.0, 0.0,  0.25,  0.5,   1.0,    1.5};
  int lookups = 0;
  for (int32_t count = 0; count <= 6; ++count) {
    for (const double knotValue : {kNaN, kInf, 0.5, -1e308}) {
      std::unique_ptr<vxhost::PreparedKnot[]> knots(
          count > 0 ? new vxhost::PreparedKnot[static_cast<size_t>(count)] : nullptr);
      for (int32_t i = 0; i < count; ++i) {
        // Unsorted on purpose, with the odd non-finite position.
        const double position = i % 3 == 1 ? knotValue : 1.0 - 0.2 * i;
        knots[i] = vxhost::PreparedKnot{position, knotValue, 0.5, 1.0, knotValue, i % 7};
      }
      for (const double pos : positions) {
        const VxVector c = vxhost::EvaluateGradient(knots.get(), count, pos);
        if (count == 0) {
          EXPECT_EQ(c.x, 0.0);
          EXPECT_EQ(c.y, 0.0);
          EXPECT_EQ(c.z, 0.0);
        }
        ++lookups;
      }
    }
  }
  EXPECT_EQ(lookups, 7 * 4 * 12);
}

// Through the gradient value and its render data, as shading reaches it.
TEST(GradientBounds, RenderDataLookupsTakeAnyPosition) {
  VxGradient g;
  for (int i = 0; i < 5; ++i) {
    VxGradientKnot k{};
    k.color = VxVector{0.2 * i, 1.0 - 0.2 * i, 0.5};
    k.brightness = 1.0;
    k.position = 0.25 * i;
    k.bias = i == 2 ? kNaN : 0.5;
    k.interpolation = i;
    g.InsertKnot(k);
  }
  VxGradientRender* render = vxhost::AcquireRenderData(&g, false);
  ASSERT_NE(render, nullptr);
  const VxVector first = g.Evaluate(0.0);
  const VxVector last = g.Evaluate(1.0);
  for (const double pos : {kNaN, -kInf, -1e308, -5e-324}) {
    const VxVector c = vxhost::RenderDataColour(render, pos);
    EXPECT_EQ(c.x, first.x) << pos;
    EXPECT_EQ(c.y, first.y) << pos;
  }
  for (const double pos : {kInf, 1e308, 1.0 + 1e-15}) {
    const VxVector c = vxhost::RenderDataColour(render, pos);
    EXPECT_EQ(c.x, last.x) << pos;
    EXPECT_EQ(c.y, last.y) << pos;
  }
  vxhost::ReleaseRenderData(render);
  VxGradientRender* empty = vxhost::AcquireRenderData(&g, true);
  const VxVector black = vxhost::RenderDataColour(empty, kNaN);
  EXPECT_EQ(black.x, 0.0);
  EXPECT_EQ(black.y, 0.0);
  EXPECT_EQ(black.z, 0.0);
  vxhost::ReleaseRenderData(empty);
}

}  // namespace
}  // namespace vxharden

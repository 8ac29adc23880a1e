// A band count far beyond the host's block size limit: each list takes one
// block at the limit and drops every later draw, each after its own refused
// request; render preparation ends, every stored value is the generator's
// value at its own draw, and the widths still come from their place after
// all the start draws. Then several threads render at once. (The largest
// count, 2^31 - 1, takes 2^32 draws each way and is timed by velorix_bench.)
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hardening_fixture.h"
#include "velorix_private.h"

namespace vxharden {

using namespace vxdoc;

namespace {

// The generator stepped draw by draw from the seed (the sequential twin of
// BandDraw(), for walking long lists).
class Generator {
 public:
  explicit Generator(int32_t seed) {
    std::memcpy(&state_, &seed, sizeof state_);
    const uint64_t bits = 0x3DFFFFFFFFC00000ull;
    std::memcpy(&scale_, &bits, sizeof scale_);
  }
  double Next() {
    state_ = (state_ + 1u) * 69069u;
    state_ &= 0x7fffffffu;
    return static_cast<double>(state_) * scale_;
  }

 private:
  uint32_t state_;
  double scale_;
};

class BandLimitTest : public ModuleFixture {};

TEST_F(BandLimitTest, CountFarBeyondTheBlockLimit) {
  constexpr size_t kLimit = size_t{1} << 20;
  host.SetAllocationLimit(kLimit);
  Settings s;
  s.bandCount = int32_t{1} << 24;
  s.positionVariation = 0.5;
  s.widthVariation = 0.5;
  VxNode* node = NewShader(s);
  ASSERT_NE(node, nullptr);
  vxhost::RenderSession session(host, node, 4);
  ASSERT_TRUE(session.Ok());

  VxBandsQuery query{};
  query.magic = VELORIX_BANDS_QUERY_MAGIC;
  query.size = sizeof query;
  query.version = VELORIX_BANDS_QUERY_VERSION;
  query.startCount = -1;
  query.widthCount = -1;
  host.SendMessage(node, VELORIX_MSG_GET_BANDS, &query);
  const size_t limitEntries = kLimit / sizeof(double);
  ASSERT_GT(query.startCount, 0);
  ASSERT_GT(query.widthCount, 0);
  EXPECT_LE(static_cast<size_t>(query.startCount), limitEntries);
  EXPECT_LE(static_cast<size_t>(query.widthCount), limitEntries);
  // Both blocks come from the host and stay within its limit.
  EXPECT_LE(host.Memory().liveBytes, 2 * static_cast<int64_t>(kLimit) + (int64_t{1} << 20));
  // One block per list, at the limit; every later draw was refused.
  EXPECT_GT(static_cast<size_t>(query.startCount), limitEntries / 2);
  EXPECT_GT(static_cast<size_t>(query.widthCount), limitEntries / 2);

  const double step = 1.0 / static_cast<double>(s.bandCount);
  const double positionVariation = s.positionVariation * 0.01;
  Generator starts(s.bandSeed);
  for (int32_t i = 0; i < query.startCount; ++i) {
    const double r = starts.Next();
    const double want = ((r * positionVariation) + step) * static_cast<double>(i) + 0.0;
    ASSERT_EQ(query.starts[i], want) << "start " << i;
  }
  // The width draws follow all the start draws; the first of them is
  // reached by jumping, the rest by stepping.
  ASSERT_EQ(query.widths[0], BandWidth(s, 0));
  for (int32_t j = 0; j < query.widthCount; j += 4099)
    ASSERT_EQ(query.widths[j], BandWidth(s, static_cast<uint64_t>(j))) << "width " << j;

  // Density mode: the bands play no part in the colour.
  BandLists none;
  const Render reference = Prepare(s, none, node->Container().GetGradient(RINGS_GRADIENT));
  for (const double u : {0.5, 0.25, 0.9, 0.0}) {
    const VxVector got = session.ShadeOne(u, 0.5);
    const VxVector want = Shade(reference, u, 0.5, 0.0);
    EXPECT_TRUE(SameValue(got.x, want.x) && SameValue(got.y, want.y) && SameValue(got.z, want.z))
        << "u " << u;
  }
}

// Many render threads on one shader object in every mode at once, with the
// lists and the gradient shared: the texture is the documented one, the
// same for one thread and for eight, and the sanitizers see no race.
TEST_F(BandLimitTest, ManyThreadsShadeOneObject) {
  struct Mode {
    int32_t colorMode, gradientMode;
    bool bands;
  };
  for (const Mode m : {Mode{1, 1, false}, Mode{0, 1, false}, Mode{1, 0, false}, Mode{1, 0, true}}) {
    Settings s;
    s.colorMode = m.colorMode;
    s.gradientMode = m.gradientMode;
    s.generateBands = m.bands;
    s.bandCount = 400;
    s.bandWidth = 20.0;
    s.positionVariation = 1.0;
    s.brightness = 0.0625;
    VxNode* node = NewShader(s);
    const std::vector<double> eight = RenderTexture(node, 48, 8);
    const std::vector<double> one = RenderTexture(node, 48, 1);
    EXPECT_EQ(eight, one);
    ExpectTexture(eight, 48, Prepare(s, Bands(s), node->Container().GetGradient(RINGS_GRADIENT)),
                  "mode " + std::to_string(m.colorMode) + "/" + std::to_string(m.gradientMode));
    doc->Destroy(node);
  }
}

}  // namespace
}  // namespace vxharden

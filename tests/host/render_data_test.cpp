// Gradient render data: reference counting and the per-thread free list,
// also under many threads at once (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vxhost/host.h"
#include "vxhost/render_data.h"

namespace {

VxGradient Ramp() {
  VxGradient g;
  VxGradientKnot k{};
  k.brightness = 1.0;
  k.bias = 0.5;
  k.interpolation = VX_GRADIENT_INTERPOLATION_LINEAR;
  k.position = 0.0;
  k.color = VxVector{0, 0, 0};
  g.InsertKnot(k);
  k.position = 1.0;
  k.color = VxVector{1, 1, 1};
  g.InsertKnot(k);
  return g;
}

TEST(RenderData, CountedReference) {
  vxhost::Host host;
  const t_C4DOS_Gr* gr = host.Binding().gr;
  const VxGradient g = Ramp();
  VxGradientRender* r = gr->PrepareRenderData(&g, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(vxhost::RenderDataRefCount(r), 1);
  EXPECT_EQ(vxhost::RenderDataKnotCount(r), 2);
  gr->AddRef(r);
  gr->AddRef(r);
  EXPECT_EQ(vxhost::RenderDataRefCount(r), 3);
  gr->Release(r);
  gr->Release(r);
  EXPECT_EQ(vxhost::RenderDataRefCount(r), 1);
  // Still usable with one reference left.
  VxVector c{};
  gr->CalcGradientPixel(r, 0.25, &c);
  EXPECT_DOUBLE_EQ(c.x, 0.25);
  const int64_t pooledBefore = vxhost::ThisThreadRenderDataStats().pooled;
  gr->Release(r);  // the last reference: back to this thread's list
  EXPECT_EQ(vxhost::ThisThreadRenderDataStats().pooled, pooledBefore + 1);
  gr->AddRef(nullptr);
  gr->Release(nullptr);
}

// Once warm, a prepare/release cycle per sample makes no new object.
TEST(RenderData, ReusedFromThisThreadsList) {
  const VxGradient g = Ramp();
  std::thread worker([&g] {
    const vxhost::RenderDataPoolStats start = vxhost::ThisThreadRenderDataStats();
    EXPECT_EQ(start.created, 0);
    for (int i = 0; i < 1000; ++i) {
      VxGradientRender* r = vxhost::AcquireRenderData(&g, false);
      ASSERT_NE(r, nullptr);
      vxhost::ReleaseRenderData(r);
    }
    const vxhost::RenderDataPoolStats s = vxhost::ThisThreadRenderDataStats();
    EXPECT_EQ(s.created, 1);
    EXPECT_EQ(s.reused, 999);
    EXPECT_EQ(s.listed, 1);
  });
  worker.join();
}

TEST(RenderData, ListIsCapped) {
  const VxGradient g = Ramp();
  std::thread worker([&g] {
    std::vector<VxGradientRender*> held;
    for (int i = 0; i < vxhost::kRenderDataPoolCap + 10; ++i) {
      held.push_back(vxhost::AcquireRenderData(&g, false));
    }
    for (VxGradientRender* r : held) vxhost::ReleaseRenderData(r);
    const vxhost::RenderDataPoolStats s = vxhost::ThisThreadRenderDataStats();
    EXPECT_EQ(s.listed, vxhost::kRenderDataPoolCap);
    EXPECT_EQ(s.deleted, 10);
  });
  worker.join();
}

// An object made on one thread and released on another goes to the
// releasing thread's list, and that thread's end frees it.
TEST(RenderData, ReleasedOnAnotherThread) {
  const VxGradient g = Ramp();
  VxGradientRender* r = nullptr;
  std::thread maker([&] { r = vxhost::AcquireRenderData(&g, false); });
  maker.join();
  ASSERT_NE(r, nullptr);
  std::thread releaser([r] {
    vxhost::ReleaseRenderData(r);
    const vxhost::RenderDataPoolStats s = vxhost::ThisThreadRenderDataStats();
    EXPECT_EQ(s.pooled, 1);
    EXPECT_EQ(s.listed, 1);
    // And this thread then reuses it.
    VxGradient other = Ramp();
    EXPECT_EQ(vxhost::AcquireRenderData(&other, false), r);
    vxhost::ReleaseRenderData(r);
  });
  releaser.join();
}

// Many threads prepare from one gradient at once, and share some render
// data across threads through AddRef/Release.
TEST(RenderData, ManyThreadsOneGradient) {
  vxhost::Host host;
  const t_C4DOS_Gr* gr = host.Binding().gr;
  const VxGradient g = Ramp();
  VxGradientRender* shared = gr->PrepareRenderData(&g, nullptr);
  ASSERT_NE(shared, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        VxGradientRender* r = gr->PrepareRenderData(&g, nullptr);
        const double pos = static_cast<double>((i + t) % 100) / 100.0;
        VxVector c{};
        gr->CalcGradientPixel(r, pos, &c);
        if (c.x != pos) ++wrong;
        gr->Release(r);
        gr->AddRef(shared);
        gr->CalcGradientPixel(shared, pos, &c);
        if (c.y != pos) ++wrong;
        gr->Release(shared);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(vxhost::RenderDataRefCount(shared), 1);
  gr->Release(shared);
}

TEST(RenderData, EmptyRenderDataIsBlack) {
  const VxGradient g = Ramp();
  VxGradientRender* r = vxhost::AcquireRenderData(&g, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(vxhost::RenderDataKnotCount(r), 0);
  const VxVector c = vxhost::RenderDataColour(r, 1.0);
  EXPECT_EQ(c.x, 0.0);
  EXPECT_EQ(c.y, 0.0);
  EXPECT_EQ(c.z, 0.0);
  vxhost::ReleaseRenderData(r);
  EXPECT_EQ(vxhost::AcquireRenderData(nullptr, false), nullptr);
}

}  // namespace
